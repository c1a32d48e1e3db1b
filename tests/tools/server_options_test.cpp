// The server's command line as a table: what each option sets, and the
// message for each mistake.
#include "tools/update_server/server_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/update_server/update_server.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Prefixes "--catalog cat --plain-base" so every case in the option table meets the required
// options and only its own arguments vary; without them each case would stop at the catalog or the
// cert and key requirement, as the mistake table shows.
ParsedArguments parse(std::vector<std::string_view> args) {
  std::vector<std::string_view> all = {"--catalog", "cat", "--plain-base"};
  all.insert(all.end(), args.begin(), args.end());
  return parse_arguments(all);
}

TEST(ServerOptions, EachOptionSetsWhatItNames) {
  const struct {
    std::vector<std::string_view> args;
    std::function<bool(const Arguments&)> holds;
  } cases[] = {
      {{},
       [](const Arguments& a) {
         // With no further arguments these are the defaults: threads 0, a request line of 8192
         // bytes, a header time-out of 10000 ms and a log buffer of 1 << 20, that is 1048576
         // bytes.
         return a.catalog == "cat" && a.server.plain_base && a.server.threads == 0 &&
                a.server.limits.request.request_line == 8192 &&
                a.server.limits.header_timeout == 10000ms && a.log_buffer == 1 << 20;
       }},
      {{"--bind", "::1", "--bootstrap-port", "80", "--base-port=443"},
       [](const Arguments& a) {
         // "--base-port=443" checks that the "--option=value" form is read the same as a value in
         // the next argument.
         return a.server.bind_address == "::1" && a.server.bootstrap_port == 80 &&
                a.server.base_port == 443;
       }},
      {{"--cert", "c.pem", "--key", "k.pem", "--base-host", "up.example"},
       [](const Arguments& a) {
         return a.server.cert_file == "c.pem" && a.server.key_file == "k.pem" &&
                a.server.base_host == "up.example";
       }},
      {{"--public-base-url", "https://lb.example", "--sessions", "redis://127.0.0.1:6380/2"},
       [](const Arguments& a) {
         // The store is kept as the text given; the parser does not rewrite the Redis URL.
         return a.server.public_base_url == "https://lb.example" &&
                a.server.sessions.store == "redis://127.0.0.1:6380/2";
       }},
      {{"--session-lifetime", "60", "--sessions-timeout", "250", "--max-sessions", "5"},
       [](const Arguments& a) {
         // The units differ: --session-lifetime is read in seconds (60 gives 60s), while
         // --sessions-timeout is read in milliseconds (250 gives 250ms).
         return a.server.sessions.lifetime == 60s && a.server.sessions.timeout == 250ms &&
                a.server.sessions.capacity == 5;
       }},
      {{"--threads", "3", "--max-connections", "50", "--log-buffer", "8192"},
       [](const Arguments& a) {
         return a.server.threads == 3 && a.server.limits.max_connections == 50 &&
                a.log_buffer == 8192;
       }},
      {{"--max-request-line", "100", "--max-header-line", "200", "--max-header-block", "300",
        "--max-header-lines", "4", "--max-ignored-body", "0"},
       [](const Arguments& a) {
         const RequestLimits& r = a.server.limits.request;
         // A zero is accepted for --max-ignored-body, although --max-sessions-per-client refuses 0
         // in the mistake table.
         return r.request_line == 100 && r.header_line == 200 && r.header_block == 300 &&
                r.header_count == 4 && r.ignored_body == 0;
       }},
      {{"--max-sessions-per-client", "3", "--trusted-proxy", "10.0.0.2", "--trusted-proxy=::1"},
       [](const Arguments& a) {
         // --trusted-proxy may be repeated and mixes both value forms; the addresses are kept in
         // the order given.
         return a.server.sessions.per_client == 3 &&
                a.server.sessions.trusted_proxies == std::vector<std::string>{"10.0.0.2", "::1"};
       }},
      {{"--header-timeout", "700", "--idle-timeout", "800", "--handshake-timeout", "900"},
       [](const Arguments& a) {
         // All three time-outs are plain numbers read as milliseconds.
         return a.server.limits.header_timeout == 700ms && a.server.limits.idle_timeout == 800ms &&
                a.server.limits.handshake_timeout == 900ms;
       }},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The arguments are joined with spaces only for the trace, so a failing case names its command
    // line.
    for (const auto arg : c.args) joined += std::string(arg) + " ";
    SCOPED_TRACE(joined);
    const ParsedArguments parsed = parse(c.args);
    // An empty error is checked before the predicate, because a failed parse leaves the arguments
    // meaningless.
    ASSERT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.help);
    EXPECT_TRUE(c.holds(parsed.arguments));
  }
}

// Calls parse_arguments directly, without the prefix from parse, so that the required-option
// messages can be reached.
TEST(ServerOptions, AMistakeIsNamedInTheMessage) {
  const struct {
    std::vector<std::string_view> args;
    std::string message;
  } cases[] = {
      {{}, "--catalog is required"},
      {{"--catalog", "c"}, "--cert and --key are required unless --plain-base is given"},
      {{"--catalog", "c", "--cert", "c.pem"}, "--cert and --key are required"},
      {{"--catalog"}, "--catalog needs a value"},
      {{"--catalog", "c", "--plain-base", "--base-port", "65536"},
       "--base-port needs a port from 0 to 65535, not \"65536\""},
      {{"--catalog", "c", "--plain-base", "--threads", "-1"},
       "--threads needs a number of threads"},
      {{"--catalog", "c", "--plain-base", "--header-timeout", "5s"},
       "--header-timeout needs milliseconds from 1 to 3600000, not \"5s\""},
      {{"--catalog", "c", "--plain-base", "--max-header-lines", ""}, "--max-header-lines needs"},
      {{"--catalog", "c", "--plain-base", "--colour"}, "unknown option --colour"},
      {{"--catalog", "c", "--plain-base=yes"}, "--plain-base takes no value"},
      {{"--catalog", "c", "--plain-base", "stray"}, "unexpected argument \"stray\""},
      {{"--catalog", "c", "--plain-base", "--sessions", "mysql://h"}, "--sessions: "},
      {{"--catalog", "c", "--plain-base", "--trusted-proxy", "lb.example"},
       "--trusted-proxy needs a numeric address, not \"lb.example\""},
      {{"--catalog", "c", "--plain-base", "--max-sessions-per-client", "0"},
       "--max-sessions-per-client needs a number of sessions from 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ParsedArguments parsed = parse_arguments(c.args);
    // HasSubstr lets a case check only the start of a message; the "--sessions: " case names the
    // option and leaves the store's own reason unchecked, and the empty "--max-header-lines" value
    // checks only "needs".
    EXPECT_THAT(parsed.error, HasSubstr(c.message));
  }
  // The check-only mode needs nothing else.
  const ParsedArguments check = parse_arguments({"--check-catalog", "dir"});
  // --check-catalog on its own passes, with no --catalog, --cert or --key.
  EXPECT_EQ(check.error, "");
  EXPECT_EQ(check.arguments.check_catalog, "dir");
  const ParsedArguments help = parse_arguments({"--help"});
  EXPECT_TRUE(help.help);
  // The usage text shows a numeric option with its N placeholder.
  EXPECT_THAT(usage_text(), HasSubstr("--max-header-lines N"));
}

// Redis calls do not wait on a loop, so Redis sessions need no more loops than
// memory sessions do; a number given stays as given.
TEST(ServerOptions, EventLoopsDoNotDependOnTheSessionStore) {
  ServerOptions memory;
  ServerOptions redis;
  redis.sessions.store = "redis://127.0.0.1:6379";
  // The default options and a Redis store give the same number of loops.
  EXPECT_EQ(event_loops(redis), event_loops(memory));
  // When no thread count is given, there are at most 4 loops.
  EXPECT_LE(event_loops(redis), 4);
  redis.threads = 7;
  // A thread count that is given is returned unchanged, even when it is above the default's cap of
  // 4.
  EXPECT_EQ(event_loops(redis), 7);
}

}  // namespace
}  // namespace updater::server
