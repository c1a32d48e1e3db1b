#pragma once

#include <cstddef>
#include <string_view>

// The names that the updater and the update server must spell alike: the
// failure answer, the query paths, the game line and the scratch files.
// Header-only, so that the server can share them without linking the core.
namespace updater {

// An ASCII name held as both UTF-8 (what goes on the wire) and UTF-16 (the
// core's text), made from one literal.
template <std::size_t N>
class AsciiName {
 public:
  // Implicit, so that a literal makes one.
  consteval AsciiName(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) throw "an AsciiName must be ASCII";
      narrow_[i] = text[i];
      wide_[i] = static_cast<char16_t>(text[i]);
    }
  }
  constexpr std::string_view utf8() const { return {narrow_, N - 1}; }
  constexpr std::u16string_view utf16() const { return {wide_, N - 1}; }

 private:
  char narrow_[N] = {};
  char16_t wide_[N] = {};
};

// What the server answers, and what a query gives the session, when a query
// fails.
inline constexpr AsciiName kFailureWord{"False"};

// The query paths; all but the bootstrap one sit under the base URL.
inline constexpr AsciiName kBootstrapQueryPath{"/download_update/get_sslurl.php"};
inline constexpr AsciiName kSessionIdQueryPath{"/get_sid.php"};
inline constexpr AsciiName kGameListQueryPath{"/get_select_games.php"};
inline constexpr AsciiName kFileGroupsQueryPath{"/get_necessary_files.php"};
// The page the browser opens when an update is due.
inline constexpr AsciiName kDownloadPagePath{"/download.php"};

// The game line this updater belongs to; the session id query names it.
inline constexpr AsciiName kGameLineName{"velmora"};

// The scratch files of the four queries, in the current directory.
inline constexpr std::string_view kBaseUrlScratch = "sslurl.txt";
inline constexpr std::string_view kSessionIdScratch = "sid.txt";
inline constexpr std::string_view kGameListScratch = "select.txt";
inline constexpr std::string_view kFileGroupsScratch = "necessary.txt";

}  // namespace updater
