#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/server/protocol_names.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/http_exchange.h"
#include "tools/update_server/request_log.h"
#include "tools/update_server/session_store.h"

namespace updater::server {

// The paths the updater asks for (shared with it); the base ones sit under
// the base URL.
inline constexpr std::string_view kBootstrapPath = kBootstrapQueryPath.utf8();
inline constexpr std::string_view kSidPath = kSessionIdQueryPath.utf8();
inline constexpr std::string_view kSelectGamesPath = kGameListQueryPath.utf8();
inline constexpr std::string_view kNecessaryFilesPath = kFileGroupsQueryPath.utf8();
inline constexpr std::string_view kDownloadPath = kDownloadPagePath.utf8();
// For load balancers, outside the updater's paths: 200 while the server can
// serve (a catalog loaded, the session store answering), else 503.
inline constexpr std::string_view kHealthPath = "/health";

// The game line this updater belongs to; get_sid.php serves no other.
inline constexpr std::string_view kGameLine = kGameLineName.utf8();
// The updater's failure word, sent for every request it cannot serve.
inline constexpr std::string_view kFalse = kFailureWord.utf8();

// A handler: from a request to its answer, given to the Reply at once or
// later (see Reply). Called on an engine's threads, several at a time.
using Handler = std::function<void(const Request&, Reply)>;

// The handlers of one listener by path. The engine serves GET and HEAD of
// these paths and answers 404 to every other path.
class Routes {
 public:
  void add(std::string path, Handler handler) { handlers_[std::move(path)] = std::move(handler); }
  // The handler of `path`, or nullptr.
  const Handler* find(const std::string& path) const {
    const auto found = handlers_.find(path);
    return found == handlers_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The request handlers over one catalog and its sessions. Text answers go out
// as UTF-8 with a byte-order mark: the updater reads an answer without one in
// the Windows Japanese code page, which would garble non-ASCII names.
class UpdateService {
 public:
  // `log` receives a line for each request that a failing session store
  // answered "False". A session counts against the client address that
  // session_client() finds with `trusted_proxies`.
  UpdateService(Catalog catalog, std::unique_ptr<SessionStore> sessions, LogSink log = {},
                std::vector<std::string> trusted_proxies = {});
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // The bootstrap endpoint, answering `base_url` (no trailing "/").
  static void add_bootstrap_routes(Routes& routes, std::string base_url);
  // The four base endpoints and the health check; the service must outlive
  // `routes`. Their handlers answer when the session store has.
  void add_base_routes(Routes& routes);
  // What the session store keeps on each event loop (see LoopHooks).
  LoopHooks loop_hooks() { return sessions_->loop_hooks(); }

  // The catalog in force now. A request works on one snapshot from start to
  // end, so a replacement never mixes two catalogs in one answer.
  std::shared_ptr<const Catalog> catalog() const;
  // Takes effect for the requests that start after it.
  void replace_catalog(Catalog catalog);
  SessionStore& sessions() const { return *sessions_; }

 private:
  void get_sid(const Request& request, Reply reply);
  void get_select_games(const Request& request, Reply reply);
  void get_necessary_files(const Request& request, Reply reply);
  void download_page(const Request& request, Reply reply);
  void health(const Request& request, Reply reply);
  using SessionAnswer = Answer (UpdateService::*)(const SessionInfo&) const;
  // Finds the request's session and answers what `make` makes of it; "False"
  // when there is none.
  void answer_for_session(const Request& request, Reply reply, SessionAnswer make);
  Answer game_list(const SessionInfo& session) const;
  // The page for a session, in its language, naming the game it asked about last.
  Answer download_answer(const SessionInfo& session) const;
  // "False", for a request of `peer` that the session store failed, which the log says.
  Answer store_failed(const std::string& peer, const std::string& failure) const;

  mutable std::mutex catalog_mutex_;
  std::shared_ptr<const Catalog> catalog_;
  std::unique_ptr<SessionStore> sessions_;
  LogSink log_;
  std::vector<std::string> trusted_proxies_;
};

// Escapes text for HTML element content and attribute values.
std::string html_escape(std::string_view text);

}  // namespace updater::server
