#pragma once

#include <QIcon>

namespace updater {

// The updater's icon, in the sizes embedded in the program. Each picture is
// decoded when it is asked for and not kept: the window hands its icon to
// the window system once, which keeps its own copy, so holding the decoded
// pictures (a quarter of a megabyte for the largest) would serve nothing.
QIcon application_icon();

}  // namespace updater
