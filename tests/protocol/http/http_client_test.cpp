#include "protocol/http/http_client.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "protocol/http/byte_sink.h"
#include "protocol/http/http_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/script_server.h"
#include "tests/support/string_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::http_head_response;
using testing::http_response;
using testing::Reply;
using testing::ScopedEnv;
using testing::ScriptServer;
using testing::ServerCert;
using testing::StringSink;

// Short limits so that failures show quickly; no test waits for them unless it
// is about them.
constexpr HttpTimeouts kTestTimeouts{2000ms, 2000ms};

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class FailingSink : public StringSink {
 public:
  void write(std::string_view) override { throw std::runtime_error("disk full"); }
};

template <typename Call>
std::optional<HttpError> failure_of(Call&& call) {
  try {
    call();
  } catch (const HttpError& error) {
    return error;
  }
  ADD_FAILURE() << "no HttpError was raised";
  return std::nullopt;
}

template <typename Call>
std::string error_of(Call&& call) {
  const std::optional<HttpError> error = failure_of(std::forward<Call>(call));
  return error ? error->what() : std::string();
}

// What a call received, whether it returned or raised HttpError.
template <typename Call>
HttpReply reply_of(Call&& call) {
  try {
    return call();
  } catch (const HttpError& error) {
    return error.reply();
  }
}

template <typename Call>
int status_of(Call&& call) {
  try {
    call();
  } catch (const HttpStatusError& error) {
    return error.status_code();
  } catch (const HttpError& error) {
    ADD_FAILURE() << "transport error instead of a status error: " << error.what();
    return 0;
  }
  ADD_FAILURE() << "no HttpStatusError was raised";
  return 0;
}

class HttpClientTest : public ::testing::Test {
 protected:
  std::u16string url(const std::string& path) const { return wide(server.url(path)); }

  ScriptServer server;
  HttpClient client{kTestTimeouts};
};

TEST_F(HttpClientTest, SendsExactlyHostAcceptUserAgentInThatOrder) {
  // Neither a proxy from the environment nor credentials in the URL may
  // change what goes on the wire.
  ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  server.reply(http_head_response(200, "body"));
  server.reply(http_response(200, "body"));
  client.head(url("/download_update/get_sslurl.php"));
  StringSink sink;
  client.get(wide("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/q.php?a=1"),
             sink);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string rest =
      "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, "HEAD /download_update/get_sslurl.php HTTP/1.1\r\n" + host + rest);
  EXPECT_EQ(requests[1].raw, "GET /q.php?a=1 HTTP/1.1\r\n" + host + rest);
  EXPECT_EQ(sink.bytes, "body");
}

TEST_F(HttpClientTest, GetWritesTheBodyFromTheSinksPositionAndDecodesChunks) {
  server.reply(http_response(200, "hello"));
  server.reply(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  StringSink sink("old");
  client.get(url("/one"), sink);
  EXPECT_EQ(sink.bytes, "oldhello");
  EXPECT_EQ(client.get(url("/two"), sink).status, 200);
  EXPECT_EQ(sink.bytes, "oldhelloabcde");
}

TEST_F(HttpClientTest, ErrorStatusCarriesItsCodeAndWritesNothing) {
  struct Case {
    int code;
  };
  for (const Case c : {Case{404}, Case{500}, Case{401}, Case{407}, Case{403}}) {
    SCOPED_TRACE(c.code);
    server.reply(http_response(c.code, "error page"));
    StringSink sink("kept");
    EXPECT_EQ(status_of([&] { client.get(url("/x"), sink); }), c.code);
    EXPECT_EQ(sink.bytes, "kept");
    server.reply(http_response(c.code, "error page"));
    EXPECT_EQ(reply_of([&] { return client.get(url("/x"), sink); }).status, c.code);
  }
  server.reply(http_head_response(404));
  const std::string message = error_of([&] { client.head(url("/missing.php")); });
  EXPECT_THAT(message, HasSubstr("404 Not Found"));
  EXPECT_THAT(message, HasSubstr("/missing.php"));
}

TEST_F(HttpClientTest, EachCallsReplySaysWhatThatCallReceived) {
  std::string refused_url;
  {
    ScriptServer gone;
    refused_url = gone.url("/x");
  }  // nothing listens on that port any more
  const std::optional<HttpError> refused = failure_of([&] { client.head(wide(refused_url)); });
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->what(), HasSubstr("cannot connect"));
  EXPECT_EQ(refused->reply().status, std::nullopt);
  EXPECT_EQ(refused->reply().final_url, wide(refused_url));

  server.reply(http_head_response(200, {}, {"Location: /somewhere"}));
  const HttpReply ok = client.head(url("/ok"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.location, u"/somewhere");
  EXPECT_FALSE(ok.location_refused);
  EXPECT_EQ(ok.final_url, url("/ok"));
  client.disconnect();
  // The client keeps nothing of it: the next call's reply is its own.
  const HttpReply again = reply_of([&] { return client.head(wide(refused_url)); });
  EXPECT_EQ(again.status, std::nullopt);
  EXPECT_EQ(again.location, u"");
  // A URL that is refused before any request goes out has no final URL.
  EXPECT_EQ(reply_of([&] { return client.head(u"ftp://127.0.0.1/x"); }).final_url, u"");
}

TEST_F(HttpClientTest, UnsafeBytesInTheTargetArePercentEncodedOnTheWire) {
  server.reply(http_head_response(200));
  client.head(url("/get_necessary_files.php?sid=a b&game=g#1&n=") + u"\u3042\"%zz");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target(),
            "/get_necessary_files.php?sid=a%20b&game=g%231&n=%E3%81%82%22%25zz");
}

TEST_F(HttpClientTest, TheMendNeverMovesTheHost) {
  // `server` is the host each URL names; `other` the host that the text after
  // a "#" or "?" would name if it were read as part of the authority.
  ScriptServer other;
  const std::string named = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string elsewhere = "127.0.0.1:" + std::to_string(other.port());
  struct Case {
    std::string url;
    std::string target;
  };
  const Case cases[] = {
      {named + "#@" + elsewhere + "/", "/%23@" + elsewhere + "/"},
      {named + "?@" + elsewhere + "/", "/?@" + elsewhere + "/"},
      // A base URL with the queries' path appended.
      {named + "#@" + elsewhere + "/get_sid.php?game=g",
       "/%23@" + elsewhere + "/get_sid.php?game=g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    server.reply(http_head_response(200));
    EXPECT_NO_THROW(client.head(wide(c.url)));
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().target(), c.target);
    EXPECT_EQ(server.requests().back().header("Host"),
              "127.0.0.1:" + std::to_string(server.port()));
  }
  // The same for a Location, and for one whose scheme is too long for curl:
  // it is a relative path, and its bytes are encoded.
  const std::string long_scheme(41, 'a');
  server.reply(http_head_response(302, {}, {"Location: " + named + "#@" + elsewhere + "/next"}));
  server.reply(http_head_response(302, {}, {"Location: " + long_scheme + "://x`{}|^\"<>\\%"}));
  server.reply(http_head_response(200));
  client.set_follow_redirects(true);
  client.head(wide(named + "/dir/start"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[4].target(), "/%23@" + elsewhere + "/next");
  EXPECT_EQ(requests[5].target(),
            "/%23@" + elsewhere + "/" + long_scheme + "://x%60%7B%7D%7C%5E%22%3C%3E%5C%25");
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpClientTest, AUrlWithoutAHostGoesNowhere) {
  // What follows an empty authority is no host: neither as a URL nor as a
  // Location may it send a request to `other`.
  ScriptServer other;
  const std::string elsewhere = "127.0.0.1:" + std::to_string(other.port());
  for (const std::string& url : {"http://#@" + elsewhere + "/x", "http:/#@" + elsewhere + "/x",
                                 "http://?@" + elsewhere + "/x"}) {
    SCOPED_TRACE(url);
    try {
      client.head(wide(url));
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), HttpFailure::kBadUrl);
      EXPECT_THAT(error.what(), HasSubstr("No host part"));
    }
  }
  client.set_follow_redirects(true);
  for (const std::string& location : {"http://#@" + elsewhere + "/x", "//#@" + elsewhere + "/x"}) {
    SCOPED_TRACE(location);
    server.reply(http_head_response(302, {}, {"Location: " + location}));
    const std::optional<HttpError> error = failure_of([&] { client.head(url("/start")); });
    ASSERT_TRUE(error);
    EXPECT_THAT(error->what(), HasSubstr("No host part"));
    EXPECT_TRUE(error->reply().location_refused);
    EXPECT_EQ(error->reply().status, 302);
    EXPECT_EQ(error->reply().final_url, url("/start"));
  }
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreRequested) {
  testing::TempDir dir;
  const auto secret = dir.write_file("secret.txt", "local data");
  StringSink sink;
  EXPECT_THAT(error_of([&] { client.get(wide("file://" + secret.string()), sink); }),
              HasSubstr("only http and https"));
  EXPECT_EQ(sink.bytes, "");
  EXPECT_THROW(client.head(u"ftp://127.0.0.1/x"), HttpError);
  EXPECT_THROW(client.head(u"no scheme at all"), HttpError);

  server.reply(http_response(302, "", {"Location: file://" + secret.string()}));
  client.set_follow_redirects(true);
  const std::optional<HttpError> error = failure_of([&] { client.get(url("/redirect"), sink); });
  ASSERT_TRUE(error);
  EXPECT_THAT(error->what(), HasSubstr("only http and https"));
  EXPECT_EQ(sink.bytes, "");
  EXPECT_EQ(error->reply().status, 302);
  EXPECT_TRUE(error->reply().location_refused);
}

TEST_F(HttpClientTest, ErrorMessagesLeaveOutUserNameAndPassword) {
  // The messages reach the user's screen; the rest of the URL stays in them.
  const std::string port = std::to_string(server.port());
  const std::string closed = [] {
    ScriptServer gone;
    return std::to_string(gone.port());
  }();
  const std::string login = "bob:secretpw@";
  struct Case {
    const char* name;
    std::string url;
    std::string reply;  // empty: nothing is asked of the server
    const char* shown;  // what the message must hold instead
  };
  const Case cases[] = {
      {"connection refused", "http://" + login + "127.0.0.1:" + closed + "/get_sid.php?lang=ja", "",
       "(http://127.0.0.1:"},
      {"error status", "http://" + login + "127.0.0.1:" + port + "/get_sid.php?lang=ja",
       http_head_response(404), "http://127.0.0.1:"},
      {"other protocol", "ftp://" + login + "127.0.0.1/get_sid.php?lang=ja", "",
       "ftp://127.0.0.1/get_sid.php?lang=ja"},
      {"malformed", "http://" + login + "127.0.0.1:99999/get_sid.php?lang=ja", "",
       "http://127.0.0.1:99999/get_sid.php?lang=ja"},
      {"redirect target refused", "http://" + login + "127.0.0.1:" + port + "/get_sid.php?lang=ja",
       http_head_response(302, {},
                          {"Location: http://" + login + "127.0.0.1:" + closed + "/t?x=1"}),
       "/t?x=1"},
      {"malformed redirect", "http://" + login + "127.0.0.1:" + port + "/get_sid.php?lang=ja",
       http_head_response(302, {}, {"Location: http://" + login + "127.0.0.1:99999/t?x=1"}),
       "\"http://127.0.0.1:99999/t?x=1\""},
  };
  client.set_follow_redirects(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.reply.empty()) server.reply(c.reply);
    const std::string message = error_of([&] { client.head(wide(c.url)); });
    EXPECT_THAT(message, ::testing::Not(HasSubstr("secretpw")));
    EXPECT_THAT(message, ::testing::Not(HasSubstr("bob")));
    EXPECT_THAT(message, HasSubstr(c.shown));
    if (c.reply.empty() || c.reply.find("Location") == std::string::npos) {
      EXPECT_THAT(message, HasSubstr("/get_sid.php?lang=ja"));
    }
  }
}

TEST_F(HttpClientTest, HeadAndGetShareOneConnectionUntilDisconnect) {
  server.reply(http_head_response(200, "x"));
  server.reply(http_response(200, "x"));
  client.head(url("/a"));
  StringSink sink;
  client.get(url("/a"), sink);
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_FALSE(server.wait_closed(0, 100ms));

  client.disconnect();
  EXPECT_TRUE(server.wait_closed(0));
  client.disconnect();  // nothing open: does nothing

  server.reply(http_head_response(200));
  client.head(url("/b"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, 0u);
  EXPECT_EQ(requests[1].connection, 0u);
  EXPECT_EQ(requests[2].connection, 1u);
}

TEST_F(HttpClientTest, ServerClosingAKeptConnectionIsNoError) {
  server.reply(Reply(http_head_response(200)).then_close());
  server.reply(http_head_response(200));
  client.head(url("/a"));
  ASSERT_TRUE(server.wait_closed(0));
  client.head(url("/a"));
  EXPECT_EQ(server.requests().back().connection, 1u);
}

TEST_F(HttpClientTest, AKeptConnectionEndingBeforeAStatusLineFailsThatRequestWithoutAResend) {
  // curl would send the request once more on a new connection and take the
  // second answer; the request goes on the wire once and fails.
  for (const bool second_is_head : {false, true}) {
    SCOPED_TRACE(second_is_head ? "HEAD after HEAD" : "GET after HEAD");
    ScriptServer local;
    local.reply(http_head_response(200, "x"));
    local.reply(Reply().then_close());
    local.reply(http_response(200, "second answer"));
    HttpClient fresh(kTestTimeouts);
    fresh.head(wide(local.url("/a")));
    StringSink sink;
    const std::optional<HttpError> error = failure_of([&] {
      if (second_is_head) {
        fresh.head(wide(local.url("/a")));
      } else {
        fresh.get(wide(local.url("/a")), sink);
      }
    });
    const std::string message = error ? error->what() : "";
    EXPECT_THAT(message, HasSubstr("closed the connection before sending a status line"));
    // The same event as a connection that ends before any answer arrives.
    if (error) {
      EXPECT_EQ(error->kind(), HttpFailure::kConnectionClosed);
      EXPECT_EQ(error->cause(), "connection closed before a status line");
      EXPECT_EQ(error->reply().status, std::nullopt);
    }
    EXPECT_EQ(sink.bytes, "");
    EXPECT_EQ(local.requests().size(), 2u);
    EXPECT_EQ(local.pending_replies(), 1u);
  }
}

// --- Cookies -----------------------------------------------------------------

TEST_F(HttpClientTest, StoredCookiesAreSentLastAndSurviveDisconnect) {
  server.reply(http_head_response(200, {}, {"Set-Cookie: sid=abc", "Set-Cookie: lang=ja; Path=/"}));
  server.reply(http_head_response(200));
  server.reply(http_head_response(200));
  client.head(url("/download_update/get_sslurl.php"));
  client.head(url("/download_update/get_sid.php"));
  client.disconnect();
  client.head(url("/download_update/get_sid.php"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    const auto lines = requests[i].header_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Cookie: sid=abc; lang=ja");
  }
  EXPECT_EQ(requests[2].connection, 1u);
}

TEST_F(HttpClientTest, CookieRulesApplyToWhatIsSent) {
  server.reply(
      http_head_response(200, {},
                         {"Set-Cookie: deep=1; Path=/a/b/c", "Set-Cookie: other=2; Path=/elsewhere",
                          "Set-Cookie: root=3; Path=/", "Set-Cookie: here=4",
                          "Set-Cookie: old=5; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT",
                          "Set-Cookie: foreign=6; Domain=example.com", "Set-Cookie: safe=7; Secure",
                          "Set-Cookie: brief=8; Path=/; Max-Age=3600"}));
  server.reply(http_head_response(
      200, {}, {"Set-Cookie: root=; Path=/; Max-Age=0", "Set-Cookie: brief=9; Path=/"}));
  server.reply(http_head_response(200));
  server.reply(http_head_response(200));
  client.head(url("/a/b/start.php"));
  client.head(url("/a/b/c/x.php"));
  client.head(url("/a/b/c/x.php"));
  client.head(url("/a/elsewhere.php"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Longest path first ("here" has the default path /a/b/), then oldest first;
  // a Secure cookie stays off plain http.
  EXPECT_EQ(requests[1].header("Cookie"), "deep=1; here=4; root=3; brief=8");
  // root deleted by Max-Age=0, brief replaced in its place.
  EXPECT_EQ(requests[2].header("Cookie"), "deep=1; here=4; brief=9");
  EXPECT_EQ(requests[3].header("Cookie"), "brief=9");
}

TEST_F(HttpClientTest, CookiesFromARedirectResponseGoWithTheNextHop) {
  server.reply(http_head_response(302, {}, {"Location: /next", "Set-Cookie: hop=1"}));
  server.reply(http_head_response(200));
  client.set_follow_redirects(true);
  client.head(url("/first"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Cookie"), "hop=1");
}

TEST_F(HttpClientTest, ARedirectChainFullOfCookiesCannotBlockLaterRequests) {
  // Each hop sets 60 cookies of almost 4 KB; unbounded, the Cookie header
  // would pass a megabyte within a few hops and every later request fail.
  const std::string value(3900, 'v');
  constexpr int kHops = 14;
  for (int hop = 0; hop < kHops; ++hop) {
    std::vector<std::string> headers{"Location: /h" + std::to_string(hop + 1)};
    for (int i = 0; i < 60; ++i) {
      headers.push_back("Set-Cookie: c" + std::to_string(hop) + "_" + std::to_string(i) + "=" +
                        value + "; Path=/");
    }
    server.reply(http_head_response(302, {}, headers));
  }
  server.reply(http_head_response(200));
  server.reply(http_head_response(200));
  client.set_follow_redirects(true);
  client.head(url("/h0"));
  client.head(url("/later"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), kHops + 2u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.target());
    EXPECT_LE(request.header("Cookie").value_or("").size(), 8190u);
  }
  // The jar holds the last hop's cookies (curl takes 50 of a response), and
  // of those the oldest two fit into one header.
  std::vector<std::string> names;
  const std::string sent = requests.back().header("Cookie").value_or("");
  for (std::size_t at = 0; at < sent.size();) {
    const std::size_t end = std::min(sent.find("; ", at), sent.size());
    names.push_back(sent.substr(at, sent.find('=', at) - at));
    at = end + 2;
  }
  EXPECT_THAT(names, ::testing::ElementsAre("c13_0", "c13_1"));
}

// --- Redirects ---------------------------------------------------------------

TEST_F(HttpClientTest, RedirectIsFollowedAndOnlyTheFinalBodyKept) {
  ScriptServer other;
  server.reply(http_response(302, "moved away", {"Location: sub/next.php?x=1"}));
  server.reply(http_response(301, "moved again", {"Location: " + other.url("/final")}));
  other.reply(http_response(200, "final body"));
  client.set_follow_redirects(true);
  StringSink sink("pre");
  const HttpReply reply = client.get(url("/dir/start.php"), sink);

  EXPECT_EQ(sink.bytes, "prefinal body");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.location, u"");
  EXPECT_EQ(reply.final_url, wide(other.url("/final")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].raw.substr(0, requests[1].raw.find("\r\n")),
            "GET /dir/sub/next.php?x=1 HTTP/1.1");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].method(), "GET");
}

TEST_F(HttpClientTest, MethodPerHopKeepsHeadExceptAfter303) {
  struct Case {
    int code;
    const char* second_method;
  };
  for (const Case c : {Case{301, "HEAD"}, Case{302, "HEAD"}, Case{303, "GET"}, Case{307, "HEAD"},
                       Case{308, "HEAD"}}) {
    SCOPED_TRACE(c.code);
    ScriptServer local;
    local.reply(http_head_response(c.code, {}, {"Location: /target"}));
    local.reply(std::string(c.second_method) == "GET" ? http_response(200, "ignored")
                                                      : http_head_response(200));
    HttpClient fresh(kTestTimeouts);
    fresh.set_follow_redirects(true);
    fresh.head(wide(local.url("/start")));
    const auto requests = local.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method(), "HEAD");
    EXPECT_EQ(requests[1].method(), c.second_method);
    EXPECT_EQ(requests[1].target(), "/target");
  }
}

TEST_F(HttpClientTest, FourteenRedirectsAreFollowedAndTheFifteenthEndsTheCall) {
  client.set_follow_redirects(true);
  auto queue_redirects = [&](int count) {
    for (int i = 0; i < count; ++i) {
      server.reply(http_response(302, "hop body", {"Location: /hop" + std::to_string(i + 1)}));
    }
  };
  queue_redirects(14);
  server.reply(http_response(200, "arrived"));
  StringSink followed;
  client.get(url("/hop0"), followed);
  EXPECT_EQ(followed.bytes, "arrived");
  EXPECT_EQ(server.requests().size(), 15u);

  queue_redirects(15);
  StringSink stopped("start");
  const HttpReply reply = client.get(url("/hop0"), stopped);  // no error
  EXPECT_EQ(stopped.bytes, "start");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.location, u"/hop15");
  EXPECT_EQ(reply.final_url, url("/hop14"));
  EXPECT_EQ(server.requests().size(), 30u);
  EXPECT_EQ(server.pending_replies(), 0u);
}

TEST_F(HttpClientTest, StatusesThatAreNeitherSuccessNorRedirectFail) {
  client.set_follow_redirects(true);
  struct Case {
    const char* name;
    std::string reply;
    int code;
  };
  const Case cases[] = {
      {"302 without Location", http_response(302, "no way on"), 302},
      {"302 with empty Location", http_response(302, "", {"Location: "}), 302},
      {"304", http_response(304), 304},
      {"103 interim", "HTTP/1.1 103 Early Hints\r\n\r\n" + http_response(200, "x"), 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer local;
    local.reply(c.reply);
    StringSink sink;
    EXPECT_EQ(status_of([&] { client.get(wide(local.url("/dir/page.php")), sink); }), c.code);
    local.reply(c.reply);
    const HttpReply reply =
        reply_of([&] { return client.get(wide(local.url("/dir/page.php")), sink); });
    EXPECT_EQ(reply.status, c.code);
    EXPECT_EQ(reply.location, u"");
    EXPECT_EQ(sink.bytes, "");
    EXPECT_EQ(local.requests().size(), 2u);
  }
}

TEST_F(HttpClientTest, RedirectsAreErrorsWhileFollowingIsOff) {
  server.reply(http_head_response(302, {}, {"Location: /next"}));
  EXPECT_EQ(status_of([&] { client.head(url("/a")); }), 302);
  server.reply(http_head_response(302, {}, {"Location: /next"}));
  EXPECT_EQ(reply_of([&] { return client.head(url("/a")); }).location, u"/next");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpClientTest, ContinueIsSkipped) {
  server.reply("HTTP/1.1 100 Continue\r\n\r\n" + http_response(200, "after continue"));
  StringSink sink;
  EXPECT_EQ(client.get(url("/x"), sink).status, 200);
  EXPECT_EQ(sink.bytes, "after continue");
}

bool curl_speaks_http2() {
  return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0;
}

TEST_F(HttpClientTest, StatusLinesAreReadAsCurlReadsThem) {
  // Only the first line of a header block is a status line, whatever a later
  // header looks like; its prefix is matched without regard to case and its
  // code read past extra spaces.
  struct Case {
    const char* name;
    std::string reply;
    int code;
    const char* body;  // nullptr when the call must fail with `code`
  };
  const Case cases[] = {
      {"header that looks like a status line",
       "HTTP/1.1 404 Not Found\r\nHTTP/1.1 200 OK:x\r\nContent-Length: 5\r\n\r\nerror", 404,
       nullptr},
      {"lower-case prefix", "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"two spaces before the code", "HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      // A libcurl that speaks HTTP/2 takes this version in any answer; one
      // without HTTP/2 (the Windows build's) calls it malformed.
      {"version without a dot", "HTTP/2 200 OK\r\nContent-Length: 2\r\n\r\nok",
       curl_speaks_http2() ? 200 : -1, curl_speaks_http2() ? "ok" : nullptr},
      {"after a continue block",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nHTTP/1.1 500 Bad: x\r\n"
       "Content-Length: 2\r\n\r\nok",
       200, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer local;
    local.reply(c.reply);
    HttpClient fresh(kTestTimeouts);
    StringSink sink;
    if (c.body != nullptr) {
      EXPECT_NO_THROW(fresh.get(wide(local.url("/x")), sink));
      EXPECT_EQ(sink.bytes, c.body);
    } else if (c.code < 0) {
      EXPECT_THAT(error_of([&] { fresh.get(wide(local.url("/x")), sink); }),
                  HasSubstr("malformed status line"));
      EXPECT_EQ(sink.bytes, "");
    } else {
      EXPECT_EQ(status_of([&] { fresh.get(wide(local.url("/x")), sink); }), c.code);
      EXPECT_EQ(sink.bytes, "");
    }
    if (c.code >= 0) {
      local.reply(c.reply);
      EXPECT_EQ(reply_of([&] { return fresh.get(wide(local.url("/x")), sink); }).status, c.code);
    }
  }
}

TEST_F(HttpClientTest, LocationIsMendedAndResolvedAgainstTheCurrentUrl) {
  server.reply(http_head_response(302, {}, {"Location: ../other page.php?id=a#b"}));
  server.reply(http_head_response(200));
  client.set_follow_redirects(true);
  client.head(url("/dir/sub/start.php"));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target(), "/dir/other%20page.php?id=a%23b");
}

TEST_F(HttpClientTest, FailureAtTheRedirectTargetKeepsThe302) {
  std::string refused;
  {
    ScriptServer gone;
    refused = gone.url("/target");
  }
  server.reply(http_head_response(302, {}, {"Location: " + refused}));
  client.set_follow_redirects(true);
  const std::optional<HttpError> error = failure_of([&] { client.head(url("/start")); });
  ASSERT_TRUE(error);
  EXPECT_THAT(error->what(), HasSubstr("cannot connect"));
  EXPECT_EQ(error->reply().status, 302);
  EXPECT_EQ(error->reply().location, wide(refused));
  EXPECT_FALSE(error->reply().location_refused);
  EXPECT_EQ(error->reply().final_url, wide(refused));
}

// --- Broken responses and time limits ------------------------------------------

TEST_F(HttpClientTest, BrokenResponsesAreTransportOrProtocolErrors) {
  struct Case {
    const char* name;
    Reply reply;
    bool status_error;
    std::optional<int> code_after;  // the reply's status: -1 for an unreadable line
    const char* message;
  };
  const Case cases[] = {
      {"closed before a status line", Reply().then_close(), false, std::nullopt,
       "before sending a status"},
      {"header block cut off", Reply("HTTP/1.1 200 OK\r\nContent-Le").then_close(), false, 200,
       "in the middle of the response headers"},
      {"status line only", Reply("HTTP/1.1 200 OK\r\n").then_close(), false, 200,
       "in the middle of the response headers"},
      {"body cut off", Reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").then_close(),
       false, 200, "failed"},
      {"no numeric code", Reply("HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n"), true, -1,
       "malformed status line"},
      {"short code", Reply("HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n"), true, -1,
       "malformed status line"},
      {"not HTTP at all", Reply("hello\r\n\r\n").then_close(), true, -1, "malformed status line"},
      // The code is read from the line itself, not from what curl made of it.
      {"version without a dot, no code", Reply("HTTP/201 OK\r\nContent-Length: 0\r\n\r\n"), true,
       -1, "malformed status line"},
      {"version without a dot, a redirect's digits",
       Reply("HTTP/2302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"), true, -1,
       "malformed status line"},
      {"four digits", Reply("HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"), true, -1,
       "malformed status line"},
      {"code run into the reason", Reply("HTTP/1.1 200OK\r\nContent-Length: 0\r\n\r\n"), true, -1,
       "malformed status line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer local;
    local.reply(c.reply);
    StringSink sink;
    HttpClient fresh(kTestTimeouts);
    fresh.set_follow_redirects(true);
    HttpReply reply;
    try {
      fresh.get(wide(local.url("/x")), sink);
      ADD_FAILURE() << "no error";
    } catch (const HttpStatusError& error) {
      EXPECT_TRUE(c.status_error) << error.what();
      EXPECT_EQ(error.status_code(), -1);
      EXPECT_THAT(error.what(), HasSubstr(c.message));
      reply = error.reply();
    } catch (const HttpError& error) {
      EXPECT_FALSE(c.status_error) << error.what();
      EXPECT_THAT(error.what(), HasSubstr(c.message));
      reply = error.reply();
    }
    EXPECT_EQ(reply.status, c.code_after);
    if (c.status_error) {
      EXPECT_EQ(reply.location, u"");
    }
    EXPECT_EQ(local.requests().size(), 1u);
  }
}

TEST(HttpClientTimeoutTest, NoDataForTheReadLimitEndsTheCall) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {
      {"silent after the headers",
       Reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").stall_for(5000ms)},
      {"silent before the status line", Reply().stall_for(5000ms)},
      {"silent inside the headers", Reply("HTTP/1.1 200 OK\r\n").stall_for(5000ms)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server;
    server.reply(c.reply);
    HttpClient client(HttpTimeouts{2000ms, 300ms});
    StringSink sink;
    const auto start = std::chrono::steady_clock::now();
    const std::string message = error_of([&] { client.get(wide(server.url("/slow")), sink); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(message, HasSubstr("no data from 127.0.0.1:"));
    EXPECT_THAT(message, HasSubstr("for 300 ms"));
    EXPECT_LT(took, 4000ms);  // well short of the server's stall
  }
}

TEST(HttpClientTimeoutTest, ThePauseLimitIsPerWaitNotForTheWholeResponse) {
  ScriptServer server;
  // Four pauses of 250 ms: a whole second of response under a 500 ms limit.
  server.reply(Reply("HTTP/1.1 200 OK\r\n")
                   .stall_for(250ms, "Content-Length: 6\r\n\r\n")
                   .stall_for(250ms, "ab")
                   .stall_for(250ms, "cd")
                   .stall_for(250ms, "ef"));
  HttpClient client(HttpTimeouts{2000ms, 500ms});
  StringSink sink;
  client.get(wide(server.url("/slow")), sink);
  EXPECT_EQ(sink.bytes, "abcdef");
}

TEST(HttpClientTimeoutTest, AWholeCallIsBoundedHowEverTheServerTricklesOrRedirects) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
  };
  std::vector<Case> cases;
  {
    // Each byte comes well inside the per-wait limit; the whole body would take
    // 2.4 s.
    Reply trickle("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
    for (int i = 0; i < 8; ++i) trickle.pauses.push_back(Reply::Pause{300ms, "x"});
    cases.push_back({"trickled body", {}});
    cases.back().replies.push_back(std::move(trickle));
  }
  {
    Case chain{"slow redirect chain", {}};
    for (int hop = 0; hop < 5; ++hop) {
      chain.replies.push_back(Reply().stall_for(
          300ms, http_response(302, "", {"Location: /hop" + std::to_string(hop + 1)})));
    }
    chain.replies.push_back(Reply(http_response(200, "late")));
    cases.push_back(std::move(chain));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server;
    for (Reply& reply : c.replies) server.reply(std::move(reply));
    HttpClient client(HttpTimeouts{2000ms, 500ms, 1000ms});
    client.set_follow_redirects(true);
    StringSink sink;
    const auto start = std::chrono::steady_clock::now();
    const std::optional<HttpError> error =
        failure_of([&] { client.get(wide(server.url("/slow")), sink); });
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string message = error ? error->what() : "";
    EXPECT_THAT(message, HasSubstr("no complete answer from 127.0.0.1:"));
    EXPECT_THAT(message, HasSubstr("within 1000 ms"));
    if (error) {
      EXPECT_EQ(error->kind(), HttpFailure::kReadTimedOut);
      EXPECT_EQ(error->cause(), "timed out: no complete answer within 1000 ms");
    }
    EXPECT_LT(took, 1500ms);
  }
}

TEST(HttpClientTimeoutTest, TheUpdatersLimitsAreTheDefaults) {
  const HttpTimeouts defaults;
  EXPECT_EQ(defaults.connect, 10000ms);
  EXPECT_EQ(defaults.read, 10000ms);
  EXPECT_EQ(defaults.whole, 60000ms);
  EXPECT_EQ(kAnswerLimitBytes, 16u * 1024 * 1024);
}

TEST_F(HttpClientTest, AnAnswerLargerThanTheLimitIsRefusedAndCutBack) {
  const std::string at_limit(kAnswerLimitBytes, 'a');
  struct Case {
    const char* name;
    std::string reply;
    bool refused;
  };
  const Case cases[] = {
      {"exactly the limit", http_response(200, at_limit), false},
      {"one byte more", http_response(200, at_limit + "b"), true},
      // No length announced: the bytes as they arrive count.
      {"one byte more, chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             std::string chunks;
             for (std::size_t i = 0; i < 16; ++i) {
               chunks += "100000\r\n" + std::string(0x100000, 'c') + "\r\n";
             }
             return chunks + "1\r\nd\r\n0\r\n\r\n";
           }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer local;
    local.reply(c.reply);
    HttpClient fresh(kTestTimeouts);
    StringSink sink("kept");
    if (c.refused) {
      EXPECT_THAT(error_of([&] { fresh.get(wide(local.url("/big")), sink); }),
                  HasSubstr("answer larger than 16 MiB"));
      EXPECT_EQ(sink.bytes, "kept");
    } else {
      EXPECT_NO_THROW(fresh.get(wide(local.url("/big")), sink));
      EXPECT_EQ(sink.bytes.size(), 4 + kAnswerLimitBytes);
    }
  }
}

TEST(HttpClientTimeoutTest, ConnectLimitCoversTheTlsHandshake) {
  // A plain server never answers the TLS hello, so the handshake hangs.
  ScriptServer plain;
  HttpClient client(HttpTimeouts{300ms, 5000ms});
  const std::string message = error_of(
      [&] { client.head(wide("https://127.0.0.1:" + std::to_string(plain.port()) + "/")); });
  EXPECT_THAT(message, HasSubstr("timed out after 300 ms"));
  EXPECT_THAT(message, HasSubstr("127.0.0.1:" + std::to_string(plain.port())));
}

TEST_F(HttpClientTest, ASinkThatFailsStopsTheCallWithItsOwnError) {
  server.reply(http_response(200, "data"));
  FailingSink sink;
  EXPECT_THROW(
      {
        try {
          client.get(url("/x"), sink);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "disk full");
          throw;
        }
      },
      std::runtime_error);
}

// --- TLS ---------------------------------------------------------------------

TEST(HttpClientTlsTest, TrustedCaWorksWithServerNameAndOneConnection) {
  testing::ScopedCertFile trust(testing::test_certs().ca_file);
  ScriptServer server(ServerCert::kLocalhost);
  server.reply(http_head_response(200, "secure"));
  server.reply(http_response(200, "secure"));
  HttpClient client(kTestTimeouts);
  client.head(wide(server.url("/get_sid.php?game=velmora&lang=ja")));
  StringSink sink;
  client.get(wide(server.url("/get_sid.php?game=velmora&lang=ja")), sink);
  EXPECT_EQ(sink.bytes, "secure");
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(server.server_name(0), "localhost");
  EXPECT_EQ(server.requests()[0].header("Host"), "localhost:" + std::to_string(server.port()));

  client.disconnect();
  EXPECT_TRUE(server.wait_closed(0));

  // The certificate names 127.0.0.1 too; no server name is sent for an address.
  server.reply(http_head_response(200));
  client.head(wide(server.url("/", "127.0.0.1")));
  EXPECT_EQ(server.server_name(1), "");
}

TEST(HttpClientTlsTest, UntrustedOrMisnamedCertificatesFail) {
  struct Case {
    const char* name;
    ServerCert cert;
    const char* host;
  };
  const Case cases[] = {
      {"unknown CA", ServerCert::kUntrusted, "localhost"},
      {"wrong host name", ServerCert::kWrongHost, "localhost"},
      {"address not in the certificate", ServerCert::kWrongHost, "127.0.0.1"},
  };
  testing::ScopedCertFile trust(testing::test_certs().ca_file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.cert);
    server.reply(http_head_response(200));
    HttpClient client(kTestTimeouts);
    const std::optional<HttpError> error =
        failure_of([&] { client.head(wide(server.url("/", c.host))); });
    ASSERT_TRUE(error);
    EXPECT_THAT(error->what(), HasSubstr("TLS with " + std::string(c.host) + ":"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(error->reply().status, std::nullopt);
  }
}

TEST(HttpClientTlsTest, OnlyTheBundleInSslCertFileIsTrusted) {
  ScriptServer server(ServerCert::kLocalhost);
  server.reply(http_head_response(200));
  server.reply(http_head_response(200));
  HttpClient client(kTestTimeouts);
  {
    testing::ScopedCertFile trust(testing::test_certs().untrusted_ca_file);
    EXPECT_THROW(client.head(wide(server.url("/"))), HttpError);
  }
  {
    testing::ScopedCertFile trust(testing::test_certs().ca_file);
    client.head(wide(server.url("/")));
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace updater
