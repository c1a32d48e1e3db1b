/*
 * Turns a handler's Answer, or a bare status for a refusal, into the bytes of an HTTP/1.1
 * response, and both formatters take their reason phrase from status_text.
 */
#include "tools/update_server/http_exchange.h"

namespace updater::server {

std::string_view status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string format_answer(const Answer& answer, const AnswerFraming& framing) {
  std::string out;
  // The 160 bytes cover the status line and framing headers; the body is counted only when it will
  // be sent, since a HEAD sends none.
  out.reserve(160 + (framing.head ? 0 : answer.body.size()));
  out += "HTTP/1.1 ";
  out += std::to_string(answer.status);
  out += ' ';
  out += status_text(answer.status);
  out += "\r\n";
  if (framing.head) out += "Accept-Ranges: bytes\r\n";
  if (framing.close) out += "Connection: close\r\n";
  out += "Content-Length: ";
  // The body's real size is sent even for a HEAD, so its headers match what the GET would have
  // said.
  out += std::to_string(answer.body.size());
  out += "\r\n";
  if (!answer.content_type.empty()) {
    out += "Content-Type: ";
    out += answer.content_type;
    out += "\r\n";
  }
  if (!framing.close) {
    out += "Keep-Alive: ";
    out += framing.keep_alive;
    out += "\r\n";
  }
  out += "\r\n";
  if (!framing.head) out += answer.body;
  return out;
}

std::string format_refusal(int status) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_text(status)) + "\r\n";
  // A 405 names the methods this server takes, as HTTP expects of that status.
  if (status == 405) out += "Allow: GET, HEAD\r\n";
  out += "Connection: close\r\nContent-Length: 0\r\n\r\n";
  return out;
}

}  // namespace updater::server
