#include "tools/update_server/catalog_warnings.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace updater::server {
namespace {

// The updater takes "\" and "/" alike as folder separators.
std::set<std::string> file_set(const std::vector<std::string>& names) {
  std::set<std::string> files;
  for (std::string name : names) {
    std::replace(name.begin(), name.end(), '\\', '/');
    files.insert(std::move(name));
  }
  return files;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

std::string version_place(const Game& game, std::size_t version) {
  return game.versions_file.string() + ":" + std::to_string(game.version_lines.at(version)) + " (" +
         joined(game.versions[version]) + ")";
}

// The updater tests the versions newest first and stops at the first whose
// files are all there: when an older version names every file of the newest,
// a folder holding that older version passes for the newest.
void warn_newest_covered(const Game& game, std::vector<std::string>& warnings) {
  if (game.versions.size() < 2) return;
  const std::set<std::string> newest = file_set(game.versions.front());
  for (std::size_t older = 1; older < game.versions.size(); ++older) {
    const std::set<std::string> files = file_set(game.versions[older]);
    if (!std::includes(files.begin(), files.end(), newest.begin(), newest.end())) continue;
    warnings.push_back("warning: game \"" + game.id + "\": the newest version, " +
                       version_place(game, 0) + ", names only files that the older version " +
                       version_place(game, older) +
                       " names too; every folder that holds that older version is reported as "
                       "up to date");
  }
}

}  // namespace

std::vector<std::string> catalog_warnings(const Catalog& catalog) {
  std::vector<std::string> warnings;
  for (const Game& game : catalog.games) {
    if (game.download_url.empty()) {
      warnings.push_back("warning: game \"" + game.id +
                         "\" has no download address; its download page shows no link");
    }
    warn_newest_covered(game, warnings);
  }
  return warnings;
}

}  // namespace updater::server
