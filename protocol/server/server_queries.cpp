#include "protocol/server/server_queries.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "protocol/text/delimited.h"

namespace updater {

namespace {

// Stands in for every space of the game list while it is split, since a blank
// would end an item; it is shown as an ideographic space afterwards.
constexpr std::u16string_view kSpaceStandIn = u"#";
constexpr std::u16string_view kIdeographicSpace = u"\u3000";

}  // namespace

ServerQueries::ServerQueries(SessionValues& values, FetchProcedure& fetch, GameListView& view,
                             std::u16string bootstrap_host)
    : values_(values), fetch_(fetch), view_(view), bootstrap_host_(std::move(bootstrap_host)) {}

std::u16string ServerQueries::query_base_url() {
  return fetch_.fetch(u"http://" + bootstrap_host_ + u"/download_update/get_sslurl.php",
                      kBaseUrlScratch,
                      [this](const std::u16string& answer) { values_.base_url = answer; });
}

std::u16string ServerQueries::query_session_id() {
  return fetch_.fetch(
      values_.base_url + u"/get_sid.php?game=velmora&lang=" + values_.language_code,
      kSessionIdScratch, [this](const std::u16string& answer) { values_.session_id = answer; });
}

std::u16string ServerQueries::query_game_list() {
  return fetch_.fetch(
      values_.base_url + u"/get_select_games.php?sid=" + values_.session_id, kGameListScratch,
      [this](const std::u16string& answer) {
        if (answer == kFailureAnswer) return;
        view_.set_game_list_visible(true);
        view_.set_game_list_multi_select(false);
        // The replaced text becomes the last answer: it is what stays behind
        // when a malformed entry stops the decoding.
        values_.response_text = replace_all(answer, u" ", kSpaceStandIn);
        const std::vector<std::u16string> entries = split_delimited(values_.response_text, u'|');
        values_.game_ids.resize(entries.size());
        // The names go to the list in one batch; a malformed entry still
        // leaves exactly the names before it in the list.
        std::vector<std::u16string> names;
        names.reserve(entries.size());
        const auto malformed = [&](std::size_t i, const char* what) {
          view_.add_game_list_items(std::move(names));
          return std::out_of_range("game list entry " + std::to_string(i + 1) + " of " +
                                   std::to_string(entries.size()) + what);
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
          std::vector<std::u16string> fields = split_delimited(entries[i], u',');
          if (fields.empty()) throw malformed(i, " is empty");
          values_.game_ids[i] = std::move(fields[0]);
          if (fields.size() < 2) throw malformed(i, " has no display name");
          names.push_back(replace_all(fields[1], kSpaceStandIn, kIdeographicSpace));
        }
        view_.add_game_list_items(std::move(names));
        view_.set_ok_button_visible(true);
      });
}

std::u16string ServerQueries::query_file_groups() {
  return fetch_.fetch(values_.base_url + u"/get_necessary_files.php?sid=" + values_.session_id +
                          u"&game=" + values_.selected_game,
                      kFileGroupsScratch);
}

}  // namespace updater
