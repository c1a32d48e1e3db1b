/*
 * Loads a catalog folder and turns it into the two answers the updater reads. games.txt gives one
 * game per data line: an id, a display name and an optional download address. Each game's <id>.txt
 * then gives its versions, one line of comma-separated file names each. Every value is checked
 * against how the updater splits and decodes answers, so game_list_answer and
 * necessary_files_answer can join values with "|" and "," without escaping, and any problem throws
 * CatalogError prefixed by Located with the file and line.
 */
#include "tools/update_server/catalog.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

namespace updater::server {
namespace {

constexpr std::string_view kGamesFile = "games.txt";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct Line {
  // One-based and counted over every physical line, skipped ones included, so error messages point
  // at the real line in the file.
  int number;
  std::string text;
};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CatalogError("cannot read " + file.string());
  // Read in binary so that CR bytes survive and are stripped per line in data_lines.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw CatalogError("cannot read " + file.string());
  return bytes;
}

// The lines that carry data: a leading byte-order mark (editors on Windows
// write one), CR LF endings, blank lines and "#" comments are all allowed.
std::vector<Line> data_lines(const std::filesystem::path& file) {
  std::string bytes = read_file(file);
  // Only a mark at the very start of the file is removed.
  if (bytes.starts_with(kUtf8Bom)) bytes.erase(0, kUtf8Bom.size());
  std::vector<Line> lines;
  std::istringstream in(bytes);
  std::string text;
  // A last line without a newline is still read, and a trailing newline yields no extra empty
  // line.
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.ends_with('\r')) text.pop_back();
    const auto first = text.find_first_not_of(" \t");
    // Only a "#" as the first non-blank character makes a comment; in "g1|Name#2" the "#" stays
    // part of the data.
    if (first == std::string::npos || text[first] == '#') continue;
    lines.push_back({number, text});
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  // Example: "  ab \t" gives first 2 and last 3, so substr(2, 2) is "ab".
  return text.substr(first, last - first + 1);
}

std::string in_quotes(std::string_view text) {
  // Appended piece by piece: GCC 12 gives a false -Wrestrict for
  // "literal" + std::string when it optimises.
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

bool is_control(std::int32_t code_point) {
  // Checked on decoded code points, so C1 controls written as two UTF-8 bytes are caught as well
  // as C0 and DEL.
  return code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point <= 0x9F);
}

// Why `text` cannot stand in an answer, or nothing when it can. The updater
// decodes answers as UTF-8, splits them at "|" and "," (blanks and control
// characters end an item too) and reads a leading double quote as a quote.
std::optional<std::string> text_problem(std::string_view text, bool blanks_allowed) {
  if (text.empty()) return "is empty";
  if (text.front() == '"') return std::string("begins with a double quote");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // U8_NEXT advances i past one whole sequence and sets c negative when the bytes are malformed.
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::string("is not valid UTF-8");
    if (c == ',') return std::string("contains \",\"");
    if (c == '|') return std::string("contains \"|\"");
    // Tabs never need this flag: is_control already rejects them, since they are below 0x20.
    if (c == ' ' && !blanks_allowed) return std::string("contains a space");
    if (is_control(c)) return std::string("contains a control character");
  }
  return std::nullopt;
}

// Why `url` cannot be the download page's link, or nothing when it can.
std::optional<std::string> download_url_problem(std::string_view url) {
  if (url.empty()) return std::string("is empty");
  // Only the scheme prefix is checked; after it, anything but spaces, controls and invalid UTF-8
  // passes.
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::string("must begin with https:// or http://");
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(url.data());
  const auto length = static_cast<std::int32_t>(url.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::string("is not valid UTF-8");
    if (c == ' ') return std::string("contains a space (write %20)");
    if (is_control(c)) return std::string("contains a control character");
  }
  return std::nullopt;
}

bool is_valid_id(std::string_view id) {
  // Limited to ASCII, so the id needs no escaping in the URL the updater builds.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

class Located {
 public:
  // Prefix like "games.txt:3: ", built once per line and put before every message from fail().
  Located(const std::filesystem::path& file, int line)
      : where_(file.string() + ":" + std::to_string(line) + ": ") {}
  [[noreturn]] void fail(const std::string& message) const { throw CatalogError(where_ + message); }

 private:
  std::string where_;
};

Game parse_game_line(const std::filesystem::path& file, const Line& line) {
  const Located at(file, line.number);
  const auto separator = line.text.find_first_of("\t|");
  if (separator == std::string::npos) {
    at.fail("expected a game id, a tab or \"|\", and the display name");
  }
  Game game;
  game.id = trim(std::string_view(line.text).substr(0, separator));
  // A name holds neither "|" nor a tab, so a further one starts the
  // download address.
  // download address. Tabs that line the columns up count as one.
  std::string_view rest = trim(std::string_view(line.text).substr(separator + 1));
  const auto address_separator = rest.find_first_of("\t|");
  if (address_separator != std::string_view::npos) {
    game.download_url = trim(rest.substr(address_separator + 1));
    rest = rest.substr(0, address_separator);
    // The address is checked before the id and the name, so a line that is wrong in several places
    // reports the address first.
    if (const auto problem = download_url_problem(game.download_url)) {
      at.fail("download address of " + in_quotes(game.id) + " " + *problem);
    }
  }
  game.name = trim(rest);
  // The updater sends the id back inside a URL without escaping it.
  if (!is_valid_id(game.id)) {
    at.fail("game id " + in_quotes(game.id) +
            " must be ASCII letters, digits, \".\", \"-\" or \"_\"");
  }
  // The versions file is named <id>.txt, so this id would read games.txt itself as its version
  // list.
  if (game.id == "games") at.fail("game id \"games\" would share its file with games.txt");
  if (const auto problem = text_problem(game.name, true)) {
    at.fail("display name of " + in_quotes(game.id) + " " + *problem);
  }
  return game;
}

// Fills the game's versions from `file`.
void load_versions(const std::filesystem::path& file, Game& game) {
  const std::vector<Line> lines = data_lines(file);
  // A file that is empty or holds only comments is an error; having no update must be written out
  // as "none".
  if (lines.empty())
    throw CatalogError(file.string() + ": lists no version (write \"none\" for no update)");
  // Set before parsing; version_lines grows alongside versions, so index i of each refers to the
  // same version.
  game.versions_file = file;
  for (const Line& line : lines) {
    const Located at(file, line.number);
    // "none" leaves versions empty, which necessary_files_answer sends as "none". It is accepted
    // only as the single data line, though comments may surround it.
    if (trim(line.text) == "none") {
      if (lines.size() != 1) at.fail("\"none\" must be the only line of the file");
      return;
    }
    std::vector<std::string> names;
    std::string_view rest = line.text;
    // Each comma starts a new name. "a,,b" and a trailing comma leave an empty piece, which fails.
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view name = trim(rest.substr(0, comma));
      if (const auto problem = text_problem(name, false)) {
        at.fail(name.empty() ? "empty file name" : "file name " + in_quotes(name) + " " + *problem);
      }
      names.emplace_back(name);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    game.versions.push_back(std::move(names));
    game.version_lines.push_back(line.number);
  }
}

}  // namespace

const Game* Catalog::find(std::string_view id) const {
  const auto it =
      std::find_if(games.begin(), games.end(), [id](const Game& game) { return game.id == id; });
  // Linear search; load_catalog rejects duplicate ids, so at most one game matches.
  return it == games.end() ? nullptr : &*it;
}

Catalog load_catalog(const std::filesystem::path& folder) {
  const std::filesystem::path games_file = folder / kGamesFile;
  // Checked first so that a missing games.txt reports the folder rather than a failed read.
  if (!std::filesystem::is_regular_file(games_file)) {
    throw CatalogError("catalog folder " + folder.string() + " has no " + std::string(kGamesFile));
  }
  Catalog catalog;
  std::set<std::string> ids;
  for (const Line& line : data_lines(games_file)) {
    Game game = parse_game_line(games_file, line);
    // The line is parsed before this check, so a malformed duplicate reports its parse error
    // instead.
    if (!ids.insert(game.id).second) {
      Located(games_file, line.number).fail("game id " + in_quotes(game.id) + " is listed twice");
    }
    const std::filesystem::path versions_file = folder / (game.id + ".txt");
    if (!std::filesystem::is_regular_file(versions_file)) {
      Located(games_file, line.number)
          .fail("game " + in_quotes(game.id) + " has no version file " + versions_file.string());
    }
    load_versions(versions_file, game);
    catalog.games.push_back(std::move(game));
  }
  // Checked after the loop, so a games.txt with only comments or blank lines fails here.
  if (catalog.games.empty()) throw CatalogError(games_file.string() + ": lists no game");
  return catalog;
}

std::string game_list_answer(const Catalog& catalog) {
  std::string answer;
  for (const Game& game : catalog.games) {
    if (!answer.empty()) answer += '|';
    // Example: games g1 "Star" and g2 "Ash" give "g1,Star|g2,Ash".
    answer += game.id + ',' + game.name;
  }
  return answer;
}

std::string necessary_files_answer(const Game& game) {
  // Otherwise the versions are joined in file order: [a,b] and [c] give "a,b|c".
  if (game.versions.empty()) return "none";
  std::string answer;
  for (std::size_t v = 0; v < game.versions.size(); ++v) {
    if (v > 0) answer += '|';
    for (std::size_t n = 0; n < game.versions[v].size(); ++n) {
      if (n > 0) answer += ',';
      answer += game.versions[v][n];
    }
  }
  return answer;
}

}  // namespace updater::server
