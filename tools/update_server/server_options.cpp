/*
 * Turns the command-line words into Arguments. A static table of option rules pairs each name with
 * whether it takes a value and a function that stores that value. read_arguments walks the words,
 * finds each option's rule, takes its value from "--name=value" or from the next word, and applies
 * it. check_arguments then tests the options that depend on each other. Problems are raised as
 * UsageError and become parsed.error in parse_arguments. "--help" stops reading at once and skips
 * those checks.
 */
#include "tools/update_server/server_options.h"

#include <charconv>
#include <functional>
#include <stdexcept>

#include "tools/update_server/redis_connection.h"
#include "tools/update_server/session_settings.h"

namespace updater::server {
namespace {

// This text is a literal and is not built from option_rules, so an option added to the table needs
// its line written here as well.
constexpr std::string_view kUsage =
    "usage: update_server --catalog DIR (--cert FILE --key FILE | --plain-base) [options]\n"
    "       update_server --check-catalog DIR\n"
    "  --catalog DIR          folder with games.txt and one <id>.txt per game\n"
    "  --cert FILE            PEM certificate (chain) of the HTTPS base listener\n"
    "  --key FILE             PEM private key of that certificate\n"
    "  --plain-base           serve the base endpoints over plain HTTP\n"
    "  --bind ADDRESS         address of both listeners (default 127.0.0.1)\n"
    "  --bootstrap-port PORT  port of the plain HTTP bootstrap (default 0: any free port)\n"
    "  --base-port PORT       port of the base endpoints (default 0: any free port)\n"
    "  --base-host HOST       host written into the base URL (default localhost);\n"
    "                         the certificate must name it\n"
    "  --public-base-url URL  what the bootstrap answers instead of the base\n"
    "                         listener's URL (a load balancer's https address)\n"
    "  --sessions STORE       memory (default) or redis://HOST[:PORT][/DB]\n"
    "  --session-lifetime S   seconds a session lives (default 86400)\n"
    "  --sessions-timeout MS  how long a request waits for Redis (default 2000)\n"
    "  --max-sessions N       sessions kept in memory, the newest (default 10000)\n"
    "  --max-sessions-per-client N\n"
    "                         live sessions one client address may hold; its\n"
    "                         oldest goes first (default 64)\n"
    "  --trusted-proxy ADDRESS\n"
    "                         a balancer whose X-Forwarded-For names the client\n"
    "                         (repeatable; numeric addresses)\n"
    "  --threads N            event-loop threads (default 0: one per CPU, at most 4)\n"
    "  --max-connections N    open connections; one more is answered 503 (default 10000)\n"
    "  --max-request-line B   bytes of the request line (default 8192; longer: 414)\n"
    "  --max-header-line B    bytes of one header line (default 8192; longer: 431)\n"
    "  --max-header-block B   bytes of all header lines (default 65536; more: 431)\n"
    "  --max-header-lines N   header lines of a request (default 100; more: 431)\n"
    "  --max-ignored-body B   a body on GET or HEAD up to this is read and dropped\n"
    "                         (default 8192; larger: 413)\n"
    "  --header-timeout MS    time for a whole header block (default 10000; then 408)\n"
    "  --idle-timeout MS      a kept-alive connection's wait for its next request\n"
    "                         (default 1000)\n"
    "  --handshake-timeout MS time for a TLS handshake (default 5000)\n"
    "  --log-buffer B         bytes of log lines held while the log's reader is slow;\n"
    "                         beyond them lines are dropped and counted (default 1048576)\n"
    "  --check-catalog DIR    check the catalog, say what is wrong, and exit:\n"
    "                         0 when the server would serve it\n"
    "On start it prints \"bootstrap URL\" and \"base URL\", one line each.\n"
    "SIGHUP reads the catalog again; SIGINT and SIGTERM stop the server.\n";

// A type of its own so that parse_arguments catches only usage errors, while any other exception
// still propagates to its caller.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole text must be one decimal integer within [low, high]. from_chars accepts a leading '-'
// but no '+' or blanks. For example, "--threads 4x" reads 4, but end stops at 'x', so it throws:
// --threads needs a number of threads from 0 to 4096, not "4x". A value too big for long long gets
// result_out_of_range and is refused the same way.
long long parse_number(std::string_view text, std::string_view option, long long low,
                       long long high, const char* what) {
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < low ||
      number > high) {
    throw UsageError(std::string(option) + " needs " + what + " from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not \"" + std::string(text) + "\"");
  }
  return number;
}

using Apply = std::function<void(std::string_view value, std::string_view name, Arguments&)>;

// When takes_value is false, apply is called with an empty value and must ignore it.
struct OptionRule {
  std::string_view name;
  bool takes_value;
  Apply apply;
};

// An option whose value is a number from `low` to `high`, stored by `store`.
template <typename Store>
OptionRule number_option(std::string_view name, long long low, long long high, const char* what,
                         Store store) {
  // Captures the bounds, the message and `store` by copy, because the rule outlives this call
  // inside the static table.
  return {name, true, [=](std::string_view value, std::string_view option, Arguments& args) {
            store(args, parse_number(value, option, low, high, what));
          }};
}

std::chrono::milliseconds ms(long long value) { return std::chrono::milliseconds(value); }
// Every option that stores through size() has a lower bound of 0 or more, so the cast never sees a
// negative number.
std::size_t size(long long value) { return static_cast<std::size_t>(value); }

const std::vector<OptionRule>& option_rules() {
  // kMaxBytes is 1,073,741,824 bytes (1 GiB). kMaxMs is 3,600,000 ms, which is one hour.
  constexpr long long kMaxBytes = 1LL << 30;
  constexpr long long kMaxMs = 3600LL * 1000;
  // Built once on first use. A repeated option simply applies again, so the last value wins; only
  // --trusted-proxy adds to a list.
  static const std::vector<OptionRule> rules = {
      {"--catalog", true, [](auto v, auto, Arguments& a) { a.catalog = v; }},
      {"--cert", true, [](auto v, auto, Arguments& a) { a.server.cert_file = v; }},
      {"--key", true, [](auto v, auto, Arguments& a) { a.server.key_file = v; }},
      {"--plain-base", false, [](auto, auto, Arguments& a) { a.server.plain_base = true; }},
      {"--bind", true, [](auto v, auto, Arguments& a) { a.server.bind_address = v; }},
      number_option(
          "--bootstrap-port", 0, 65535, "a port",
          [](Arguments& a, long long n) { a.server.bootstrap_port = static_cast<int>(n); }),
      number_option("--base-port", 0, 65535, "a port",
                    [](Arguments& a, long long n) { a.server.base_port = static_cast<int>(n); }),
      {"--base-host", true, [](auto v, auto, Arguments& a) { a.server.base_host = v; }},
      {"--public-base-url", true, [](auto v, auto, Arguments& a) { a.server.public_base_url = v; }},
      {"--sessions", true, [](auto v, auto, Arguments& a) { a.server.sessions.store = v; }},
      number_option(
          "--session-lifetime", 1, 365LL * 24 * 3600, "seconds",
          [](Arguments& a, long long n) { a.server.sessions.lifetime = std::chrono::seconds(n); }),
      number_option("--sessions-timeout", 1, 600000, "milliseconds",
                    [](Arguments& a, long long n) { a.server.sessions.timeout = ms(n); }),
      number_option("--max-sessions", 1, 100000000, "a number of sessions",
                    [](Arguments& a, long long n) { a.server.sessions.capacity = size(n); }),
      number_option("--max-sessions-per-client", 1, 1000000, "a number of sessions",
                    [](Arguments& a, long long n) { a.server.sessions.per_client = size(n); }),
      {"--trusted-proxy", true,
       [](auto v, auto, Arguments& a) {
         // Host names are refused here, because only numeric addresses are accepted.
         if (!is_ip_address(v)) {
           throw UsageError("--trusted-proxy needs a numeric address, not \"" + std::string(v) +
                            "\"");
         }
         // Each repeat appends, so the proxies keep the order in which they were given.
         a.server.sessions.trusted_proxies.emplace_back(v);
       }},
      {"--check-catalog", true, [](auto v, auto, Arguments& a) { a.check_catalog = v; }},
      number_option("--threads", 0, 4096, "a number of threads",
                    [](Arguments& a, long long n) { a.server.threads = static_cast<int>(n); }),
      number_option("--max-connections", 1, 10000000, "a number of connections",
                    [](Arguments& a, long long n) { a.server.limits.max_connections = size(n); }),
      number_option(
          "--max-request-line", 64, kMaxBytes, "bytes",
          [](Arguments& a, long long n) { a.server.limits.request.request_line = size(n); }),
      number_option(
          "--max-header-line", 64, kMaxBytes, "bytes",
          [](Arguments& a, long long n) { a.server.limits.request.header_line = size(n); }),
      number_option(
          "--max-header-block", 64, kMaxBytes, "bytes",
          [](Arguments& a, long long n) { a.server.limits.request.header_block = size(n); }),
      number_option(
          "--max-header-lines", 1, 100000, "a number of lines",
          [](Arguments& a, long long n) { a.server.limits.request.header_count = size(n); }),
      number_option(
          "--max-ignored-body", 0, kMaxBytes, "bytes",
          [](Arguments& a, long long n) { a.server.limits.request.ignored_body = size(n); }),
      number_option("--header-timeout", 1, kMaxMs, "milliseconds",
                    [](Arguments& a, long long n) { a.server.limits.header_timeout = ms(n); }),
      number_option("--idle-timeout", 1, kMaxMs, "milliseconds",
                    [](Arguments& a, long long n) { a.server.limits.idle_timeout = ms(n); }),
      number_option("--handshake-timeout", 1, kMaxMs, "milliseconds",
                    [](Arguments& a, long long n) { a.server.limits.handshake_timeout = ms(n); }),
      number_option("--log-buffer", 4096, kMaxBytes, "bytes",
                    [](Arguments& a, long long n) { a.log_buffer = size(n); }),
  };
  return rules;
}

// Runs once after all words are read, so the order of options on the command line never matters to
// these checks.
void check_arguments(const Arguments& args) {
  // With --check-catalog, even a missing --catalog or --cert is allowed, since only the catalog
  // check will run.
  if (!args.check_catalog.empty()) return;  // needs nothing else
  if (args.catalog.empty()) throw UsageError("--catalog is required");
  if (!args.server.plain_base && (args.server.cert_file.empty() || args.server.key_file.empty())) {
    throw UsageError("--cert and --key are required unless --plain-base is given");
  }
  // Any value other than the memory store must parse as a Redis URL. The parsed result is
  // discarded; this only checks the value early. Its error text gains a "--sessions: " prefix.
  if (args.server.sessions.store != SessionSettings::kMemory) {
    try {
      (void)parse_redis_url(args.server.sessions.store);
    } catch (const RedisUrlError& error) {
      throw UsageError(std::string("--sessions: ") + error.what());
    }
  }
}

// A linear search that needs an exact match, so "--cat" is not taken as an abbreviation of
// "--catalog".
const OptionRule* find_option(std::string_view name) {
  for (const OptionRule& rule : option_rules()) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

// Reads the arguments into `parsed`; throws UsageError.
void read_arguments(const std::vector<std::string_view>& args, ParsedArguments& parsed) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Options before "--help" have already been applied, and an error in them has already been
    // thrown, so "--bogus --help" reports the error rather than help.
    if (arg == "--help") {
      parsed.help = true;
      return;
    }
    // Any word not starting with "--" is refused, including a short form such as "-h".
    if (!arg.starts_with("--"))
      throw UsageError("unexpected argument \"" + std::string(arg) + "\"");
    // Splits at the first '=' only. "--bind=a=b" gives the name "--bind" and the value "a=b".
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const OptionRule* rule = find_option(name);
    if (rule == nullptr) throw UsageError("unknown option " + std::string(name));
    if (!rule->takes_value) {
      // A flag refuses any "=", even "--plain-base=" with nothing after it.
      if (equals != std::string_view::npos) throw UsageError(std::string(name) + " takes no value");
      rule->apply({}, name, parsed.arguments);
      continue;
    }
    // A trailing option with no value is an error. Otherwise the next word is taken as-is, so
    // "--catalog --plain-base" makes "--plain-base" the catalog.
    if (equals == std::string_view::npos && i + 1 >= args.size())
      throw UsageError(std::string(name) + " needs a value");
    // "--threads=" yields an empty value, which parse_number refuses. "--catalog=" stores an empty
    // string, which check_arguments then reports as missing.
    const std::string_view value =
        equals != std::string_view::npos ? arg.substr(equals + 1) : args[++i];
    rule->apply(value, name, parsed.arguments);
  }
  check_arguments(parsed.arguments);
}

}  // namespace

// Never throws UsageError. A non-empty parsed.error means failure, and parsed.arguments may then
// hold the options applied before the bad one.
ParsedArguments parse_arguments(const std::vector<std::string_view>& args) {
  ParsedArguments parsed;
  try {
    read_arguments(args, parsed);
  } catch (const UsageError& error) {
    parsed.error = error.what();
  }
  return parsed;
}

// The view points at a static literal, so it stays valid for the whole run.
std::string_view usage_text() { return kUsage; }

}  // namespace updater::server
