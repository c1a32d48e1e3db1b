#include "app/start_checks.h"

#include <string>

namespace updater {

// A Windows session always has a desktop to show the window on.
std::string missing_display_reason() { return {}; }

// The toolkit needs no runtime folder on Windows.
void provide_runtime_dir() {}

}  // namespace updater
