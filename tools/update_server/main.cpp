// The publisher's reference update server: serves a catalog folder to the
// updater on two listeners until SIGINT or SIGTERM.

#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/update_server/catalog.h"
#include "tools/update_server/update_server.h"

namespace {

constexpr std::string_view kUsage =
    "usage: update_server --catalog DIR (--cert FILE --key FILE | --plain-base) [options]\n"
    "  --catalog DIR          folder with games.txt and one <id>.txt per game\n"
    "  --cert FILE            PEM certificate (chain) of the HTTPS base listener\n"
    "  --key FILE             PEM private key of that certificate\n"
    "  --plain-base           serve the base endpoints over plain HTTP\n"
    "  --bind ADDRESS         address of both listeners (default 127.0.0.1)\n"
    "  --bootstrap-port PORT  port of the plain HTTP bootstrap (default 0: any free port)\n"
    "  --base-port PORT       port of the base endpoints (default 0: any free port)\n"
    "  --base-host HOST       host written into the base URL (default localhost);\n"
    "                         the certificate must name it\n"
    "On start it prints \"bootstrap URL\" and \"base URL\", one line each.\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int parse_port(const char* text, const char* option) {
  char* end = nullptr;
  errno = 0;
  const long port = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || port < 0 || port > 65535) {
    throw UsageError(std::string(option) + " needs a port from 0 to 65535, not \"" + text + "\"");
  }
  return static_cast<int>(port);
}

struct Arguments {
  std::string catalog;
  updater::server::ServerOptions server;
};

Arguments parse_arguments(int argc, char** argv) {
  enum : int {
    kCatalog = 1000,
    kCert,
    kKey,
    kPlainBase,
    kBind,
    kBootstrapPort,
    kBasePort,
    kBaseHost,
    kHelp
  };
  static const option kOptions[] = {
      {"catalog", required_argument, nullptr, kCatalog},
      {"cert", required_argument, nullptr, kCert},
      {"key", required_argument, nullptr, kKey},
      {"plain-base", no_argument, nullptr, kPlainBase},
      {"bind", required_argument, nullptr, kBind},
      {"bootstrap-port", required_argument, nullptr, kBootstrapPort},
      {"base-port", required_argument, nullptr, kBasePort},
      {"base-host", required_argument, nullptr, kBaseHost},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  Arguments args;
  opterr = 0;  // the message below names the option instead
  for (int opt; (opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (opt) {
      case kCatalog:
        args.catalog = optarg;
        break;
      case kCert:
        args.server.cert_file = optarg;
        break;
      case kKey:
        args.server.key_file = optarg;
        break;
      case kPlainBase:
        args.server.plain_base = true;
        break;
      case kBind:
        args.server.bind_address = optarg;
        break;
      case kBootstrapPort:
        args.server.bootstrap_port = parse_port(optarg, "--bootstrap-port");
        break;
      case kBasePort:
        args.server.base_port = parse_port(optarg, "--base-port");
        break;
      case kBaseHost:
        args.server.base_host = optarg;
        break;
      case kHelp:
        std::cout << kUsage;
        std::exit(0);
      default:
        throw UsageError("unknown option or missing value: " + std::string(argv[optind - 1]));
    }
  }
  if (optind < argc) throw UsageError("unexpected argument \"" + std::string(argv[optind]) + "\"");
  if (args.catalog.empty()) throw UsageError("--catalog is required");
  if (!args.server.plain_base && (args.server.cert_file.empty() || args.server.key_file.empty())) {
    throw UsageError("--cert and --key are required unless --plain-base is given");
  }
  return args;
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

  // The signals are taken by sigwait below; block them before any thread
  // starts so that every listener thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that hangs up mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::mutex log_mutex;
  const updater::server::LogSink log = [&log_mutex](std::string_view line) {
    const std::lock_guard lock(log_mutex);
    std::cerr << line << '\n' << std::flush;
  };

  std::atomic<bool> failed{false};
  try {
    updater::server::Catalog catalog = updater::server::load_catalog(args.catalog);
    const std::size_t games = catalog.games.size();
    for (const updater::server::Game& game : catalog.games) {
      if (game.download_url.empty()) {
        log("warning: game \"" + game.id +
            "\" has no download address; its download page shows no link");
      }
    }
    updater::server::UpdateServer server(std::move(catalog), args.server, log);
    server.start([&failed] {
      failed = true;
      kill(getpid(), SIGTERM);  // wakes the sigwait below
    });
    log("serving " + std::to_string(games) + " game(s) from " + args.catalog);
    std::cout << "bootstrap " << server.bootstrap_url() << "\n"
              << "base " << server.base_url() << "\n"
              << std::flush;

    int received = 0;
    sigwait(&stop_signals, &received);
    log(failed ? "a listener stopped unexpectedly; shutting down" : "shutting down");
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "update_server: " << error.what() << "\n";
    return 1;
  }
  return failed ? 1 : 0;
}
