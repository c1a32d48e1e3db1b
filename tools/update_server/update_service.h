#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "protocol/server/protocol_names.h"
#include "tools/update_server/catalog.h"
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

// The game line this updater belongs to; get_sid.php serves no other.
inline constexpr std::string_view kGameLine = kGameLineName.utf8();
// The updater's failure word, sent for every request it cannot serve.
inline constexpr std::string_view kFalse = kFailureWord.utf8();

// The request handlers over one catalog and its sessions. Text answers go out
// as UTF-8 with a byte-order mark: the updater reads an answer without one in
// the Windows Japanese code page, which would garble non-ASCII names.
class UpdateService {
 public:
  // `log` receives a line for each request that a failing session store
  // answered "False".
  UpdateService(Catalog catalog, std::unique_ptr<SessionStore> sessions, LogSink log = {});
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // The bootstrap endpoint, answering `base_url` (no trailing "/").
  static void mount_bootstrap(httplib::Server& server, std::string base_url);
  // The four base endpoints; the service must outlive `server`.
  void mount_base(httplib::Server& server);

  // The catalog in force now. A request works on one snapshot from start to
  // end, so a replacement never mixes two catalogs in one answer.
  std::shared_ptr<const Catalog> catalog() const;
  // Takes effect for the requests that start after it.
  void replace_catalog(Catalog catalog);
  SessionStore& sessions() const { return *sessions_; }

 private:
  void get_sid(const httplib::Request& request, httplib::Response& response);
  void get_select_games(const httplib::Request& request, httplib::Response& response);
  void get_necessary_files(const httplib::Request& request, httplib::Response& response);
  void download_page(const httplib::Request& request, httplib::Response& response);
  // Runs `handler`; a session store that fails makes the answer "False".
  template <typename Handler>
  void with_sessions(const httplib::Request& request, httplib::Response& response, Handler handler);

  mutable std::mutex catalog_mutex_;
  std::shared_ptr<const Catalog> catalog_;
  std::unique_ptr<SessionStore> sessions_;
  LogSink log_;
};

// Escapes text for HTML element content and attribute values.
std::string html_escape(std::string_view text);

}  // namespace updater::server
