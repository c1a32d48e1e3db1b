#include "app/version_record.h"

#include <string>

namespace updater {

std::string version_record_text() {
  // The same values as the Windows version resource (version.rc.in).
  const std::string version = UPDATER_VERSION;
  return "brindlow_update " + version + "\n" + "FileVersion " + version + "\n" + "ProductVersion " +
         version + "\n" +
         "FileDescription brindlow_update\n"
         "ProductName brindlow_update\n"
         "Language Japanese (0x0411), code page 932\n";
}

}  // namespace updater
