#include "protocol/files/file_present.h"

#include "protocol/files/file_present_system.h"
#include "protocol/files/network_name.h"

namespace updater {

bool file_present(std::u16string_view name, PresenceCheck& check) {
  // A network name could make the system reach out to another machine.
  if (is_network_name(name)) return false;
  // Wildcards are never expanded: a name holding one is not a file name.
  if (name.empty() || name.find_first_of(u"*?") != std::u16string_view::npos) return false;
  // A U+0000 would silently cut the name short.
  if (name.find(u'\0') != std::u16string_view::npos) return false;
  return file_present_on_system(name, check);
}

bool file_present(std::u16string_view name) {
  PresenceCheck check;
  return file_present(name, check);
}

}  // namespace updater
