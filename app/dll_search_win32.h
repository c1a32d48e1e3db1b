#pragma once

namespace updater {

// Lets this process load DLLs from the system folder only, never from the
// folder of the executable or the current folder: the updater lives in a
// game folder and is often started from a download folder, both full of
// files it did not put there. Called first thing in the entry.
void restrict_dll_search();

}  // namespace updater
