/*
 * Linux side of FilePermissionChecks. The constructor reads the calling thread's capability sets
 * with capget and keeps a copy. It then clears three capabilities from the effective set only and
 * writes the sets with capset, and the destructor writes the copy back.
 */
#include "tests/support/file_permission_checks.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace updater::testing {
namespace {

using Capabilities = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;
// Two __user_cap_data_struct of three 32-bit words each fill saved_ exactly, which both memcpy
// calls rely on.
static_assert(sizeof(Capabilities) == sizeof(std::array<std::uint32_t, 6>));

// Version 3 with pid 0: the calling thread's own sets.
__user_cap_header_struct this_thread() { return {_LINUX_CAPABILITY_VERSION_3, 0}; }

[[noreturn]] void refused(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::system_category().message(errno));
}

}  // namespace

bool FilePermissionChecks::available() { return true; }

FilePermissionChecks::FilePermissionChecks() {
  __user_cap_header_struct header = this_thread();
  Capabilities reduced{};
  if (::syscall(SYS_capget, &header, reduced.data()) != 0) refused("cannot read capabilities");
  std::memcpy(saved_.data(), reduced.data(), sizeof(reduced));
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // Each capability is one bit in one of two 32-bit words: CAP_DAC_OVERRIDE, 1, is word 0, bit
    // 1. The permitted set keeps these bits, so the destructor may raise them again.
    reduced[capability / 32].effective &= ~(1u << (capability % 32));
  }
  header = this_thread();
  if (::syscall(SYS_capset, &header, reduced.data()) != 0) refused("cannot drop capabilities");
}

FilePermissionChecks::~FilePermissionChecks() {
  __user_cap_header_struct header = this_thread();
  Capabilities saved{};
  std::memcpy(saved.data(), saved_.data(), sizeof(saved));
  ::syscall(SYS_capset, &header, saved.data());
}

}  // namespace updater::testing
