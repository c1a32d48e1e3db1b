#pragma once

#include <memory>
#include <string_view>

namespace updater {

// The scope of one presence check: the folders that its tests read are read
// at most once, on the first name that a folder does not hold as written,
// and forgotten when the scope ends, so that the next check sees every
// folder as it is by then.
class PresenceCheck {
 public:
  PresenceCheck();
  ~PresenceCheck();
  PresenceCheck(const PresenceCheck&) = delete;
  PresenceCheck& operator=(const PresenceCheck&) = delete;

  struct Folders;
  Folders& folders() { return *folders_; }

 private:
  std::unique_ptr<Folders> folders_;
};

// True when `name`, relative to the current directory, names an existing
// entry that is not a directory (links followed). Never reports an error.
// Folders read while testing are kept in `check` for its later names.
bool file_present(std::u16string_view name, PresenceCheck& check);

// The same test in a check of its own.
bool file_present(std::u16string_view name);

}  // namespace updater
