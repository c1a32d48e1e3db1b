// HTTP responses as bytes: a server thread on 127.0.0.1 answers every request
// with the input's bytes, and the real client makes a HEAD and/or a GET of
// it, following redirects or not. The client may fail only with its own
// errors; a status code it reports stands in the bytes as three digits after
// a space; an error status leaves the GET's sink untouched.
//
// Redirects go wherever the bytes say, so the target runs only in a network
// namespace of its own where nothing but the loopback interface exists
// (scripts/fuzz starts it so). There the port can be fixed, and a Location
// such as "http://127.0.0.1:8080/next" leads back to the same server.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "protocol/http/byte_sink.h"
#include "protocol/http/http_client.h"
#include "protocol/http/http_error.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 8080;
constexpr char16_t kUrl[] = u"http://127.0.0.1:8080/download_update/get_sslurl.php";
// Short limits, so that a response that stalls the client costs little.
constexpr updater::HttpTimeouts kTimeouts{200ms, 200ms};
// How long the server waits for the next request on a connection, and how
// many it answers there at most.
constexpr int kIdleMilliseconds = 10;
constexpr int kRequestsPerConnection = 20;

std::mutex response_mutex;
std::string response;  // what every request gets, for the input being run

// Refuses to run anywhere a Location could reach another machine.
void require_private_network() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) std::abort();
  bool other = false;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if ((family == AF_INET || family == AF_INET6) && (entry->ifa_flags & IFF_LOOPBACK) == 0) {
      std::fprintf(stderr, "http_response_fuzz: interface %s is not loopback\n", entry->ifa_name);
      other = true;
    }
  }
  freeifaddrs(interfaces);
  if (other) {
    std::fprintf(stderr,
                 "http_response_fuzz follows redirects the input chooses, so it runs only in a "
                 "network namespace with nothing but loopback:\n"
                 "  unshare --map-root-user --net sh -c 'ip link set lo up && exec %s ...'\n"
                 "(scripts/fuzz does this)\n",
                 "http_response_fuzz");
    std::exit(2);
  }
}

void serve(int connection) {
  std::string request;
  char buffer[4096];
  int answered = 0;
  while (answered < kRequestsPerConnection) {
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, kIdleMilliseconds) <= 0) break;
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    bool closing = false;
    for (std::size_t end; (end = request.find("\r\n\r\n")) != std::string::npos;) {
      request.erase(0, end + 4);
      std::string bytes;
      {
        const std::lock_guard<std::mutex> lock(response_mutex);
        bytes = response;
      }
      // The first byte of the input says whether the connection closes
      // after each answer; the rest is the answer.
      closing = !bytes.empty() && (bytes.front() & 1) != 0;
      if (!bytes.empty()) bytes.erase(0, 1);
      for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t wrote =
            send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      if (closing || ++answered >= kRequestsPerConnection) break;
    }
    if (closing) break;
  }
  close(connection);
}

void run_server(int listener) {
  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    serve(connection);
  }
}

class MemorySink : public updater::ByteSink {
 public:
  void write(std::string_view bytes) override { data.append(bytes); }
  std::uint64_t position() const override { return data.size(); }
  void truncate(std::uint64_t position) override { data.resize(position); }
  std::string data;
};

// True when `code` stands in `bytes` as " " and exactly three digits.
bool code_in_bytes(int code, std::string_view bytes) {
  char digits[8];
  std::snprintf(digits, sizeof digits, " %03d", code);
  for (std::size_t at = bytes.find(digits); at != std::string_view::npos;
       at = bytes.find(digits, at + 1)) {
    const std::size_t after = at + 4;
    if (after >= bytes.size() || bytes[after] < '0' || bytes[after] > '9') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  require_private_network();
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) std::abort();
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    std::perror("http_response_fuzz: cannot listen on 127.0.0.1:8080");
    std::exit(2);
  }
  std::thread(run_server, listener).detach();
  return 0;
}

// Input: one byte of flags (bit 0: the server closes after each answer;
// bit 1: HEAD first; bit 2: no GET; bit 3: follow redirects), then the bytes
// of every answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace updater;
  const std::string_view input = fuzz::as_bytes(data, size);
  if (input.empty()) return 0;
  const unsigned flags = static_cast<unsigned char>(input.front());
  {
    const std::lock_guard<std::mutex> lock(response_mutex);
    response.assign(input);
  }
  const std::string_view answer = input.substr(1);

  HttpClient client(kTimeouts);
  client.configure(kTimeouts);
  client.set_follow_redirects((flags & 8) != 0);
  MemorySink sink;
  // Every call's reply, whether it returned or raised.
  const auto check = [answer](const HttpReply& reply) {
    const int code = reply.status.value_or(-1);
    if (code != -1 && (code < 0 || code > 999 || !code_in_bytes(code, answer))) {
      fuzz::property_failed("a status code that no status line holds",
                            std::to_string(code) + " from: " + std::string(answer.substr(0, 200)));
    }
  };
  try {
    if ((flags & 2) != 0) check(client.head(kUrl));
  } catch (const HttpError& error) {
    check(error.reply());
    // a failed request: the client's own error, which the caller handles
  } catch (const std::exception& error) {
    fuzz::property_failed("HEAD failed with a foreign exception", error.what());
  }
  try {
    if ((flags & 4) == 0) check(client.get(kUrl, sink));
  } catch (const HttpStatusError& error) {
    check(error.reply());
    if (!sink.data.empty()) fuzz::property_failed("an error status wrote into the sink");
  } catch (const HttpError& error) {
    check(error.reply());  // as above
  } catch (const std::exception& error) {
    fuzz::property_failed("GET failed with a foreign exception", error.what());
  }
  client.disconnect();
  return 0;
}
