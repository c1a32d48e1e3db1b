#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/http/byte_sink.h"

namespace updater::testing {

// A body sink that keeps what it is given in memory, for tests of the client.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string initial = {}) : bytes(std::move(initial)) {}
  void write(std::string_view data) override { bytes.append(data); }
  std::uint64_t position() const override { return bytes.size(); }
  void truncate(std::uint64_t position) override { bytes.resize(position); }
  std::string bytes;
};

}  // namespace updater::testing
