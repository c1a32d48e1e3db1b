#include "tools/update_server/update_service.h"

#include <optional>
#include <utility>
#include <vector>

#include "tools/update_server/session_settings.h"

namespace updater::server {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

Answer answer(std::string_view text) {
  std::string body(kUtf8Bom);
  body += text;
  return {200, std::move(body), "text/plain; charset=UTF-8"};
}

// A parameter that is missing or empty counts as missing.
std::optional<std::string> param(const Request& request, const char* name) {
  std::string value = request.param(name);
  if (value.empty()) return std::nullopt;
  return value;
}

struct PageText {
  std::string title;
  std::string lead;
};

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
  if (game.download_url.empty()) return html_escape(text);
  return "<a href=\"" + html_escape(game.download_url) + "\">" + html_escape(text) + "</a>";
}

}  // namespace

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

std::shared_ptr<const Catalog> UpdateService::catalog() const {
  const std::lock_guard lock(catalog_mutex_);
  return catalog_;
}

void UpdateService::replace_catalog(Catalog replacement_catalog) {
  auto replacement = std::make_shared<const Catalog>(std::move(replacement_catalog));
  const std::lock_guard lock(catalog_mutex_);
  catalog_.swap(replacement);
  // The old catalog goes when its last request ends, outside the lock.
}

Answer UpdateService::with_sessions(const Request& request,
                                    Answer (UpdateService::*handler)(const Request&)) {
  try {
    return (this->*handler)(request);
  } catch (const SessionStoreError& error) {
    if (log_)
      log_(format_connection_log(request.remote_addr,
                                 std::string("sessions: ") + error.what() + "; answered False"));
    return answer(kFalse);
  }
}

void UpdateService::add_bootstrap_routes(Routes& routes, std::string base_url) {
  routes.add(
      std::string(kBootstrapPath),
      [base_url = std::move(base_url)](const Request&, Reply reply) { reply(answer(base_url)); });
}

void UpdateService::add_base_routes(Routes& routes) {
  using Route = Answer (UpdateService::*)(const Request&);
  const std::pair<std::string_view, Route> table[] = {
      {kSidPath, &UpdateService::get_sid},
      {kSelectGamesPath, &UpdateService::get_select_games},
      {kNecessaryFilesPath, &UpdateService::get_necessary_files},
      {kDownloadPath, &UpdateService::download_page},
  };
  for (const auto& [path, handler] : table) {
    routes.add(std::string(path), [this, handler](const Request& request, Reply reply) {
      reply(with_sessions(request, handler));
    });
  }
  routes.add(std::string(kHealthPath),
             [this](const Request& request, Reply reply) { reply(health(request)); });
}

Answer UpdateService::get_sid(const Request& request) {
  const auto game = param(request, "game");
  auto lang = param(request, "lang");
  // A lang that is no language tag would only cost memory.
  if (game != kGameLine || !lang || !is_language_tag(*lang)) return answer(kFalse);
  // The updater probes every URL with HEAD before its GET; the probe gets an
  // answer of the same shape but opens no session.
  if (request.method == "HEAD") return answer(random_session_id());
  return answer(sessions_->issue(
      *lang, session_client(request.remote_addr, request.forwarded_for, trusted_proxies_)));
}

Answer UpdateService::get_select_games(const Request& request) {
  const auto sid = param(request, "sid");
  if (!sid || !sessions_->find(*sid)) return answer(kFalse);
  return answer(game_list_answer(*catalog()));
}

Answer UpdateService::get_necessary_files(const Request& request) {
  const auto sid = param(request, "sid");
  const auto game_id = param(request, "game");
  const auto current = catalog();
  const Game* game = game_id ? current->find(*game_id) : nullptr;
  if (!sid || !game || !sessions_->set_last_game(*sid, game->id)) return answer(kFalse);
  return answer(necessary_files_answer(*game));
}

Answer UpdateService::download_page(const Request& request) {
  const auto sid = param(request, "sid");
  const auto session = sid ? sessions_->find(*sid) : std::nullopt;
  if (!session) return answer(kFalse);
  const auto current = catalog();

  // The updater sends no game with the page; name the one it asked about last.
  std::vector<const Game*> games;
  if (const Game* last = current->find(session->last_game)) {
    games.push_back(last);
  } else {
    for (const Game& game : current->games) games.push_back(&game);
  }
  const bool japanese = session->lang == "ja";
  const PageText text = page_text(japanese, games);

  std::string page = "<!DOCTYPE html>\n<html lang=\"";
  page += japanese ? "ja" : "en";
  page += "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(text.title) +
          "</title>\n</head>\n<body>\n";
  page += "<h1>" + html_escape(text.title) + "</h1>\n<p>" + html_escape(text.lead) + "</p>\n";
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

Answer UpdateService::health(const Request&) {
  if (!catalog()) return {503, "no catalog\n", "text/plain; charset=UTF-8"};
  try {
    sessions_->check();
  } catch (const SessionStoreError& error) {
    return {503, std::string("sessions: ") + error.what() + "\n", "text/plain; charset=UTF-8"};
  }
  return {200, "ok\n", "text/plain; charset=UTF-8"};
}

}  // namespace updater::server
