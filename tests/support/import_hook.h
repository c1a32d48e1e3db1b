#pragma once

#include <stdexcept>

namespace updater::testing {

// For the object's lifetime, calls that this program makes to one function
// of a system DLL go to `replacement` instead: the slot of the program's
// import table that holds the function's address is overwritten, and put
// back when the object goes. The code under test is linked into the program,
// so every call it makes goes through that table. Throws std::logic_error
// when the program does not import the function.
class ImportHook {
 public:
  ImportHook(const char* dll, const char* function, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  // The function that was there before, to pass calls on to.
  template <typename Function>
  Function original() const {
    return reinterpret_cast<Function>(original_);
  }

 private:
  void** slot_;
  void* original_;
};

}  // namespace updater::testing
