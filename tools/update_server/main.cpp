// The publisher's reference update server: serves a catalog folder to the
// updater on two listeners until SIGINT or SIGTERM; SIGHUP reads the catalog
// again.

#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/update_server/catalog.h"
#include "tools/update_server/catalog_warnings.h"
#include "tools/update_server/log_writer.h"
#include "tools/update_server/redis_connection.h"
#include "tools/update_server/session_settings.h"
#include "tools/update_server/update_server.h"

namespace {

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
    "  --threads N            worker threads of each listener (default 64)\n"
    "  --check-catalog DIR    check the catalog, say what is wrong, and exit:\n"
    "                         0 when the server would serve it\n"
    "On start it prints \"bootstrap URL\" and \"base URL\", one line each.\n"
    "SIGHUP reads the catalog again; SIGINT and SIGTERM stop the server.\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

long long parse_number(const char* text, const char* option, long long low, long long high,
                       const char* what) {
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < low || number > high) {
    throw UsageError(std::string(option) + " needs " + what + " from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not \"" + text + "\"");
  }
  return number;
}

int parse_port(const char* text, const char* option) {
  return static_cast<int>(parse_number(text, option, 0, 65535, "a port"));
}

struct Arguments {
  std::string catalog;
  std::string check_catalog;  // the folder to check only; empty: serve
  updater::server::ServerOptions server;
};

enum OptionId : int {
  kCatalog = 1000,
  kCert,
  kKey,
  kPlainBase,
  kBind,
  kBootstrapPort,
  kBasePort,
  kBaseHost,
  kPublicBaseUrl,
  kSessions,
  kSessionLifetime,
  kSessionsTimeout,
  kMaxSessions,
  kMaxSessionsPerClient,
  kTrustedProxy,
  kCheckCatalog,
  kThreads,
  kHelp
};

const option kOptions[] = {
    {"catalog", required_argument, nullptr, kCatalog},
    {"cert", required_argument, nullptr, kCert},
    {"key", required_argument, nullptr, kKey},
    {"plain-base", no_argument, nullptr, kPlainBase},
    {"bind", required_argument, nullptr, kBind},
    {"bootstrap-port", required_argument, nullptr, kBootstrapPort},
    {"base-port", required_argument, nullptr, kBasePort},
    {"base-host", required_argument, nullptr, kBaseHost},
    {"public-base-url", required_argument, nullptr, kPublicBaseUrl},
    {"sessions", required_argument, nullptr, kSessions},
    {"session-lifetime", required_argument, nullptr, kSessionLifetime},
    {"sessions-timeout", required_argument, nullptr, kSessionsTimeout},
    {"max-sessions", required_argument, nullptr, kMaxSessions},
    {"max-sessions-per-client", required_argument, nullptr, kMaxSessionsPerClient},
    {"trusted-proxy", required_argument, nullptr, kTrustedProxy},
    {"check-catalog", required_argument, nullptr, kCheckCatalog},
    {"threads", required_argument, nullptr, kThreads},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// Takes one option with its value; false for one it does not know.
bool apply_option(int id, const char* value, Arguments& args) {
  updater::server::ServerOptions& server = args.server;
  switch (id) {
    case kCatalog:
      args.catalog = value;
      return true;
    case kCert:
      server.cert_file = value;
      return true;
    case kKey:
      server.key_file = value;
      return true;
    case kPlainBase:
      server.plain_base = true;
      return true;
    case kBind:
      server.bind_address = value;
      return true;
    case kBootstrapPort:
      server.bootstrap_port = parse_port(value, "--bootstrap-port");
      return true;
    case kBasePort:
      server.base_port = parse_port(value, "--base-port");
      return true;
    case kBaseHost:
      server.base_host = value;
      return true;
    case kPublicBaseUrl:
      server.public_base_url = value;
      return true;
    case kSessions:
      server.sessions.store = value;
      return true;
    case kSessionLifetime:
      server.sessions.lifetime = std::chrono::seconds(
          parse_number(value, "--session-lifetime", 1, 365LL * 24 * 3600, "seconds"));
      return true;
    case kSessionsTimeout:
      server.sessions.timeout = std::chrono::milliseconds(
          parse_number(value, "--sessions-timeout", 1, 600000, "milliseconds"));
      return true;
    case kMaxSessions:
      server.sessions.capacity = static_cast<std::size_t>(
          parse_number(value, "--max-sessions", 1, 100000000, "a number of sessions"));
      return true;
    case kMaxSessionsPerClient:
      server.sessions.per_client = static_cast<std::size_t>(
          parse_number(value, "--max-sessions-per-client", 1, 1000000, "a number of sessions"));
      return true;
    case kTrustedProxy:
      if (!updater::server::is_ip_address(value)) {
        throw UsageError(std::string("--trusted-proxy needs a numeric address, not \"") + value +
                         "\"");
      }
      server.sessions.trusted_proxies.emplace_back(value);
      return true;
    case kCheckCatalog:
      args.check_catalog = value;
      return true;
    case kThreads:
      server.threads =
          static_cast<int>(parse_number(value, "--threads", 1, 4096, "a number of threads"));
      return true;
    default:
      return false;
  }
}

void check_arguments(const Arguments& args) {
  if (!args.check_catalog.empty()) return;  // needs nothing else
  if (args.catalog.empty()) throw UsageError("--catalog is required");
  if (!args.server.plain_base && (args.server.cert_file.empty() || args.server.key_file.empty())) {
    throw UsageError("--cert and --key are required unless --plain-base is given");
  }
  if (args.server.sessions.store != updater::server::SessionSettings::kMemory) {
    try {
      (void)updater::server::parse_redis_url(args.server.sessions.store);
    } catch (const updater::server::RedisUrlError& error) {
      throw UsageError(std::string("--sessions: ") + error.what());
    }
  }
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  opterr = 0;  // the message below names the option instead
  for (int id; (id = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    if (id == kHelp) {
      std::cout << kUsage;
      std::exit(0);
    }
    if (!apply_option(id, optarg, args)) {
      throw UsageError("unknown option or missing value: " + std::string(argv[optind - 1]));
    }
  }
  if (optind < argc) throw UsageError("unexpected argument \"" + std::string(argv[optind]) + "\"");
  check_arguments(args);
  return args;
}

void log_warnings(const updater::server::Catalog& catalog, const updater::server::LogSink& log) {
  for (const std::string& warning : updater::server::catalog_warnings(catalog)) log(warning);
}

std::string serving(const updater::server::Catalog& catalog, const std::string& folder) {
  return "serving " + std::to_string(catalog.games.size()) + " game(s) from " + folder;
}

// Reads the catalog again; one that has a fault is refused with the message
// it would have stopped the start with, and the one in force stays.
void reload_catalog(updater::server::UpdateServer& server, const std::string& folder,
                    const updater::server::LogSink& log) {
  sd_notify(0, "RELOADING=1");
  try {
    updater::server::Catalog catalog = updater::server::load_catalog(folder);
    log_warnings(catalog, log);
    const std::string done = "catalog reloaded; " + serving(catalog, folder);
    server.replace_catalog(std::move(catalog));
    log(done);
    sd_notify(0, ("READY=1\nSTATUS=" + done).c_str());
  } catch (const std::exception& error) {
    log(std::string("update_server: ") + error.what());
    log("catalog reload refused; the catalog in force stays");
    sd_notify(0, (std::string("READY=1\nSTATUS=catalog reload refused: ") + error.what()).c_str());
  }
}

// The check-only mode: what a reload would say, without a server.
int check_catalog(const std::string& folder) {
  try {
    const updater::server::Catalog catalog = updater::server::load_catalog(folder);
    log_warnings(catalog, [](std::string_view line) { std::cerr << line << "\n"; });
    std::cout << "catalog ok; " << serving(catalog, folder) << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "update_server: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  try {
    args = parse_arguments(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "update_server: " << error.what() << "\n" << kUsage;
    return 2;
  }
  if (!args.check_catalog.empty()) return check_catalog(args.check_catalog);

  // The signals are taken by sigwait below; block them before any thread
  // starts so that every listener thread inherits the mask.
  sigset_t handled_signals;
  sigemptyset(&handled_signals);
  sigaddset(&handled_signals, SIGINT);
  sigaddset(&handled_signals, SIGTERM);
  sigaddset(&handled_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &handled_signals, nullptr);
  // A client that hangs up mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  updater::server::LogWriter log_writer(STDERR_FILENO);
  const updater::server::LogSink log = [&log_writer](std::string_view line) {
    log_writer.write_line(line);
  };

  std::atomic<bool> failed{false};
  try {
    updater::server::Catalog catalog = updater::server::load_catalog(args.catalog);
    log_warnings(catalog, log);
    const std::string started = serving(catalog, args.catalog);
    updater::server::UpdateServer server(std::move(catalog), args.server, log);
    server.start([&failed] {
      failed = true;
      kill(getpid(), SIGTERM);  // wakes the sigwait below
    });
    log(started);
    // Under systemd (Type=notify) the start succeeds only now, so a faulty
    // catalog or a port in use fails `systemctl start` with the message above.
    sd_notify(0, ("READY=1\nSTATUS=" + started).c_str());
    std::cout << "bootstrap " << server.bootstrap_url() << "\n"
              << "base " << server.base_url() << "\n"
              << std::flush;

    int received = 0;
    while (sigwait(&handled_signals, &received) == 0 && received == SIGHUP) {
      reload_catalog(server, args.catalog, log);
    }
    log(failed ? "a listener stopped unexpectedly; shutting down" : "shutting down");
    sd_notify(0, "STOPPING=1");
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "update_server: " << error.what() << "\n";
    sd_notify(0, (std::string("STATUS=update_server: ") + error.what()).c_str());
    return 1;
  }
  return failed ? 1 : 0;
}
