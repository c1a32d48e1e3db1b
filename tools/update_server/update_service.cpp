/*
 * Implements the updater's endpoints as handlers put into Routes. The bootstrap route answers a
 * fixed base URL. Each base route binds a member handler that checks the query parameters, then
 * calls the session store asynchronously with the reply's loop, and answers from the store's
 * callback. The catalog is a shared snapshot swapped under a mutex. get_necessary_files moves the
 * snapshot it checked the game against into its callback, so the Game pointer stays valid across a
 * replacement. Store failures are logged and answered with the failure word, and an exception
 * inside a store callback becomes a 500.
 */
#include "tools/update_server/update_service.h"

#include <optional>
#include <utility>
#include <vector>

#include "tools/update_server/session_settings.h"

namespace updater::server {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Status 200 for every text answer, the failure word included: failure is carried in the body, not
// the status.
Answer answer(std::string_view text) {
  std::string body(kUtf8Bom);
  body += text;
  return {200, std::move(body), "text/plain; charset=UTF-8"};
}

// A parameter that is missing or empty counts as missing.
std::optional<std::string> param(const Request& request, const char* name) {
  // Folding an empty value into nullopt makes "sid=" and an absent sid take the same path.
  std::string value = request.param(name);
  if (value.empty()) return std::nullopt;
  return value;
}

struct PageText {
  std::string title;
  std::string lead;
};

// Exactly one game gets text that names it; any other count gets the generic wording.
PageText page_text(bool japanese, const std::vector<const Game*>& games) {
  if (games.size() == 1) {
    const std::string& name = games.front()->name;
    if (japanese)
      return {"「" + name + "」のアップデート",
              "このページから「" + name + "」の最新版をダウンロードできます。"};
    return {"Update for " + name,
            "The latest version of " + name + " can be downloaded from this page."};
  }
  if (japanese) return {"アップデート", "次のゲームのアップデートを配布しています。"};
  return {"Updates", "Updates are available for these games:"};
}

// `text` as a link to the game's download address; plain text when the
// catalog gives none.
std::string download_link(const Game& game, std::string_view text) {
  // The address is escaped as well, since it lands inside a double-quoted attribute.
  if (game.download_url.empty()) return html_escape(text);
  return "<a href=\"" + html_escape(game.download_url) + "\">" + html_escape(text) + "</a>";
}

}  // namespace

// Replaces the five special characters with entities and copies every other byte, so UTF-8
// sequences pass through whole; e.g. Tom's <b> becomes Tom&#39;s &lt;b&gt;. The reserve is only a
// lower bound, since each escape lengthens the output.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

UpdateService::UpdateService(Catalog catalog, std::unique_ptr<SessionStore> sessions, LogSink log,
                             std::vector<std::string> trusted_proxies)
    : catalog_(std::make_shared<const Catalog>(std::move(catalog))),
      sessions_(std::move(sessions)),
      log_(std::move(log)),
      trusted_proxies_(std::move(trusted_proxies)) {}

// Copies the pointer under the lock; the caller's copy keeps that catalog alive for as long as it
// holds it, even after a replace_catalog.
std::shared_ptr<const Catalog> UpdateService::catalog() const {
  const std::lock_guard lock(catalog_mutex_);
  return catalog_;
}

void UpdateService::replace_catalog(Catalog replacement_catalog) {
  // The new catalog is built before the lock is taken, so readers are not held up while it is
  // made.
  auto replacement = std::make_shared<const Catalog>(std::move(replacement_catalog));
  // Declared after `replacement`, so the lock is released before `replacement`, which holds the
  // old catalog after the swap, is destroyed.
  const std::lock_guard lock(catalog_mutex_);
  catalog_.swap(replacement);
  // The old catalog goes when its last request ends, outside the lock.
}

// A line is logged only when a sink was given. The reply is the failure word either way, so a
// store outage looks to the updater like an unknown session.
Answer UpdateService::store_failed(const std::string& peer, const std::string& failure) const {
  if (log_) log_(format_connection_log(peer, "sessions: " + failure + "; answered False"));
  return answer(kFalse);
}

// Static because this answer needs neither catalog nor sessions: the lambda owns its copy of
// base_url.
void UpdateService::add_bootstrap_routes(Routes& routes, std::string base_url) {
  routes.add(
      std::string(kBootstrapPath),
      [base_url = std::move(base_url)](const Request&, Reply reply) { reply(answer(base_url)); });
}

void UpdateService::add_base_routes(Routes& routes) {
  using Route = void (UpdateService::*)(const Request&, Reply);
  // Each entry becomes a lambda that captures `this`, which is why the service must outlive the
  // routes.
  const std::pair<std::string_view, Route> table[] = {
      {kSidPath, &UpdateService::get_sid},
      {kSelectGamesPath, &UpdateService::get_select_games},
      {kNecessaryFilesPath, &UpdateService::get_necessary_files},
      {kDownloadPath, &UpdateService::download_page},
      {kHealthPath, &UpdateService::health},
  };
  for (const auto& [path, handler] : table) {
    routes.add(std::string(path), [this, handler](const Request& request, Reply reply) {
      (this->*handler)(request, std::move(reply));
    });
  }
}

namespace {

// A store's answer may come later, where nothing catches for the engine: a
// failure in what follows it answers 500 here.
template <typename Body>
void answer_guarded(const Reply& reply, Body body) {
  // `body` sends the reply itself; if building the answer throws a std::exception, a 500 with an
  // empty body goes out instead.
  try {
    body();
  } catch (const std::exception&) {
    reply({500, {}, "text/plain"});
  }
}

}  // namespace

void UpdateService::get_sid(const Request& request, Reply reply) {
  // A missing game compares unequal to kGameLine, so it also gets the failure word.
  const auto game = param(request, "game");
  auto lang = param(request, "lang");
  // A lang that is no language tag would only cost memory.
  if (game != kGameLine || !lang || !is_language_tag(*lang)) return reply(answer(kFalse));
  // The updater probes every URL with HEAD before its GET; the probe gets an
  // answer of the same shape but opens no session.
  if (request.method == "HEAD") return reply(answer(random_session_id()));
  // The session is issued for the language and the client address. The request itself is not
  // captured; the peer address is copied into the callback for logging.
  sessions_->issue_async(
      *lang, session_client(request.remote_addr, request.forwarded_for, trusted_proxies_),
      reply.loop(),
      [this, reply, peer = request.remote_addr](std::string sid, const std::string& failure) {
        // A non-empty `failure` means the store failed; `sid` is used only when `failure` is
        // empty.
        answer_guarded(reply,
                       [&] { reply(failure.empty() ? answer(sid) : store_failed(peer, failure)); });
      });
}

// Shared by get_select_games and download_page. `make` runs only when the store reports no failure
// and found the session; a missing session gets the failure word, and a store failure goes through
// store_failed.
void UpdateService::answer_for_session(const Request& request, Reply reply, SessionAnswer make) {
  const auto sid = param(request, "sid");
  if (!sid) return reply(answer(kFalse));
  sessions_->find_async(*sid, reply.loop(),
                        [this, reply, make, peer = request.remote_addr](
                            std::optional<SessionInfo> session, const std::string& failure) {
                          answer_guarded(reply, [&] {
                            if (!failure.empty()) return reply(store_failed(peer, failure));
                            reply(session ? (this->*make)(*session) : answer(kFalse));
                          });
                        });
}

void UpdateService::get_select_games(const Request& request, Reply reply) {
  answer_for_session(request, std::move(reply), &UpdateService::game_list);
}

// The snapshot is taken when the answer is built, after the session lookup; the session's contents
// do not change the list.
Answer UpdateService::game_list(const SessionInfo&) const {
  return answer(game_list_answer(*catalog()));
}

void UpdateService::get_necessary_files(const Request& request, Reply reply) {
  const auto sid = param(request, "sid");
  const auto game_id = param(request, "game");
  // Taken before the store call and moved into the callback, so `game` points into a live catalog
  // even if replace_catalog runs while the store works.
  auto current = catalog();
  const Game* game = game_id ? current->find(*game_id) : nullptr;
  // Both checks come first, so an unknown game or a missing sid never reaches the store.
  if (!sid || !game) return reply(answer(kFalse));
  // Records the game for the session's download page; a false `known` is answered with the failure
  // word.
  sessions_->set_last_game_async(
      *sid, game->id, reply.loop(),
      [this, reply, peer = request.remote_addr, current = std::move(current), game](
          bool known, const std::string& failure) {
        answer_guarded(reply, [&] {
          if (!failure.empty()) return reply(store_failed(peer, failure));
          reply(known ? answer(necessary_files_answer(*game)) : answer(kFalse));
        });
      });
}

void UpdateService::download_page(const Request& request, Reply reply) {
  answer_for_session(request, std::move(reply), &UpdateService::download_answer);
}

Answer UpdateService::download_answer(const SessionInfo& session) const {
  const auto current = catalog();
  // The updater sends no game with the page; name the one it asked about last.
  std::vector<const Game*> games;
  // When the last game matches nothing in the current snapshot, every game in the catalog is
  // listed.
  if (const Game* last = current->find(session.last_game)) {
    games.push_back(last);
  } else {
    for (const Game& game : current->games) games.push_back(&game);
  }
  // Only the exact tag "ja" selects Japanese; every other language gets English.
  const bool japanese = session.lang == "ja";
  const PageText text = page_text(japanese, games);

  std::string page = "<!DOCTYPE html>\n<html lang=\"";
  page += japanese ? "ja" : "en";
  page += "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(text.title) +
          "</title>\n</head>\n<body>\n";
  // The title and lead are escaped as well, since game names flow into them.
  page += "<h1>" + html_escape(text.title) + "</h1>\n<p>" + html_escape(text.lead) + "</p>\n";
  // Several games become a list with one link per name. A single game gets one download link, left
  // out when it has no address, since the lead already names it.
  if (games.size() > 1) {
    page += "<ul>\n";
    for (const Game* game : games) page += "<li>" + download_link(*game, game->name) + "</li>\n";
    page += "</ul>\n";
  } else if (!games.front()->download_url.empty()) {
    page +=
        "<p>" + download_link(*games.front(), japanese ? "ダウンロード" : "Download") + "</p>\n";
  }
  page += "</body>\n</html>\n";
  return {200, std::move(page), "text/html; charset=UTF-8"};
}

void UpdateService::health(const Request&, Reply reply) {
  // A null snapshot answers 503 without asking the store.
  if (!catalog()) return reply({503, "no catalog\n", "text/plain; charset=UTF-8"});
  // The check's bool is ignored: only a non-empty failure turns the answer into 503, with the
  // failure text in the body.
  sessions_->check_async(reply.loop(), [reply](bool, const std::string& failure) {
    if (!failure.empty()) {
      return reply({503, "sessions: " + failure + "\n", "text/plain; charset=UTF-8"});
    }
    reply({200, "ok\n", "text/plain; charset=UTF-8"});
  });
}

}  // namespace updater::server
