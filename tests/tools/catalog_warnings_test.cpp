/*
 * Checks the warnings the catalog check gives for sample catalogs. Each case writes its games text
 * to games.txt and its versions text to g.txt in a fresh temporary folder, loads the catalog from
 * that folder and passes it to catalog_warnings. It then cuts the folder's path out of every
 * warning and compares the whole list, in order, with the expected one.
 */
#include "tools/update_server/catalog_warnings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/update_server/catalog.h"

namespace updater::server {
namespace {

using updater::testing::TempDir;

// One catalog and the warnings it must give; `why` also serves as the case's printed name.
struct WarningCase {
  const char* why;
  std::string games;
  std::string versions;  // g.txt
  // Each expected warning after the folder's path has been cut out of it.
  std::vector<std::string> warnings;
};

// GoogleTest prints a parameter with this overload, so a failing case is shown by its `why` rather
// than by its bytes.
void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.why; }

class CatalogWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(CatalogWarnings, NameTheGameTheLinesAndWhy) {
  const WarningCase& c = GetParam();
  TempDir dir;
  dir.write_file("games.txt", c.games);
  dir.write_file("g.txt", c.versions);
  std::vector<std::string> warnings = catalog_warnings(load_catalog(dir.path()));
  // Appending an empty part gives the path with a trailing separator, so cutting it leaves
  // "g.txt:1" rather than "/g.txt:1".
  const std::string folder = (dir.path() / "").string();
  for (std::string& warning : warnings) {
    // The search starts again from the front after each erase, because erasing shifts what
    // follows; every copy of the folder is removed.
    for (auto at = warning.find(folder); at != std::string::npos; at = warning.find(folder)) {
      warning.erase(at, folder.size());
    }
  }
  EXPECT_EQ(warnings, c.warnings);
}

// One game line with three '|' fields. The "no download address" case gives only two fields and
// expects the missing-address warning.
const std::string kGame = "g|Game|https://dl.example/g\n";
const std::string kCovered =
    "warning: game \"g\": the newest version, g.txt:1 (kiri.exe), names only files that the "
    "older version g.txt:3 (kiri.exe,data.pak) names too; every folder that holds that older "
    "version is reported as up to date";

// The last two cases expect nothing: one subset sits between older lines and the other has an
// older line inside the newest, so only the newest line can warn.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogWarnings,
    ::testing::Values(
        WarningCase{"a sound catalog", kGame, "a3.dat,b3.dat\na2.dat,b2.dat\na1.dat\n", {}},
        WarningCase{"no download address",
                    "g|Game\n",
                    "none\n",
                    {"warning: game \"g\" has no download address; its download page shows no "
                     "link"}},
        WarningCase{"newest a subset of an older version",
                    kGame,
                    "kiri.exe\n# 1.0\nkiri.exe,data.pak\n",
                    {kCovered}},
        WarningCase{"the same files, one written with a backslash",
                    kGame,
                    "kiri.exe,data/v.pak\nkiri.exe,data\\v.pak\n",
                    {"warning: game \"g\": the newest version, g.txt:1 (kiri.exe,data/v.pak), "
                     "names only files that the older version g.txt:2 (kiri.exe,data\\v.pak) "
                     "names too; every folder that holds that older version is reported as up "
                     "to date"}},
        // Only the newest line matters: any older line means an update either way.
        WarningCase{"an older version a subset of a still older one",
                    kGame,
                    "kiri.exe,data3.pak\nkiri.exe\nkiri.exe,data.pak\n",
                    {}},
        WarningCase{"older version a subset of the newest", kGame, "a.exe,b.pak\na.exe\n", {}}));

}  // namespace
}  // namespace updater::server
