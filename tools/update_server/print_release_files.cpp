// Prints the files that identify one released version of a game in a
// catalog folder, one name a line, as the catalog names them:
//
//   print_release_files CATALOG GAME N      N = 1 for the latest release,
//                                           2 for the one before it, ...
//
// The demo and the end-to-end tests lay out an older game folder with it,
// so that the catalog is read only by the server's own code.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/update_server/catalog.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: print_release_files CATALOG GAME N (1 = the latest release)\n";
    return 2;
  }
  try {
    const updater::server::Catalog catalog = updater::server::load_catalog(argv[1]);
    const updater::server::Game* game = catalog.find(argv[2]);
    if (game == nullptr) throw std::runtime_error(std::string("no game \"") + argv[2] + "\"");
    char* end = nullptr;
    const long release = std::strtol(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0' || release < 1 ||
        static_cast<unsigned long>(release) > game->versions.size()) {
      throw std::runtime_error("game \"" + game->id + "\" has " +
                               std::to_string(game->versions.size()) + " releases, no release " +
                               argv[3]);
    }
    for (const std::string& name : game->versions[release - 1]) std::printf("%s\n", name.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "print_release_files: " << error.what() << '\n';
    return 1;
  }
}
