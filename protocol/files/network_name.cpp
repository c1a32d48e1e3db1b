/*
 * Keeps names that Windows would send to another host or to the object manager away from file
 * system calls.
 */
#include "protocol/files/network_name.h"

namespace updater {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

bool is_network_name(std::u16string_view name) {
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) return true;
  return name.starts_with(u"\\??\\");
}

}  // namespace updater
