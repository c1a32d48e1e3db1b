#pragma once

#include <memory>
#include <string>

#include "session/instance_guard.h"

namespace updater {

// The name that every copy of the updater takes its guard under.
inline constexpr char16_t kInstanceGuardName[] = u"Velmora_2001_Update";

// The diagnostic line of a copy that the guard refuses. The window stays
// silent (it ends before it is shown); support reads why on standard error
// and, on Windows, in the debugger output.
inline constexpr char kAnotherCopyRunning[] =
    "brindlow_update: another copy of the updater is running; this one ends\n";

// The single-instance guard of the running program. On Windows it is a named
// mutex in the user's session; elsewhere an exclusive lock on a file of that
// name in the user's runtime folder. What it holds is released by the system
// when the process ends, also when the process is killed.
class SingleInstanceLock : public InstanceGuard {
 public:
  explicit SingleInstanceLock(std::u16string name = kInstanceGuardName);
  ~SingleInstanceLock() override;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False only when another process holds the guard; then it writes the
  // diagnostic line kAnotherCopyRunning. Any other trouble (the
  // lock or mutex cannot be created or waited on) lets this process run.
  bool acquire() override;

 private:
  struct Held;
  std::u16string name_;
  // held_: what was taken, kept for the life of this object, which the
  // program keeps for the life of the process.
  std::unique_ptr<Held> held_;
};

}  // namespace updater
