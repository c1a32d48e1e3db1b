#include "protocol/server/server_queries.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "protocol/server/query_diagnostics.h"
#include "protocol/text/delimited.h"
#include "protocol/text/utf8.h"

namespace updater {

namespace {

// Stands in for every space of the game list while it is split, since a blank
// would end an item; it is shown as an ideographic space afterwards.
constexpr std::u16string_view kSpaceStandIn = u"#";
constexpr std::u16string_view kIdeographicSpace = u"\u3000";

}  // namespace

void decode_game_list(std::u16string_view answer, SessionValues& values, GameListView& view) {
  view.set_game_list_visible(true);
  view.set_game_list_multi_select(false);
  // The replaced text becomes the last answer: it is what stays behind when
  // a malformed entry stops the decoding.
  values.response_text = replace_all(answer, u" ", kSpaceStandIn);
  const std::vector<std::u16string> entries = split_delimited(values.response_text, u'|');
  values.game_ids.resize(entries.size());
  // The names go to the list in one batch; a malformed entry still leaves
  // exactly the names before it in the list.
  std::vector<std::u16string> names;
  names.reserve(entries.size());
  const auto malformed = [&](std::size_t i, const char* what) {
    view.add_game_list_items(std::move(names));
    const std::string cause = "game list not decodable: entry " + std::to_string(i + 1) + " of " +
                              std::to_string(entries.size()) + what;
    return GameListError(cause, cause);
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::u16string> fields = split_delimited(entries[i], u',');
    if (fields.empty()) throw malformed(i, " is empty");
    values.game_ids[i] = std::move(fields[0]);
    if (fields.size() < 2) throw malformed(i, " has no display name");
    names.push_back(replace_all(fields[1], kSpaceStandIn, kIdeographicSpace));
  }
  view.add_game_list_items(std::move(names));
  view.set_ok_button_visible(true);
}

ServerQueries::ServerQueries(SessionValues& values, FetchProcedure& fetch, GameListView& view,
                             std::u16string bootstrap_host, BaseUrlPolicy base_policy)
    : values_(values),
      fetch_(fetch),
      view_(view),
      bootstrap_host_(std::move(bootstrap_host)),
      base_policy_(std::move(base_policy)) {}

std::u16string ServerQueries::query_base_url() {
  const std::u16string url = u"http://" + bootstrap_host_ + u"/download_update/get_sslurl.php";
  // A refused base URL is never stored, so nothing can ever be sent to it.
  std::optional<std::string> refusal;
  std::u16string result =
      fetch_.fetch(url, kBaseUrlScratch, [this, &refusal](const std::u16string& answer) {
        if (answer != kFailureAnswer) refusal = base_policy_.refusal(answer);
        if (!refusal) values_.base_url = answer;
      });
  if (refusal) {
    report_query_failure("base URL query", to_utf8(url), *refusal);
    return std::u16string(kFailureAnswer);
  }
  return result;
}

std::u16string ServerQueries::query_session_id() {
  return fetch_.fetch(values_.base_url + u"/get_sid.php?game=velmora&lang=" + values_.language_code,
                      kSessionIdScratch,
                      [this](const std::u16string& answer) { values_.session_id = answer; });
}

std::u16string ServerQueries::query_game_list() {
  return fetch_.fetch(values_.base_url + u"/get_select_games.php?sid=" + values_.session_id,
                      kGameListScratch, [this](const std::u16string& answer) {
                        if (answer == kFailureAnswer) return;
                        try {
                          decode_game_list(answer, values_, view_);
                        } catch (const GameListError& error) {
                          // The box shows this message alone: it names the URL.
                          throw GameListError(
                              redact_secrets(to_utf8(fetch_.request_url())) + ": " + error.cause(),
                              error.cause());
                        }
                      });
}

std::u16string ServerQueries::query_file_groups() {
  return fetch_.fetch(values_.base_url + u"/get_necessary_files.php?sid=" + values_.session_id +
                          u"&game=" + values_.selected_game,
                      kFileGroupsScratch);
}

}  // namespace updater
