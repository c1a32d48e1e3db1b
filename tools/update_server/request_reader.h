#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/update_server/http_exchange.h"

namespace updater::server {

// How much of a request the server reads before it refuses it.
struct RequestLimits {
  std::size_t request_line = 8 * 1024;   // longer: 414
  std::size_t header_line = 8 * 1024;    // one header line longer: 431
  std::size_t header_block = 64 * 1024;  // the header lines together longer: 431
  std::size_t header_count = 100;        // more header lines: 431
  // A body on GET or HEAD up to this size is read and dropped; a longer one
  // is refused (413).
  std::size_t ignored_body = 8 * 1024;
};

// Where the header block of the request at the start of a buffer stands.
struct HeadScan {
  enum class State { kNeedMore, kComplete, kRefused };
  State state = State::kNeedMore;
  std::size_t length = 0;  // kComplete: the bytes of the block, its empty line included
  int status = 0;          // kRefused: 400, 414 or 431
  std::string reason;      // kRefused: for the log
};

// Measures the lines of a header block as its bytes arrive, checking each
// limit as soon as the bytes it counts are there, so that a block that will
// never fit is refused before it is whole. It remembers how far it has
// looked: each call only reads the bytes that are new since the last one,
// however the block trickles in.
class HeadScanner {
 public:
  // `buffer` starts where the request starts and holds every byte of it
  // that has arrived; each call passes the same bytes and perhaps more.
  HeadScan scan(std::string_view buffer, const RequestLimits& limits);

  // For the next request.
  void reset() { *this = HeadScanner(); }

 private:
  // The verdict on a line of `length` bytes; `complete`: its end has arrived.
  HeadScan check_line(std::size_t length, bool complete, const RequestLimits& limits);

  bool started_ = false;   // past the blank lines before the request line
  std::size_t pos_ = 0;    // bytes looked at
  std::size_t line_ = 0;   // where the current line starts
  std::size_t lines_ = 0;  // whole lines so far, the request line included
  std::size_t block_ = 0;  // the header lines' bytes, line breaks not counted
};

// A complete header block, read.
struct RequestHead {
  Request request;  // remote_addr is left empty
  bool http_1_0 = false;
  bool close_requested = false;       // "Connection: close"
  bool keep_alive_requested = false;  // "Connection: Keep-Alive", which HTTP/1.0 needs
  std::size_t body_length = 0;        // Content-Length
  int refusal = 0;                    // non-zero: answer this status and close
  std::string reason;                 // why it is refused, for the log
};

// Reads a header block found by HeadScanner. Only GET and HEAD are served:
// another method is refused (405) before its body is read, and so is a body
// on GET or HEAD that is larger than `limits.ignored_body` or sent in chunks.
RequestHead read_head(std::string_view head, const RequestLimits& limits);

// Percent-decodes `text` ("%41" and "%u0041" both give "A"); with
// `plus_is_space`, "+" gives a space. A "%" that starts no escape stays.
std::string decode_url(std::string_view text, bool plus_is_space);

}  // namespace updater::server
