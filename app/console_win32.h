#pragma once

namespace updater {

// A program with a window has no console of its own. When it was started
// from one and its output is not redirected, standard output and standard
// error are connected to that console, so that --version and the diagnostic
// lines of failed queries show there.
void attach_parent_console();

}  // namespace updater
