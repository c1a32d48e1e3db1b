/*
 * Runs the four update-server queries and, for the game list, fills the window's list while
 * decoding. Each URL is built from session values set by an earlier query (base URL, then session
 * id, then the chosen game), so the calls must come in that order. The game-list callback splits
 * the answer on "|" into entries and on "," into id and name, storing ids in GameIds and sending
 * names to the view.
 */
#include "protocol/server_queries.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "protocol/delimited.h"

namespace updater {

namespace {

// Stands in for every space of the game list while it is split, since a blank
// would end an item; it is shown as an ideographic space afterwards.
constexpr std::u16string_view kSpaceStandIn = u"#";
// A "#" in a display name is shown as this full-width space, whether it stood for a space of the
// answer or was sent as "#".
constexpr std::u16string_view kIdeographicSpace = u"\u3000";

}  // namespace

ServerQueries::ServerQueries(SessionValues& values, FetchProcedure& fetch, GameListView& view,
                             std::u16string bootstrap_host)
    : values_(values), fetch_(fetch), view_(view), bootstrap_host_(std::move(bootstrap_host)) {}

std::u16string ServerQueries::get_url_ssl() {
  return fetch_.fetch(u"http://" + bootstrap_host_ + u"/download_update/get_sslurl.php",
                      kSslUrlScratch,
                      [this](const std::u16string& answer) { values_.BaseUrl = answer; });
}

std::u16string ServerQueries::get_sid() {
  return fetch_.fetch(values_.BaseUrl + u"/get_sid.php?game=velmora&lang=" + values_.LanguageCode,
                      kSidScratch,
                      [this](const std::u16string& answer) { values_.SessionId = answer; });
}

std::u16string ServerQueries::get_select_games() {
  return fetch_.fetch(
      values_.BaseUrl + u"/get_select_games.php?sid=" + values_.SessionId, kSelectScratch,
      [this](const std::u16string& answer) {
        if (answer == kFalse) return;
        // The list is shown before decoding, so a malformed entry leaves it visible with the names
        // added so far and no OK button.
        view_.SetGameListVisible(true);
        view_.SetGameListMultiSelect(false);
        // The replaced text becomes the last answer: it is what stays behind
        // when a malformed entry stops the decoding.
        values_.ResponseText = replace_all(answer, u" ", kSpaceStandIn);
        const std::vector<std::u16string> entries = split_delimited(values_.ResponseText, u'|');
        // Sized to every entry up front: with three entries and the second nameless, GameIds ends
        // as {id1, id2, ""} and one name is listed.
        values_.GameIds.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const std::vector<std::u16string> fields = split_delimited(entries[i], u',');
          if (fields.empty()) {
            throw std::out_of_range("game list entry " + std::to_string(i + 1) + " of " +
                                    std::to_string(entries.size()) + " is empty");
          }
          // Stored before the name check, so a nameless entry still records its id.
          values_.GameIds[i] = fields[0];
          if (fields.size() < 2) {
            throw std::out_of_range("game list entry " + std::to_string(i + 1) + " of " +
                                    std::to_string(entries.size()) + " has no display name");
          }
          view_.AddGameListItem(replace_all(fields[1], kSpaceStandIn, kIdeographicSpace));
        }
        // Reached only when every entry had a name.
        view_.SetOkButtonVisible(true);
      });
}

std::u16string ServerQueries::get_necessary_files() {
  return fetch_.fetch(values_.BaseUrl + u"/get_necessary_files.php?sid=" + values_.SessionId +
                          u"&game=" + values_.SelectedGame,
                      kNecessaryScratch);
}

}  // namespace updater
