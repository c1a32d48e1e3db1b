#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/update_server/session_store.h"

struct redisContext;
struct redisReply;

namespace updater::server {

// A --sessions value that is no redis://HOST[:PORT][/DB] URL.
class RedisUrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Redis gave no answer in the time allowed. The connection is unusable then:
// a late answer would be taken for the answer to the next command.
class RedisTimeout : public SessionStoreError {
 public:
  using SessionStoreError::SessionStoreError;
};

struct RedisAddress {
  std::string host;
  int port = 6379;
  int database = 0;

  // "127.0.0.1:6379/0", as messages name it.
  std::string shown() const;
};

// Reads redis://HOST[:PORT][/DB]; an IPv6 host stands in brackets.
RedisAddress parse_redis_url(const std::string& url);

struct RedisReplyFree {
  void operator()(redisReply* reply) const noexcept;
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyFree>;
struct RedisContextFree {
  void operator()(redisContext* context) const noexcept;
};

// One connection to Redis, used by one thread at a time. Every wait on the
// network is bounded by the time the caller allows.
class RedisConnection {
 public:
  // Connects and selects the database. Throws SessionStoreError.
  RedisConnection(const RedisAddress& address, std::chrono::milliseconds timeout);
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends one command and returns its reply. Throws RedisTimeout when no
  // reply comes within `timeout`, SessionStoreError when the connection
  // fails or Redis answers with an error.
  RedisReply command(const std::vector<std::string>& args, std::chrono::milliseconds timeout);
  // After a failed connection or a timeout: the connection must be dropped.
  bool broken() const { return broken_; }

 private:
  [[noreturn]] void fail(std::chrono::milliseconds timeout);

  std::string shown_;
  std::unique_ptr<redisContext, RedisContextFree> context_;
  bool broken_ = false;
};

}  // namespace updater::server
