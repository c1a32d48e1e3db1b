#pragma once

#include <functional>
#include <memory>

#include "protocol/server/session_values.h"
#include "session/instance_guard.h"
#include "session/session_steps.h"
#include "session/session_window.h"

namespace updater {

using SessionWindowFactory = std::function<std::unique_ptr<SessionWindow>()>;

// The whole run of the updater after its start checks: the guard first, so
// that a copy it refuses builds no window and no HTTP client, sends nothing
// and ends with status 0; otherwise the window, the session host over it
// (client, steps, controller), the start sequence and the event loop, whose
// status is returned. `values` must outlive the call.
int run_updater(InstanceGuard& guard, SessionValues& values,
                const SessionWindowFactory& make_window, const SessionStepsFactory& make_steps);

}  // namespace updater
