// The publisher's reference update server: serves a catalog folder to the
// updater on two listeners until SIGINT or SIGTERM; SIGHUP reads the catalog
// again.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/update_server/catalog.h"
#include "tools/update_server/catalog_warnings.h"
#include "tools/update_server/log_writer.h"
#include "tools/update_server/server_options.h"
#include "tools/update_server/update_server.h"

namespace {

// Lets the server hold as many connections as the system allows the
// process: the soft limit on descriptors is often 1024, the hard one far
// higher.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);  // the old limit still works
  }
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
  const updater::server::ParsedArguments parsed =
      updater::server::parse_arguments(std::vector<std::string_view>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << updater::server::usage_text();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << "update_server: " << parsed.error << "\n" << updater::server::usage_text();
    return 2;
  }
  const updater::server::Arguments& args = parsed.arguments;
  if (!args.check_catalog.empty()) return check_catalog(args.check_catalog);
  raise_descriptor_limit();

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

  updater::server::LogWriter log_writer(STDERR_FILENO, args.log_buffer);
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
    log_writer.flush();  // the lines logged before it come first
    std::cerr << "update_server: " << error.what() << "\n";
    sd_notify(0, (std::string("STATUS=update_server: ") + error.what()).c_str());
    return 1;
  }
  return failed ? 1 : 0;
}
