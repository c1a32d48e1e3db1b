#include "app/single_instance_lock.h"

#include <windows.h>

#include <string>
#include <utility>

#include "protocol/text/diagnostic_output.h"

namespace updater {

// The mutex handle. It is never released and never closed: the system does
// both when the process ends, and a mutex left owned by an ended process is
// handed to the next waiter as abandoned.
struct SingleInstanceLock::Held {
  HANDLE mutex = nullptr;
};

SingleInstanceLock::SingleInstanceLock(std::u16string name) : name_(std::move(name)) {}

SingleInstanceLock::~SingleInstanceLock() = default;

bool SingleInstanceLock::acquire() {
  const std::wstring name(name_.begin(), name_.end());
  // Opens the mutex when it exists already; whether it did is not looked at.
  // A failed creation leaves a null handle, the wait then fails, and the
  // program runs as if it were the only copy.
  held_ = std::make_unique<Held>(Held{::CreateMutexW(nullptr, FALSE, name.c_str())});
  if (::WaitForSingleObject(held_->mutex, 0) != WAIT_TIMEOUT) return true;
  write_diagnostic_line(kAnotherCopyRunning);
  return false;
}

}  // namespace updater
