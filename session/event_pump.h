#pragma once

#include "protocol/http/wait_hook.h"

namespace updater {

// The window's wait hook as the session host drives it: while a request
// waits on the network the window goes on handling its events, and the host
// tells it when the step that made the request has returned and when the
// application is ending.
class EventPump : public WaitHook {
 public:
  // The step that made the requests has returned: the pointer goes back to
  // normal.
  virtual void step_ended() = 0;
  // The application is ending: the request that waits now, and any later one,
  // is given up.
  virtual void abandon() = 0;
};

}  // namespace updater
