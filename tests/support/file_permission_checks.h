#pragma once

#include <linux/capability.h>

#include <array>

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
  FilePermissionChecks();
  ~FilePermissionChecks();
  FilePermissionChecks(const FilePermissionChecks&) = delete;
  FilePermissionChecks& operator=(const FilePermissionChecks&) = delete;

 private:
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> saved_{};
};

}  // namespace updater::testing
