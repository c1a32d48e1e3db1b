#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updater::server {

// A catalog that cannot be used; the message names the file and the line.
class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One game that the server offers, with its released versions newest first.
// Each version is the list of file names that identify it in a game folder.
// No versions at all means the game offers no update (the answer "none").
struct Game {
  std::string id;
  std::string name;  // UTF-8
  // Where the player downloads the game's latest version; the download page
  // links to it. Empty when the catalog gives none.
  std::string download_url;
  std::vector<std::vector<std::string>> versions;
  // Where each version stands: the game's version file and its line numbers.
  std::filesystem::path versions_file;
  std::vector<int> version_lines;
};

struct Catalog {
  std::vector<Game> games;  // in the order of games.txt

  const Game* find(std::string_view id) const;
};

// Reads games.txt and one <id>.txt per game from `folder` and checks every
// value against what the updater can read back. Throws CatalogError.
Catalog load_catalog(const std::filesystem::path& folder);

// The answers the updater reads: «id,name|id,name» and «a,b|c» or "none".
std::string game_list_answer(const Catalog& catalog);
std::string necessary_files_answer(const Game& game);

}  // namespace updater::server
