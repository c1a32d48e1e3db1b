/*
 * Runs the four update-server queries, each building its URL from session values an earlier step
 * wrote (base URL, then session id, then the chosen game), so they must run in that order. Each
 * query hands its URL and scratch file to the fetch procedure; its callback is where an answer is
 * written into the shared values. The game-list query also returns the decoded games beside the
 * joined text.
 */
#include "protocol/server/server_queries.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "protocol/server/protocol_names.h"
#include "protocol/server/query_diagnostics.h"
#include "protocol/text/utf8.h"

namespace updater {

ServerQueries::ServerQueries(SessionValues& values, FetchProcedure& fetch,
                             std::u16string bootstrap_host, BaseUrlPolicy base_policy)
    : values_(values),
      fetch_(fetch),
      bootstrap_host_(std::move(bootstrap_host)),
      base_policy_(std::move(base_policy)) {}

std::u16string ServerQueries::query_base_url() {
  const std::u16string url =
      u"http://" + bootstrap_host_ + std::u16string(kBootstrapQueryPath.utf16());
  // A refused base URL is never stored, so nothing can ever be sent to it.
  std::optional<std::string> refusal;
  std::u16string result =
      fetch_.fetch(url, kBaseUrlScratch, [this, &refusal](const std::u16string& answer) {
        // Only an answer other than "False" is judged by the base policy.
        if (answer != kFailureAnswer) refusal = base_policy_.refusal(answer);
        if (!refusal) values_.base_url = answer;
      });
  // A refusal overrides what the fetch returned: it is reported with the bootstrap URL, and the
  // caller gets "False" as from a failed query.
  if (refusal) {
    report_query_failure("base URL query", to_utf8(url), *refusal);
    return std::u16string(kFailureAnswer);
  }
  return result;
}

std::u16string ServerQueries::query_session_id() {
  return fetch_.fetch(values_.base_url + std::u16string(kSessionIdQueryPath.utf16()) + u"?game=" +
                          std::u16string(kGameLineName.utf16()) + u"&lang=" + values_.language_code,
                      kSessionIdScratch,
                      [this](const std::u16string& answer) { values_.session_id = answer; });
}

GameListAnswer ServerQueries::query_game_list() {
  GameListAnswer result;
  result.text = fetch_.fetch(
      values_.base_url + std::u16string(kGameListQueryPath.utf16()) + u"?sid=" + values_.session_id,
      kGameListScratch, [this, &result](const std::u16string& answer) {
        // A "False" answer leaves games absent and game_ids as they were.
        if (answer == kFailureAnswer) return;
        try {
          result.games = decode_game_list(answer);
          values_.game_ids = result.games->ids;
        } catch (const GameListError& error) {
          // The ids decoded before the malformed entry are stored anyway; the error is then
          // rethrown with the redacted request URL in front of its cause, keeping the cause and
          // the decoded part unchanged.
          values_.game_ids = error.decoded().ids;
          // The box shows this message alone: it names the URL.
          throw GameListError(redact_secrets(to_utf8(fetch_.request_url())) + ": " + error.cause(),
                              error.cause(), error.decoded());
        }
      });
  return result;
}

std::u16string ServerQueries::query_file_groups() {
  // selected_game is written by the OK press, so this query only makes sense after the game-list
  // one.
  return fetch_.fetch(values_.base_url + std::u16string(kFileGroupsQueryPath.utf16()) + u"?sid=" +
                          values_.session_id + u"&game=" + values_.selected_game,
                      kFileGroupsScratch);
}

}  // namespace updater
