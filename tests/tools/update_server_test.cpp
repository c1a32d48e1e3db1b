/*
 * Exercises the update server end to end over loopback. A fixture writes a small catalog into a
 * temporary folder and starts an UpdateServer on it, with a log sink that appends to a
 * mutex-guarded string. Tests then query its listeners with an HTTP client. The bootstrap listener
 * only names the base URL, while the base listener issues session ids and answers game lists, file
 * lists and a download page. Further tests cover HTTPS and handshake logging, setup errors thrown
 * from the constructor, session id shape and eviction, and catalog parsing with its error
 * messages.
 */
#include "tools/update_server/update_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/memory_session_store.h"
#include "tools/update_server/request_log.h"
#include "tools/update_server/session_store.h"
#include "tools/update_server/update_service.h"

namespace updater::server {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using updater::testing::TempDir;

// Every text answer must begin with these three bytes; query strips them and reports any answer
// that lacks them.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A small catalog with one game per kind of answer.
void write_catalog(const TempDir& dir) {
  // Each line takes a different parsing path: velmora uses "|" and a download address padded by
  // spaces, gaiden uses a tab and a non-ASCII name with no address, and ashgrove's name holds
  // HTML-special characters the download page must escape.
  dir.write_file("games.txt",
                 "velmora|Velmora Chronicles| https://dl.example/get?game=velmora&v=1.2 \n"
                 "gaiden\tヴェルモラ外伝 Side Story\n"
                 "ashgrove|Ashgrove <Tactics> & \"Tales\"\n");
  // Version lines keep their file order and are joined with "|", giving
  // "a3.dat,b3.dat|a2.dat,b2.dat|a1.dat".
  dir.write_file("velmora.txt", "a3.dat,b3.dat\na2.dat,b2.dat\na1.dat\n");
  dir.write_file("gaiden.txt", "gaiden.exe,data/g1.pak\n");
  // "none" is how a game with no update is written, and it is answered as the literal "none".
  dir.write_file("ashgrove.txt", "none\n");
}

// A server on loopback ports picked now, its base on plain HTTP, with the log kept.
class ServerFixture : public ::testing::Test {
 protected:
  // Only the catalog is prepared here; each test calls start itself so it can pass its own
  // options.
  void SetUp() override { write_catalog(catalog_dir_); }

  // The catalog is loaded from the folder on every start; the sink runs on server threads, hence
  // the lock it shares with log().
  void start(ServerOptions options = plain_options()) {
    server_ = std::make_unique<UpdateServer>(load_catalog(catalog_dir_.path()), std::move(options),
                                             [this](std::string_view line) {
                                               const std::lock_guard lock(log_mutex_);
                                               log_ += std::string(line) + "\n";
                                             });
    server_->start();
  }

  static ServerOptions plain_options() {
    ServerOptions options;
    options.plain_base = true;
    options.base_host = "127.0.0.1";
    return options;
  }

  // The answer's text without its byte-order mark; fails when the answer is
  // not a UTF-8 text answer.
  std::string query(std::string_view target) {
    // Always the base listener; tests that need the bootstrap make their own client.
    httplib::Client client("127.0.0.1", server_->base_port());
    const auto result = client.Get(std::string(target));
    // No result means the connection or request failed; the empty return makes the caller's
    // comparison fail as well.
    if (!result) {
      ADD_FAILURE() << "no answer to " << target;
      return {};
    }
    // EXPECT rather than ASSERT, so a wrong status or type is reported and the body is still
    // handed back for the caller to compare.
    EXPECT_EQ(result->status, 200) << target;
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; charset=UTF-8") << target;
    if (!std::string_view(result->body).starts_with(kBom)) {
      ADD_FAILURE() << target << " answered without a byte-order mark: " << result->body;
      // The whole body is returned so the caller's mismatch message shows exactly what arrived.
      return result->body;
    }
    return result->body.substr(kBom.size());
  }

  // A Japanese session; tests needing another language ask for it with their own lang.
  std::string new_session() { return query("/get_sid.php?game=velmora&lang=ja"); }

  std::string log() {
    const std::lock_guard lock(log_mutex_);
    return log_;
  }

  // The log once it holds `lines` lines, or as it is after two seconds.
  // Connections are served concurrently, so a test waits for each line it
  // provokes before it provokes the next one.
  std::string log_with_lines(long lines) {
    std::string text = log();
    // 200 rounds of 10 ms make the two seconds; each sink call adds one "\n", so the newline count
    // is the line count.
    for (int i = 0; i < 200 && std::count(text.begin(), text.end(), '\n') < lines; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = log();
    }
    // Returned even when short, so the test's own expectation shows what was logged.
    return text;
  }

  TempDir catalog_dir_;
  // Guards log_ between the sink on server threads and log() on the test thread.
  std::mutex log_mutex_;
  std::string log_;
  std::unique_ptr<UpdateServer> server_;  // last, so it stops before the log goes
};

TEST_F(ServerFixture, BootstrapNamesTheBaseOfTheOtherListener) {
  start();
  // Two listeners on distinct ports; the bootstrap one only points to the other.
  EXPECT_NE(server_->bootstrap_port(), server_->base_port());
  EXPECT_EQ(server_->base_url(), "http://127.0.0.1:" + std::to_string(server_->base_port()));

  httplib::Client client("127.0.0.1", server_->bootstrap_port());
  // HEAD is answered with 200 just as GET is.
  const auto head = client.Head("/download_update/get_sslurl.php");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  const auto get = client.Get("/download_update/get_sslurl.php");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  // The body is exactly the mark followed by base_url, with no newline after it.
  EXPECT_EQ(get->body, std::string(kBom) + server_->base_url());

  // The base endpoints live on the base listener only.
  const auto sid_on_bootstrap = client.Get("/get_sid.php?game=velmora&lang=ja");
  ASSERT_TRUE(sid_on_bootstrap);
  EXPECT_EQ(sid_on_bootstrap->status, 404);
}

TEST_F(ServerFixture, ServesAWholeRunWithOneSession) {
  start();
  const std::string sid = new_session();
  // Session ids are 32 lowercase hex digits.
  EXPECT_THAT(sid, MatchesRegex("[0-9a-f]{32}"));

  // Games come in games.txt order as "id,name" joined by "|"; download addresses are not part of
  // this answer.
  EXPECT_EQ(query("/get_select_games.php?sid=" + sid),
            "velmora,Velmora Chronicles|gaiden,ヴェルモラ外伝 Side Story|ashgrove,Ashgrove "
            "<Tactics> & \"Tales\"");
  EXPECT_EQ(query("/get_necessary_files.php?sid=" + sid + "&game=velmora"),
            "a3.dat,b3.dat|a2.dat,b2.dat|a1.dat");
  EXPECT_EQ(query("/get_necessary_files.php?sid=" + sid + "&game=gaiden"),
            "gaiden.exe,data/g1.pak");
  // A game without versions answers the literal "none".
  EXPECT_EQ(query("/get_necessary_files.php?sid=" + sid + "&game=ashgrove"), "none");
}

TEST_F(ServerFixture, NonAsciiNamesGoOutAsUtf8AfterTheMark) {
  start();
  httplib::Client client("127.0.0.1", server_->base_port());
  const auto result = client.Get("/get_select_games.php?sid=" + new_session());
  ASSERT_TRUE(result);
  // The mark first, then the name's UTF-8 bytes unchanged.
  EXPECT_TRUE(result->body.starts_with("\xEF\xBB\xBFvelmora,"));
  // The bytes after "gaiden," are the name exactly as written to games.txt, so the name is passed
  // through without re-encoding.
  EXPECT_THAT(result->body, HasSubstr("gaiden,\xE3\x83\xB4\xE3\x82\xA7\xE3\x83\xAB"));
}

TEST_F(ServerFixture, AnswersFalseToWhatItCannotServe) {
  start();
  const std::string sid = new_session();
  // Each case still gets status 200, the text type and the mark, as query checks; only the body is
  // "False".
  const struct {
    const char* why;
    std::string target;
  } cases[] = {
      {"sid of another game line", "/get_sid.php?game=other&lang=ja"},
      {"sid without game", "/get_sid.php?lang=ja"},
      {"sid without lang", "/get_sid.php?game=velmora"},
      {"sid with empty lang", "/get_sid.php?game=velmora&lang="},
      {"game line in other case", "/get_sid.php?game=Velmora&lang=ja"},
      {"games without sid", "/get_select_games.php"},
      {"games with empty sid", "/get_select_games.php?sid="},
      {"games with unknown sid", "/get_select_games.php?sid=0123456789abcdef0123456789abcdef"},
      {"games with a longer sid", "/get_select_games.php?sid=" + sid + "0"},
      {"files without sid", "/get_necessary_files.php?game=velmora"},
      {"files with unknown sid", "/get_necessary_files.php?sid=nope&game=velmora"},
      {"files without game", "/get_necessary_files.php?sid=" + sid},
      {"files with unknown game", "/get_necessary_files.php?sid=" + sid + "&game=nothing"},
      {"files with game in other case", "/get_necessary_files.php?sid=" + sid + "&game=VELMORA"},
      {"page without sid", "/download.php"},
      {"page with unknown sid", "/download.php?sid=" + sid + "0"},
  };
  // Missing, empty, unknown and case-changed values all fail, and so does the good id with one
  // digit appended, so ids and game ids must match exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(query(c.target), "False");
  }
  // The good session still works after all of that.
  EXPECT_EQ(query("/get_necessary_files.php?sid=" + sid + "&game=ashgrove"), "none");
}

TEST_F(ServerFixture, OnlyTheGetOfTheSessionQueryOpensASession) {
  start();
  httplib::Client client("127.0.0.1", server_->base_port());
  // The updater probes with HEAD first; the probe's id is of the same shape.
  const auto head = client.Head("/get_sid.php?game=velmora&lang=ja");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The store belongs to the running server, so its size is read live after each request; the
  // reference cast throws std::bad_cast if the server holds another kind of store.
  const auto& sessions = dynamic_cast<const MemorySessionStore&>(server_->service().sessions());
  // The HEAD probe was answered 200 yet stored nothing.
  EXPECT_EQ(sessions.size(), 0U);
  const std::string sid = new_session();
  EXPECT_EQ(sessions.size(), 1U);
  // The stored session is accepted by the next endpoint.
  EXPECT_NE(query("/get_select_games.php?sid=" + sid), "False");
}

TEST_F(ServerFixture, LogShowsEachRequestButNoSessionId) {
  start();
  const std::string sid = new_session();
  query("/get_select_games.php?sid=" + sid);
  query("/get_necessary_files.php?sid=" + sid + "&game=velmora");
  query("/download.php?SID=" + sid);  // a stray spelling is kept secret too
  // %0A would be a newline if decoded; the checks below show it stays encoded in the log, so no
  // second line can be forged.
  query("/get_select_games.php?sid=" + sid + "&note=%0Aforged%20line");
  // Stopping first means all five request lines are expected to be in the log when it is read.
  server_->stop();

  const std::string text = log();
  EXPECT_THAT(text, Not(HasSubstr(sid)));
  // Not even half the id appears, so the tag is not a prefix of it.
  EXPECT_THAT(text, Not(HasSubstr(sid.substr(0, 16))));
  EXPECT_THAT(text, Not(HasSubstr("\nforged")));
  // In the logged query, sid comes after the other parameter although the request put it first;
  // the files line below shows the same for game.
  EXPECT_THAT(text, HasSubstr("?note=%0Aforged%20line&sid="));
  // The same bracketed 8-hex-digit tag stands in for this session's id under either spelling of
  // the parameter.
  const std::string tag = sid_tag(sid);
  EXPECT_THAT(tag, MatchesRegex("\\[[0-9a-f]{8}\\]"));
  // After the timestamp come the client address, method, target with ids masked, and status.
  EXPECT_THAT(text, HasSubstr(" 127.0.0.1 GET /get_sid.php?game=velmora&lang=ja 200\n"));
  EXPECT_THAT(text, HasSubstr(" GET /get_select_games.php?sid=" + tag + " 200\n"));
  EXPECT_THAT(text, HasSubstr(" GET /get_necessary_files.php?game=velmora&sid=" + tag + " 200\n"));
  EXPECT_THAT(text, HasSubstr(" GET /download.php?SID=" + tag + " 200\n"));
  // Each line starts with its UTC time.
  const std::string first_line = text.substr(0, text.find('\n'));
  EXPECT_THAT(first_line,
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z .*"));
  // One line per request: the session, two game lists, the file list and the page.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST_F(ServerFixture, DownloadPageNamesTheGameAskedForAndEscapesNames) {
  start();
  httplib::Client client("127.0.0.1", server_->base_port());
  // An English session, to contrast with the Japanese page at the end.
  const std::string sid = query("/get_sid.php?game=velmora&lang=en");

  // Before any game was asked for, the page lists them all.
  auto page = client.Get("/download.php?sid=" + sid);
  ASSERT_TRUE(page);
  // The page is HTML, unlike the text answers.
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_THAT(page->body, HasSubstr("<html lang=\"en\">"));
  // The address has its padding trimmed and "&" escaped inside the attribute; a game without an
  // address is listed without a link.
  EXPECT_THAT(page->body, HasSubstr("<li><a href=\"https://dl.example/get?game=velmora&amp;v=1.2\">"
                                    "Velmora Chronicles</a></li>"));
  EXPECT_THAT(page->body, HasSubstr("<li>ヴェルモラ外伝 Side Story</li>"));
  EXPECT_THAT(page->body, HasSubstr("<li>Ashgrove &lt;Tactics&gt; &amp; &quot;Tales&quot;</li>"));
  EXPECT_THAT(page->body, Not(HasSubstr("<Tactics>")));

  // Asking for a game's files records it for the session, and the page then shows that game alone.
  query("/get_necessary_files.php?sid=" + sid + "&game=ashgrove");
  page = client.Get("/download.php?sid=" + sid);
  ASSERT_TRUE(page);
  EXPECT_THAT(
      page->body,
      HasSubstr("<title>Update for Ashgrove &lt;Tactics&gt; &amp; &quot;Tales&quot;</title>"));
  EXPECT_THAT(page->body, Not(HasSubstr("Velmora")));
  // Ashgrove has no download address: no link at all.
  EXPECT_THAT(page->body, Not(HasSubstr("<a ")));

  // A Japanese session gets the Japanese page.
  const std::string ja = new_session();
  query("/get_necessary_files.php?sid=" + ja + "&game=velmora");
  page = client.Get("/download.php?sid=" + ja);
  ASSERT_TRUE(page);
  EXPECT_THAT(page->body, HasSubstr("<html lang=\"ja\">"));
  // Title and link text follow the session's language.
  EXPECT_THAT(page->body, HasSubstr("<title>「Velmora Chronicles」のアップデート</title>"));
  EXPECT_THAT(page->body, HasSubstr("<p><a href=\"https://dl.example/get?game=velmora&amp;v=1.2\">"
                                    "ダウンロード</a></p>"));
}

TEST_F(ServerFixture, ServesTheBaseOverHttpsWithTheGivenCertificate) {
  const auto& certs = updater::testing::test_certs();
  // Without plain_base, the base listener speaks TLS with this certificate and key.
  ServerOptions options;
  options.cert_file = certs.localhost.cert;
  options.key_file = certs.localhost.key;
  start(options);
  // With no base_host set, the base URL names localhost, which the test certificate is for.
  EXPECT_EQ(server_->base_url(), "https://localhost:" + std::to_string(server_->base_port()));

  // The bootstrap stays plain HTTP and hands out the https URL.
  httplib::Client bootstrap("127.0.0.1", server_->bootstrap_port());
  const auto base = bootstrap.Get("/download_update/get_sslurl.php");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->body, std::string(kBom) + server_->base_url());

  httplib::SSLClient client("localhost", server_->base_port());
  // Only the test CA is trusted and verification is on, so the request fails unless the chain and
  // the name localhost check out.
  client.set_ca_cert_path(certs.ca_file.string().c_str());
  client.enable_server_certificate_verification(true);
  const auto sid = client.Get("/get_sid.php?game=velmora&lang=ja");
  ASSERT_TRUE(sid) << httplib::to_string(sid.error());
  EXPECT_EQ(sid->status, 200);
  EXPECT_THAT(sid->body.substr(kBom.size()), MatchesRegex("[0-9a-f]{32}"));

  // Plain HTTP on the TLS port gets no answer.
  httplib::Client plain("127.0.0.1", server_->base_port());
  const auto refused = plain.Get("/get_sid.php?game=velmora&lang=ja");
  // Either no answer or a non-200 status passes; the test does not pin down which.
  EXPECT_TRUE(!refused || refused->status != 200);
}

// A TLS client that checks the certificate during the handshake, as the
// updater's does, and so ends it with an alert when it does not trust it.
bool handshake_with(int port, const std::filesystem::path& trusted_ca) {
  // Peer verification makes SSL_connect fail inside the handshake when the chain does not lead to
  // trusted_ca, which is what sends the alert the server logs.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_load_verify_locations(ctx, trusted_ca.c_str(), nullptr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is narrowed to 16 bits and put in network byte order.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // Sends localhost as SNI, the name the server's certificate carries.
    SSL_set_tlsext_host_name(ssl, "localhost");
    // 1 is OpenSSL's success value; anything else counts as a failed handshake.
    ok = SSL_connect(ssl) == 1;
    // The connection ends without a TLS shutdown; only whether the handshake finished matters
    // here.
    SSL_free(ssl);
  }
  ::close(fd);
  // Returns true only for a handshake that finished.
  SSL_CTX_free(ctx);
  return ok;
}

TEST_F(ServerFixture, LogsFailedHandshakesAndACertificateForAnotherHost) {
  const auto& certs = updater::testing::test_certs();
  ServerOptions options;
  options.cert_file = certs.localhost.cert;
  options.key_file = certs.localhost.key;
  start(options);
  // With the default base host, the localhost certificate draws no warning at startup.
  EXPECT_THAT(log(), Not(HasSubstr("warning")));

  // Here the client rejects the server, so the server's line names the client's alert.
  EXPECT_FALSE(handshake_with(server_->base_port(), certs.untrusted_ca_file));
  (void)log_with_lines(1);
  // Plain HTTP on the TLS port is no handshake either.
  httplib::Client plain("127.0.0.1", server_->base_port());
  (void)plain.Get("/get_sid.php?game=velmora&lang=ja");
  // Both failures, in order, and nothing else.
  const std::string text = log_with_lines(2);
  // Only the first reason is pinned; the second may be any lowercase words.
  EXPECT_THAT(text, MatchesRegex(
                        "[0-9T:.Z-]+ 127\\.0\\.0\\.1 TLS handshake failed: tlsv1 alert unknown ca\n"
                        "[0-9T:.Z-]+ 127\\.0\\.0\\.1 TLS handshake failed: [a-z ]+\n"));

  // A client that trusts the certificate leaves no such line.
  ASSERT_TRUE(handshake_with(server_->base_port(), certs.ca_file));
  // A missing line cannot be waited for, so a fixed pause gives the server time to log anything it
  // would.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log(), text);

  // Destroying the server first means no thread writes log_ while it is cleared without the lock.
  server_.reset();
  log_.clear();
  // A host the localhost certificate does not name makes startup log a warning rather than fail.
  options.base_host = "update.example";
  start(options);
  EXPECT_THAT(log(), HasSubstr("warning: the certificate " + certs.localhost.cert.string() +
                               " does not name the base host update.example"));
}

// Each bad setup must throw ServerError from the constructor, before start is ever called, with a
// message naming the fault.
TEST(UpdateServerSetup, ReportsListenersItCannotSetUp) {
  TempDir dir;
  write_catalog(dir);
  const auto& certs = updater::testing::test_certs();

  ServerOptions plain;
  plain.plain_base = true;
  // Only constructed, never started, yet its bootstrap port is already taken, so a second server
  // asking for that port must fail.
  UpdateServer first(load_catalog(dir.path()), plain);

  const struct {
    const char* why;
    ServerOptions options;
    std::string message;
  } cases[] = {
      {"port in use",
       [&] {
         auto o = plain;
         o.bootstrap_port = first.bootstrap_port();
         return o;
       }(),
       "cannot listen on 127.0.0.1:" + std::to_string(first.bootstrap_port())},
      {"no certificate", ServerOptions{}, "needs a certificate and a key"},
      {"missing certificate",
       [&] {
         ServerOptions o;
         o.cert_file = dir.path() / "none.pem";
         o.key_file = certs.localhost.key;
         return o;
       }(),
       "cannot use the certificate " + (dir.path() / "none.pem").string()},
      {"key of another certificate",
       [&] {
         ServerOptions o;
         o.cert_file = certs.localhost.cert;
         o.key_file = certs.wrong_host.key;
         return o;
       }(),
       "cannot use the private key " + certs.wrong_host.key.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      // The catalog loads fine here, so any throw comes from the options.
      UpdateServer server(load_catalog(dir.path()), c.options);
      ADD_FAILURE() << "set up without an error";
    } catch (const ServerError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
}

TEST(SessionIds, AreLongRandomAndDistinct) {
  std::set<std::string> ids;
  std::set<char> first_digits;
  for (int i = 0; i < 500; ++i) {
    // Each id is checked for shape; the set then shows all 500 differ.
    const std::string id = random_session_id();
    ASSERT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
    ids.insert(id);
    first_digits.insert(id[0]);
  }
  EXPECT_EQ(ids.size(), 500U);
  // 500 draws leave a hex digit unused with a chance far below one in a million.
  EXPECT_EQ(first_digits.size(), 16U);
}

TEST(SessionIds, OnlyTheNewestSessionsAreKept) {
  // Room for two sessions, so issuing a third drops the oldest.
  MemorySessionStore store(2);
  const std::string first = store.issue("ja");
  const std::string second = store.issue("ja");
  const std::string third = store.issue("en");
  EXPECT_EQ(store.size(), 2U);
  // The evicted id is unknown to both find and set_last_game.
  EXPECT_FALSE(store.find(first));
  EXPECT_FALSE(store.set_last_game(first, "velmora"));
  ASSERT_TRUE(store.find(second));
  // set_last_game succeeds for a kept id, and find then shows both the issue language and the
  // game.
  ASSERT_TRUE(store.set_last_game(third, "velmora"));
  EXPECT_EQ(store.find(third)->lang, "en");
  EXPECT_EQ(store.find(third)->last_game, "velmora");
}

TEST(Catalog, ReadsWhatAPublisherWritesByHand) {
  TempDir dir;
  // The mark, the comment line, the blank line and CRLF endings are skipped. Spaces around fields
  // are trimmed and a run of tabs counts as one separator. Inner double spaces and a "#" inside a
  // name are kept.
  dir.write_file("games.txt",
                 "\xEF\xBB\xBF# id, then the name\r\n"
                 "\r\n"
                 "  one  |  First Game \r\n"
                 "two\t\tSecond  Game#2\r\n"
                 "three\tThird\t\thttps://dl.example/3.zip\r\n");
  // Version files may be written in any order; games keep games.txt order.
  dir.write_file("three.txt", "none\n");
  // The comment and blank line are dropped, entries are trimmed around commas, and backslashes in
  // paths are kept as written.
  dir.write_file("one.txt", "# newest first\n  a.exe , data\\b.pak\n\n a.exe,data/old.pak \n");
  // A trimmed "none" followed by a comment still means no update.
  dir.write_file("two.txt", "  none  \n# nothing to offer\n");
  const Catalog catalog = load_catalog(dir.path());
  ASSERT_EQ(catalog.games.size(), 3U);
  EXPECT_EQ(game_list_answer(catalog), "one,First Game|two,Second  Game#2|three,Third");
  // A game without a third field has an empty address.
  EXPECT_EQ(catalog.games[1].download_url, "");
  EXPECT_EQ(catalog.games[2].download_url, "https://dl.example/3.zip");
  EXPECT_EQ(necessary_files_answer(catalog.games[0]), "a.exe,data\\b.pak|a.exe,data/old.pak");
  EXPECT_EQ(necessary_files_answer(catalog.games[1]), "none");
  // find returns a pointer into games, or nullptr for an unknown id.
  EXPECT_EQ(catalog.find("two"), &catalog.games[1]);
  EXPECT_EQ(catalog.find("four"), nullptr);
}

TEST(Catalog, DemoCatalogGivesEveryOutcome) {
  // UPDATER_DEMO_CATALOG is a path supplied by the build; the checks require the shipped demo to
  // offer a game with versions, one without, and https addresses.
  const Catalog catalog = load_catalog(UPDATER_DEMO_CATALOG);
  ASSERT_GE(catalog.games.size(), 2U);
  EXPECT_EQ(catalog.games[0].id, "velmora");
  EXPECT_EQ(catalog.games[0].name, "Velmora Chronicles");
  EXPECT_EQ(catalog.games[0].versions.size(), 3U);
  EXPECT_TRUE(std::any_of(catalog.games.begin(), catalog.games.end(),
                          [](const Game& game) { return game.versions.empty(); }));
  for (const Game& game : catalog.games) {
    EXPECT_TRUE(game.download_url.starts_with("https://")) << game.id;
  }
}

// One bad catalog and the text its load error must contain.
struct CatalogErrorCase {
  const char* why;
  std::string games;  // games.txt, or absent when empty
  // Version files written beside games.txt, as name and contents.
  std::vector<std::pair<std::string, std::string>> files;
  std::string message;  // after the folder: the file, the line and the fault
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CatalogErrorCase& c, std::ostream* out) { *out << c.why; }

// Parameterised over the cases instantiated below.
class CatalogErrors : public ::testing::TestWithParam<CatalogErrorCase> {};

TEST_P(CatalogErrors, NameTheFileTheLineAndTheFault) {
  const CatalogErrorCase& c = GetParam();
  TempDir dir;
  // An empty games string leaves games.txt unwritten, which is how the missing-file case is built.
  if (!c.games.empty()) dir.write_file("games.txt", c.games);
  for (const auto& [name, contents] : c.files) dir.write_file(name, contents);
  try {
    load_catalog(dir.path());
    // FAIL ends the test, so reaching it means no error was thrown.
    FAIL() << "loaded without an error";
  } catch (const CatalogError& error) {
    // The folder path must appear alongside the case's own text.
    EXPECT_THAT(error.what(), HasSubstr(dir.path().string()));
    EXPECT_THAT(error.what(), HasSubstr(c.message));
  }
}

// A valid g.txt for cases aimed at games.txt, so they fail on their own fault and not on a missing
// version file.
const std::pair<std::string, std::string> kGoodVersions{"g.txt", "a.exe\n"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogErrors,
    ::testing::Values(
        CatalogErrorCase{"no games file", "", {}, " has no games.txt"},
        CatalogErrorCase{"no game listed", "# only a comment\n\n", {}, "games.txt: lists no game"},
        CatalogErrorCase{"no separator",
                         "g|Game\nlonely\n",
                         {kGoodVersions},
                         "games.txt:2: expected a game id, a tab or \"|\", and the display name"},
        CatalogErrorCase{"blank in id",
                         "my game|Game\n",
                         {},
                         "games.txt:1: game id \"my game\" must be ASCII letters, digits, \".\", "
                         "\"-\" or \"_\""},
        CatalogErrorCase{
            "query character in id",
            "g&x=1|Game\n",
            {},
            "games.txt:1: game id \"g&x=1\" must be ASCII letters, digits, \".\", \"-\" or \"_\""},
        CatalogErrorCase{
            "empty id",
            "|Game\n",
            {},
            "games.txt:1: game id \"\" must be ASCII letters, digits, \".\", \"-\" or \"_\""},
        CatalogErrorCase{"id named like the games file",
                         "games|Game\n",
                         {},
                         "games.txt:1: game id \"games\" would share its file with games.txt"},
        CatalogErrorCase{"comma in name",
                         "g|Game, the\n",
                         {kGoodVersions},
                         "games.txt:1: display name of \"g\" contains \",\""},
        CatalogErrorCase{
            "download address without scheme",
            "g|Game|Two\n",
            {kGoodVersions},
            "games.txt:1: download address of \"g\" must begin with https:// or http://"},
        CatalogErrorCase{"empty download address",
                         "g|Game|  \n",
                         {kGoodVersions},
                         "games.txt:1: download address of \"g\" is empty"},
        CatalogErrorCase{"blank in download address",
                         "g|Game|https://h/my game.zip\n",
                         {kGoodVersions},
                         "games.txt:1: download address of \"g\" contains a space (write %20)"},
        CatalogErrorCase{"name in quotes",
                         "g|\"Game\"\n",
                         {kGoodVersions},
                         "games.txt:1: display name of \"g\" begins with a double quote"},
        CatalogErrorCase{"control character in name",
                         "g|Ga\x01me\n",
                         {kGoodVersions},
                         "games.txt:1: display name of \"g\" contains a control character"},
        CatalogErrorCase{"C1 control in name",
                         "g|Ga\xC2\x85me\n",
                         {kGoodVersions},
                         "games.txt:1: display name of \"g\" contains a control character"},
        CatalogErrorCase{"name not UTF-8",
                         "g|Ga\x83me\n",
                         {kGoodVersions},
                         "games.txt:1: display name of \"g\" is not valid UTF-8"},
        CatalogErrorCase{
            "empty name", "g|  \n", {kGoodVersions}, "games.txt:1: display name of \"g\" is empty"},
        CatalogErrorCase{"id twice",
                         "g|Game\ng|Again\n",
                         {kGoodVersions},
                         "games.txt:2: game id \"g\" is listed twice"},
        CatalogErrorCase{"no version file",
                         "g|Game\nh|Other\n",
                         {kGoodVersions},
                         "games.txt:2: game \"h\" has no version file "},
        CatalogErrorCase{"no version listed",
                         "g|Game\n",
                         {{"g.txt", "# later\n"}},
                         "g.txt: lists no version (write \"none\" for no update)"},
        CatalogErrorCase{"none beside a version",
                         "g|Game\n",
                         {{"g.txt", "a.exe\nnone\n"}},
                         "g.txt:2: \"none\" must be the only line of the file"},
        CatalogErrorCase{"blank in file name",
                         "g|Game\n",
                         {{"g.txt", "a.exe\nmy game.exe\n"}},
                         "g.txt:2: file name \"my game.exe\" contains a space"},
        CatalogErrorCase{"bar in file name",
                         "g|Game\n",
                         {{"g.txt", "a.exe|b.exe\n"}},
                         "g.txt:1: file name \"a.exe|b.exe\" contains \"|\""},
        CatalogErrorCase{"file name in quotes",
                         "g|Game\n",
                         {{"g.txt", "a.exe,\"b.exe\"\n"}},
                         "g.txt:1: file name \"\"b.exe\"\" begins with a double quote"},
        CatalogErrorCase{
            "empty file name", "g|Game\n", {{"g.txt", "a.exe,\n"}}, "g.txt:1: empty file name"},
        CatalogErrorCase{"file name not UTF-8",
                         "g|Game\n",
                         {{"g.txt", "\x83\x51.exe\n"}},
                         "g.txt:1: file name \"\x83\x51.exe\" is not valid UTF-8"}));

}  // namespace
}  // namespace updater::server
