#pragma once

#include <string>
#include <vector>

#include "tools/update_server/catalog.h"

namespace updater::server {

// What in a catalog that loads without error will still mislead players,
// one "warning: ..." line each: a game without a download address, and a
// newest version that an older one's files would pass for.
std::vector<std::string> catalog_warnings(const Catalog& catalog);

}  // namespace updater::server
