// A probe for bench/server_load.sh: the update server's handlers and log on
// libevent's own HTTP server (evhttp) instead of the server's engine, so
// that the two can be measured side by side. It takes the server's options
// (only --catalog, --bind, --base-port, --threads and the sessions matter),
// serves the base endpoints over plain HTTP and prints "base URL". Not for
// use: evhttp has no limit on the number of header lines, no time-out for a
// whole header block, answers 400 or 413 where the server answers 414 or
// 431, and adds a Date header to every answer.
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/update_server/catalog.h"
#include "tools/update_server/log_writer.h"
#include "tools/update_server/request_reader.h"
#include "tools/update_server/server_options.h"
#include "tools/update_server/session_settings.h"
#include "tools/update_server/update_service.h"

namespace {

using namespace updater::server;

// Keeps the answer of a handler that answers at once, as those over memory
// sessions do; the probe serves no other.
struct CapturedAnswer : ReplyTarget {
  Answer answer{404, {}, {}};
  void send(Answer given) override { answer = std::move(given); }
};

struct Probe {
  Routes routes;
  LogSink log;
};

void serve(evhttp_request* request, void* context) {
  const auto& probe = *static_cast<const Probe*>(context);
  const bool head = evhttp_request_get_command(request) == EVHTTP_REQ_HEAD;
  // The request line is read the way the server reads it.
  RequestHead parsed = read_head(
      std::string(head ? "HEAD " : "GET ") + evhttp_request_get_uri(request) + " HTTP/1.1\r\n\r\n",
      RequestLimits{});
  char* peer = nullptr;
  ev_uint16_t port = 0;
  evhttp_connection_get_peer(evhttp_request_get_connection(request), &peer, &port);
  parsed.request.remote_addr = peer != nullptr ? peer : "-";
  const char* forwarded =
      evhttp_find_header(evhttp_request_get_input_headers(request), "X-Forwarded-For");
  if (forwarded != nullptr) parsed.request.forwarded_for = forwarded;
  const Handler* handler = probe.routes.find(parsed.request.path);
  const auto captured = std::make_shared<CapturedAnswer>();
  if (handler != nullptr) (*handler)(parsed.request, Reply(captured, 0));
  const Answer& answer = captured->answer;
  if (!answer.content_type.empty()) {
    evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type",
                      answer.content_type.c_str());
  }
  evbuffer* body = evbuffer_new();
  evbuffer_add(body, answer.body.data(), answer.body.size());
  evhttp_send_reply(request, answer.status, std::string(status_text(answer.status)).c_str(), body);
  evbuffer_free(body);
  probe.log(format_request_log(parsed.request, answer.status));
}

int listening_socket(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  where.sin_addr.s_addr = htonl(address == "0.0.0.0" ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    throw std::runtime_error("cannot listen");
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedArguments parsed =
      parse_arguments(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::cerr << "server_load_evhttp: " << parsed.error << "\n";
    return 2;
  }
  const Arguments& args = parsed.arguments;
  std::signal(SIGPIPE, SIG_IGN);
  evthread_use_pthreads();
  LogWriter writer(STDERR_FILENO, args.log_buffer);
  Probe probe;
  probe.log = [&writer](std::string_view line) { writer.write_line(line); };
  UpdateService service(load_catalog(args.catalog),
                        make_session_store(args.server.sessions, probe.log), probe.log);
  service.add_base_routes(probe.routes);
  const int fd = listening_socket(args.server.bind_address, args.server.base_port);
  std::cout << "base http://127.0.0.1:" << bound_port(fd) << "\n" << std::flush;

  // One loop per thread, all accepting from the one socket.
  std::vector<std::thread> loops;
  for (int i = 0; i < std::max(args.server.threads, 1); ++i) {
    loops.emplace_back([fd, &probe] {
      event_base* base = event_base_new();
      evhttp* http = evhttp_new(base);
      evhttp_set_allowed_methods(http, EVHTTP_REQ_GET | EVHTTP_REQ_HEAD);
      evhttp_set_gencb(http, &serve, &probe);
      evhttp_accept_socket(http, fd);
      event_base_dispatch(base);
    });
  }
  for (std::thread& loop : loops) loop.join();
}
