// Prints the line that the window's status echo writes for each status
// message, in Japanese as the updater shows them, one message a line:
// its name, a tab, then the echo line ("status: ..."). The end-to-end test
// reads what to expect from here, so the texts live only in the messages
// table.

#include <cstdio>
#include <string>

#include "session/messages.h"
#include "ui/status_echo.h"

namespace {

struct Named {
  const char* name;
  updater::Message message;
};

constexpr Named kStatusMessages[] = {
    {"Accessing", updater::Message::kAccessing},
    {"AccessFailed", updater::Message::kAccessFailed},
    {"SelectGame", updater::Message::kSelectGame},
    {"Checking", updater::Message::kChecking},
    {"NoUpdate", updater::Message::kNoUpdate},
    {"MissingFiles", updater::Message::kMissingFiles},
    {"UpToDate", updater::Message::kUpToDate},
    {"UpdateAvailable", updater::Message::kUpdateAvailable},
};

}  // namespace

int main() {
  for (const Named& status : kStatusMessages) {
    std::printf("%s\t", status.name);
    updater::echo_status(updater::message_text(status.message, u"ja"));
  }
  return 0;
}
