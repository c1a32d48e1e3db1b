#pragma once

#include <string_view>

namespace updater {

// True for a name that Windows would resolve on another host or outside the
// file system: one that begins with two separators ("\\host\share\x",
// "//host/x", "\\?\UNC\host\x", "\\.\pipe\x", "/\host", ...) or with the object
// manager's "\??\" prefix. The names come from a server that whoever answers
// the plain-HTTP bootstrap chooses, so such a name must never reach a file
// system call: testing it would contact a host of their choosing.
bool is_network_name(std::u16string_view name);

}  // namespace updater
