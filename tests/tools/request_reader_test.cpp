// Reading a request's header block and writing an answer's bytes, without
// sockets: the limits, the query as the handlers see it, and the exact bytes
// the server has always answered.
#include "tools/update_server/request_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/update_server/http_exchange.h"

namespace updater::server {
namespace {

using State = HeadScan::State;

// Small limits let short strings reach each one: a request line of 64 bytes, a header line of 32,
// a block of 100, 3 header lines, and an ignored body of 10 bytes (10 is taken, 11 gets 413).
RequestLimits small_limits() {
  RequestLimits limits;
  limits.request_line = 64;
  limits.header_line = 32;
  limits.header_block = 100;
  limits.header_count = 3;
  limits.ignored_body = 10;
  return limits;
}

// In the request-line cases, "GET /" plus 50 a's plus " HTTP/1.1" comes to 5+50+9 = 64, which is
// accepted, while 60 a's make 74 and get 414. Sixty-six bytes with no line end are refused before
// the end arrives. "A: " with 40 x's is 43 > 32, so that header line is refused. In the block case
// the first lines total 16+30+30 = 76, and C's line takes the block past 100 while no single line
// is over 32.
TEST(ScanHead, RefusesABlockAsSoonAsItCannotFit) {
  const struct {
    const char* why;
    std::string buffer;
    State state;
    int status;
  } cases[] = {
      {"nothing yet", "", State::kNeedMore, 0},
      {"half a request line", "GET /x HT", State::kNeedMore, 0},
      {"request line, no end yet", "GET /x HTTP/1.1\r\nA: 1\r\n", State::kNeedMore, 0},
      {"whole", "GET /x HTTP/1.1\r\nA: 1\r\n\r\n", State::kComplete, 0},
      {"whole with bare line feeds", "GET /x HTTP/1.1\nA: 1\n\n", State::kComplete, 0},
      {"blank lines before it", "\r\n\r\nGET /x HTTP/1.1\r\n\r\n", State::kComplete, 0},
      {"request line at its limit", "GET /" + std::string(50, 'a') + " HTTP/1.1\r\n\r\n",
       State::kComplete, 0},
      {"request line over its limit, unfinished", std::string(66, 'a'), State::kRefused, 414},
      {"request line over its limit", "GET /" + std::string(60, 'a') + " HTTP/1.1\r\n",
       State::kRefused, 414},
      {"header line over its limit, unfinished", "GET / HTTP/1.1\r\nA: " + std::string(40, 'x'),
       State::kRefused, 431},
      {"four header lines", "GET / HTTP/1.1\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n\r\n",
       State::kRefused, 431},
      {"three header lines", "GET / HTTP/1.1\r\nA: 1\r\nB: 1\r\nC: 1\r\n\r\n", State::kComplete, 0},
      {"block over its limit",
       "GET / HTTP/1.1\r\nA: " + std::string(25, 'x') + "\r\nB: " + std::string(25, 'x') +
           "\r\nC: " + std::string(25, 'x') + "\r\nD: " + std::string(20, 'x'),
       State::kRefused, 431},
  };
  // A complete scan of a whole case must report a length equal to the buffer's size, since no
  // bytes follow the blank line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    HeadScanner whole;
    const HeadScan scan = whole.scan(c.buffer, small_limits());
    EXPECT_EQ(scan.state, c.state);
    EXPECT_EQ(scan.status, c.status);
    if (c.state == State::kComplete) {
      EXPECT_EQ(scan.length, c.buffer.size());
    }
    // The same bytes a byte at a time: at each step the verdict a fresh look
    // at the bytes so far gives, and at the end the same one.
    HeadScanner trickled;
    // One scanner is reused on ever longer prefixes and must agree at each one with a fresh
    // scanner, so nothing it keeps between calls may change a verdict. It stops at the first
    // prefix that is not kNeedMore.
    HeadScan last;
    for (std::size_t size = 0; size <= c.buffer.size(); ++size) {
      const std::string_view so_far = std::string_view(c.buffer).substr(0, size);
      last = trickled.scan(so_far, small_limits());
      const HeadScan fresh = HeadScanner().scan(so_far, small_limits());
      ASSERT_EQ(last.state, fresh.state) << size << " bytes";
      ASSERT_EQ(last.status, fresh.status) << size << " bytes";
      if (last.state != State::kNeedMore) break;
    }
    EXPECT_EQ(last.state, c.state);
    EXPECT_EQ(last.status, c.status);
    EXPECT_EQ(last.length, scan.length);
  }
}

// A refusal of 0 means the head was taken. body_length is checked even when refused: 413 keeps 11,
// 405 keeps 5, and two differing lengths keep the first, 1. Any Transfer-Encoding gives 400, and
// POST gives 405 where an unknown or lower-case method gives 400.
TEST(ReadHead, TakesOnlyGetAndHeadAndBoundsTheirBody) {
  const struct {
    const char* why;
    std::string head;
    int refusal;
    std::size_t body;
  } cases[] = {
      {"GET", "GET /x HTTP/1.1\r\n\r\n", 0, 0},
      {"HEAD with a small body", "HEAD /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 0, 10},
      {"GET with a larger body", "GET /x HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 413, 11},
      {"two lengths that differ",
       "GET /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, 1},
      {"a length that is no number", "GET /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400, 0},
      {"the same length twice", "GET /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
       0, 3},
      {"chunks", "GET /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 400, 0},
      {"another transfer coding", "GET /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400, 0},
      {"bare line feeds", "\nHEAD /x HTTP/1.1\nContent-Length: 2\n\n", 0, 2},
      {"POST", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 405, 5},
      {"unknown method", "BREW /x HTTP/1.1\r\n\r\n", 400, 0},
      {"lower-case method", "get /x HTTP/1.1\r\n\r\n", 400, 0},
      {"HTTP/1.2", "GET /x HTTP/1.2\r\n\r\n", 400, 0},
      {"no version", "GET /x\r\n\r\n", 400, 0},
      {"folded header line", "GET /x HTTP/1.1\r\nA: 1\r\n  more\r\n\r\n", 400, 0},
      {"header without colon", "GET /x HTTP/1.1\r\nA 1\r\n\r\n", 400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RequestHead head = read_head(c.head, small_limits());
    EXPECT_EQ(head.refusal, c.refusal) << head.reason;
    EXPECT_EQ(head.body_length, c.body);
  }
}

// This head covers several decoding rules. "%20" in the path becomes a space, and "a" with no '='
// gets an empty value. "=b" ends up as key "b", while "c=d=e" keeps "e". '+' becomes a space but
// "%2B" becomes '+'. "%u3042" becomes the three UTF-8 bytes shown. A repeated "lang=ja" is kept
// once, and "#frag" is left out of the query.
TEST(ReadHead, DecodesThePathAndTheQueryAsTheHandlersHaveAlwaysSeenThem) {
  const RequestHead head = read_head(
      "GET /get%20sid.php?a&=b&c=d=e&+x+=%41%u3042&lang=ja&lang=en&lang=ja&s=a+b%2B#frag "
      "HTTP/1.1\r\nConnection: close\r\n\r\n",
      RequestLimits{});
  ASSERT_EQ(head.refusal, 0) << head.reason;
  EXPECT_EQ(head.request.method, "GET");
  EXPECT_EQ(head.request.path, "/get sid.php");
  const std::multimap<std::string, std::string> expected = {
      {" x ", "A\xE3\x81\x82"}, {"a", ""},      {"b", ""},    {"c", "e"},
      {"lang", "ja"},           {"lang", "en"}, {"s", "a b+"}};
  EXPECT_EQ(head.request.params, expected);
  EXPECT_TRUE(head.close_requested);
  EXPECT_FALSE(head.http_1_0);

  // Empty braces give default RequestLimits. An HTTP/1.0 head with "Keep-Alive" sets
  // keep_alive_requested.
  const RequestHead old = read_head("GET /x HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", {});
  EXPECT_TRUE(old.http_1_0);
  EXPECT_TRUE(old.keep_alive_requested);
  EXPECT_FALSE(old.close_requested);
  // Only the exact word closes, as before.
  EXPECT_FALSE(read_head("GET /x HTTP/1.1\r\nConnection: Close\r\n\r\n", {}).close_requested);
}

// The expected headers come in name order. HEAD adds Accept-Ranges and keeps Content-Length but
// sends no body. Keep-Alive appears only when not closing, and an empty content type gives no
// Content-Type line.
TEST(FormatAnswer, GivesTheBytesTheServerHasAlwaysAnswered) {
  // Content-Length 25 is the 3 byte-order-mark bytes plus the 22 characters of the address.
  const Answer text{200, "\xEF\xBB\xBFhttp://localhost:18081", "text/plain; charset=UTF-8"};
  const struct {
    const char* why;
    Answer answer;
    AnswerFraming framing;
    std::string bytes;
  } cases[] = {
      {"GET, closing",
       text,
       {false, true, "timeout=1, max=1000"},
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 25\r\nContent-Type: text/plain; "
       "charset=UTF-8\r\n\r\n\xEF\xBB\xBFhttp://localhost:18081"},
      {"HEAD, closing",
       text,
       {true, true, "timeout=1, max=1000"},
       "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: "
       "25\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"},
      {"GET, kept alive",
       text,
       {false, false, "timeout=1, max=1000"},
       "HTTP/1.1 200 OK\r\nContent-Length: 25\r\nContent-Type: text/plain; "
       "charset=UTF-8\r\nKeep-Alive: timeout=1, "
       "max=1000\r\n\r\n\xEF\xBB\xBFhttp://localhost:18081"},
      {"HEAD of a missing path, kept alive",
       Answer{404, {}, {}},
       {true, false, "timeout=1, max=1000"},
       "HTTP/1.1 404 Not Found\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\nKeep-Alive: "
       "timeout=1, max=1000\r\n\r\n"},
      {"GET of a missing path, closing",
       Answer{404, {}, {}},
       {false, true, ""},
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(format_answer(c.answer, c.framing), c.bytes);
  }
  // A refusal is a status line with its reason phrase, followed by Connection: close and a zero
  // length.
  EXPECT_EQ(format_refusal(431),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: "
            "0\r\n\r\n");
}

}  // namespace
}  // namespace updater::server
