#pragma once

#include <array>
#include <cstdint>

namespace updater::testing {

// For the object's lifetime the calling thread meets the file permissions as
// an ordinary user does, also when the tests run as root: it drops the
// capabilities that pass by them (overriding read, write and search
// permission, and the owner's rights) from its effective set, and takes
// them back when the object goes. A folder with mode 0555 then refuses new
// files to the test as it refuses them to a player. Other threads (a test
// server) keep their rights. Throws std::runtime_error when the system
// refuses the change.
class FilePermissionChecks {
 public:
  // False on Windows: Wine, run as root, makes no access checks that a test
  // could take on; the Windows tests deny the calls through the import hook
  // instead.
  static bool available();

  FilePermissionChecks();
  ~FilePermissionChecks();
  FilePermissionChecks(const FilePermissionChecks&) = delete;
  FilePermissionChecks& operator=(const FilePermissionChecks&) = delete;

 private:
  // The thread's capability sets as they were: effective, permitted and
  // inheritable, two 32-bit words each.
  std::array<std::uint32_t, 6> saved_{};
};

}  // namespace updater::testing
