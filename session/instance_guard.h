#pragma once

namespace updater {

// Keeps a second copy of the updater from running beside the first.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // True when this process may run; false when another copy holds the guard.
  // Once taken, the guard is held until the process ends.
  virtual bool acquire() = 0;
};

}  // namespace updater
