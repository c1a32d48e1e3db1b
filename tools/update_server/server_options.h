#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/update_server/update_server.h"

namespace updater::server {

// What the command line asks of the server.
struct Arguments {
  std::string catalog;
  std::string check_catalog;  // --check-catalog: the folder to check only; empty: serve
  ServerOptions server;
  std::size_t log_buffer = 1 << 20;  // bytes of log lines held while the reader is slow
};

// The command line read: the arguments, a request for the usage text, or
// why it cannot be served (a message that names the option).
struct ParsedArguments {
  Arguments arguments;
  bool help = false;
  std::string error;  // empty: the arguments are good
};

// Reads the options (without the program's name). Each option takes its
// value as the next argument or after "=" (--threads=4).
ParsedArguments parse_arguments(const std::vector<std::string_view>& args);

// The usage text that --help prints and a wrong command line follows.
std::string_view usage_text();

}  // namespace updater::server
