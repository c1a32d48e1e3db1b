#include "tools/update_server/redis_connection.h"

#include <curl/curl.h>
#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "protocol/http/curl_handle.h"
#include "protocol/http/url.h"

namespace updater::server {
namespace {

// Example: 2500 ms gives {2 s, 500000 us}; 0 or a negative count is raised to 1 ms and gives {0,
// 1000}.
timeval to_timeval(std::chrono::milliseconds timeout) {
  // hiredis takes a zero time as "wait for ever"; the least wait is 1 ms.
  const auto millis = std::max<std::int64_t>(timeout.count(), 1);
  return timeval{static_cast<time_t>(millis / 1000),
                 static_cast<suseconds_t>(millis % 1000 * 1000)};
}

int parse_number(const std::string& text, int limit, const std::string& what,
                 const std::string& url) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "80x" stops before the end and fails; "-1" parses but fails the
  // range check; the limit itself is allowed.
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > limit) {
    throw RedisUrlError("the Redis URL \"" + url + "\" has no valid " + what + " (\"" + text +
                        "\")");
  }
  return value;
}

}  // namespace

std::string RedisAddress::shown() const {
  // The host is kept without brackets, so a colon can only mean IPv6; brackets are put back so the
  // port stays readable, e.g. "::1" gives "[::1]:6379/0".
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" +
         std::to_string(database);
}

RedisAddress parse_redis_url(const std::string& url) {
  const std::string wanted = "give redis://HOST[:PORT][/DB]";
  if (!url.starts_with("redis://")) {
    throw RedisUrlError("the sessions store \"" + url + "\" is not a Redis URL; " + wanted);
  }
  const CurlUrl handle(curl_url());
  if (!handle) throw RedisUrlError("out of memory while reading the Redis URL");
  // curl does not know the redis scheme and would refuse the URL without this flag.
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    throw RedisUrlError("the Redis URL \"" + url + "\" is malformed (" + curl_url_strerror(code) +
                        "); " + wanted);
  }
  if (url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD) ||
      url_part(handle.get(), CURLUPART_QUERY) || url_part(handle.get(), CURLUPART_FRAGMENT)) {
    throw RedisUrlError("the Redis URL \"" + url +
                        "\" holds more than a host, a port and a database; " + wanted);
  }
  RedisAddress address;
  address.host = url_part(handle.get(), CURLUPART_HOST).value_or("");
  // A bracketed IPv6 host is stripped here, since the bare address is what hiredis connects to.
  if (address.host.starts_with('[') && address.host.ends_with(']')) {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  if (address.host.empty()) throw RedisUrlError("the Redis URL \"" + url + "\" names no host");
  if (const auto port = url_part(handle.get(), CURLUPART_PORT)) {
    address.port = parse_number(*port, 65535, "port", url);
  }
  // "/3" gives database 3; a path of "/" or no path leaves the default 0. The cap is 1 << 20,
  // which is 1048576.
  std::string path = url_part(handle.get(), CURLUPART_PATH).value_or("/");
  if (path.starts_with('/')) path.erase(0, 1);
  if (!path.empty()) address.database = parse_number(path, 1 << 20, "database number", url);
  return address;
}

void RedisReplyFree::operator()(redisReply* reply) const noexcept { freeReplyObject(reply); }
void RedisContextFree::operator()(redisContext* context) const noexcept { redisFree(context); }

RedisConnection::RedisConnection(const RedisAddress& address, std::chrono::milliseconds timeout)
    : shown_(address.shown()) {
  // The deadline is taken before connecting, so connect and SELECT together stay within `timeout`;
  // if nothing is left, command throws RedisTimeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  context_.reset(redisConnectWithTimeout(address.host.c_str(), address.port, to_timeval(timeout)));
  if (!context_) throw SessionStoreError("out of memory for a Redis connection");
  if (context_->err != 0) {
    broken_ = true;
    const std::string reason = context_->errstr;
    throw SessionStoreError("cannot connect to Redis at " + shown_ + ": " + reason);
  }
  if (address.database != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    command({"SELECT", std::to_string(address.database)}, left);
  }
}

void RedisConnection::fail(std::chrono::milliseconds timeout) {
  broken_ = true;
  // hiredis reports a socket timeout as an I/O error, so only errno tells a timeout from other I/O
  // failures.
  const bool timed_out = context_->err == REDIS_ERR_IO &&
                         (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS);
  if (timed_out) {
    throw RedisTimeout("Redis at " + shown_ + " did not answer within " +
                       std::to_string(timeout.count()) + " ms");
  }
  if (context_->err == REDIS_ERR_EOF) {
    throw SessionStoreError("Redis at " + shown_ + " closed the connection");
  }
  throw SessionStoreError("the connection to Redis at " + shown_ + " failed: " + context_->errstr);
}

RedisReply RedisConnection::command(const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) {
  // A deadline already past never reaches the network, but the connection is still marked broken.
  if (timeout.count() <= 0) {
    broken_ = true;
    throw RedisTimeout("Redis at " + shown_ + " did not answer in the time allowed");
  }
  // Each call gets its own remaining time, so the socket timeout is set again on every command.
  if (redisSetTimeout(context_.get(), to_timeval(timeout)) != REDIS_OK) fail(timeout);
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const std::string& arg : args) {
    // Pointer and length pairs let an argument hold any bytes, NUL included; `args` outlives the
    // call.
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  RedisReply reply(static_cast<redisReply*>(redisCommandArgv(
      context_.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())));
  if (!reply) fail(timeout);
  // An error reply leaves broken_ unset, so the connection stays reusable; args.front() names the
  // refused command, so `args` must not be empty.
  if (reply->type == REDIS_REPLY_ERROR) {
    throw SessionStoreError("Redis at " + shown_ + " refused " + args.front() + ": " +
                            std::string(reply->str, reply->len));
  }
  return reply;
}

}  // namespace updater::server
