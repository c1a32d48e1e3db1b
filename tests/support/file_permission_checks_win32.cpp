/*
 * Windows side of FilePermissionChecks: available() reports false and the constructor always
 * throws, so tests must ask available() first.
 */
#include "tests/support/file_permission_checks.h"

#include <stdexcept>

namespace updater::testing {

bool FilePermissionChecks::available() { return false; }

FilePermissionChecks::FilePermissionChecks() {
  throw std::runtime_error("a test cannot take on a player's file permissions under Wine");
}

FilePermissionChecks::~FilePermissionChecks() = default;

}  // namespace updater::testing
