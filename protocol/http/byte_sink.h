#pragma once

#include <cstdint>
#include <string_view>

namespace updater {

// Where a GET writes its body. Writing starts at the sink's position when the
// call begins; a redirect cuts the sink back to that position.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual std::uint64_t position() const = 0;
  // Drops everything from `position` on; later writes continue there.
  virtual void truncate(std::uint64_t position) = 0;
};

}  // namespace updater
