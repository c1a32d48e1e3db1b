// Reading an answer file back as one text. The "per_byte" counter is the
// time per byte of the file: it stays flat across sizes when decoding,
// cutting and joining grow linearly with the body. From about 32 MB on,
// every read-back gets fresh pages from the system for its text.
//
// The floors of the UTF-8 and Windows-31J read-backs are ICU's bulk
// conversion of the same bytes into a buffer that is not cleared first.
// Before the benchmarks, the program prints each read-back's peak resident
// memory against the bytes, the text and what the process held before.
// --mib=N sets the largest body (default 100).

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/floor_ratio.h"
#include "protocol/text/answer_text.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Repeats `piece` until the body holds `size` bytes (cut at a piece boundary).
std::string repeated(std::string_view prefix, std::string_view piece, std::size_t size) {
  std::string body(prefix);
  body.reserve(size + piece.size());
  while (body.size() + piece.size() <= size) body.append(piece);
  return body;
}

// "g1," + five hiragana + "|" + CR LF, with no mark: Windows-31J.
std::string windows31j_body(std::size_t size) {
  return repeated("", "g1,\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8|\r\n", size);
}
// UTF-8 mark, Japanese text and a four-byte character per line.
std::string utf8_body(std::size_t size) {
  return repeated("\xEF\xBB\xBF", "g1,\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86 \xF0\x9F\x98\x80|\r\n",
                  size);
}
// No mark, ASCII only: the common case of a URL or a session id.
std::string ascii_body(std::size_t size) {
  return repeated("", "a3.dat,b3.dat|a2.dat,b2.dat\r\n", size);
}
// "g1," U+3042 CR LF in UTF-16 LE.
std::string utf16_body(std::size_t size) {
  static constexpr char kLine[] = {'g', 0, '1', 0, ',', 0, 0x42, 0x30, '\r', 0, '\n', 0};
  return repeated("\xFF\xFE", std::string_view(kLine, sizeof kLine), size);
}

void per_byte(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["per_byte"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void run(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto answer = updater::read_answer_text(body);
    benchmark::DoNotOptimize(answer);
  }
  per_byte(state, body.size());
}

// ICU's bulk conversion, the floor of a read-back.
void run_floor(benchmark::State& state, const std::string& body, const char* converter_name,
               std::size_t skip) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(converter_name, &error);
  const std::string_view bytes = std::string_view(body).substr(skip);
  for (auto _ : state) {
    std::unique_ptr<UChar[]> text(new UChar[bytes.size() + 1]);
    error = U_ZERO_ERROR;
    const int32_t units =
        ucnv_toUChars(converter, text.get(), static_cast<int32_t>(bytes.size() + 1), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &error);
    benchmark::DoNotOptimize(units);
    benchmark::DoNotOptimize(text.get());
  }
  ucnv_close(converter);
  if (U_FAILURE(error)) state.SkipWithError(u_errorName(error));
  per_byte(state, body.size());
}

// A value from /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Peak resident memory of one read-back against the bytes, the text and what
// the process held before, which already includes the bytes.
void print_peak_memory(const char* label, const std::string& body) {
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the peak to the current resident size
  }
  const long before_kib = status_kib("VmRSS");
  const auto answer = updater::read_answer_text(body);
  const long peak_kib = status_kib("VmHWM");
  const double text_kib =
      answer ? static_cast<double>(answer->size() * sizeof(char16_t)) / 1024.0 : 0.0;
  if (before_kib <= 0 || peak_kib <= 0) {
    std::printf("memory %-40s cannot be read here\n", label);
    return;
  }
  std::printf("memory %-40s peak %.3fx of bytes + text + baseline (%.0f MiB over %.0f MiB)\n",
              label, static_cast<double>(peak_kib) / (static_cast<double>(before_kib) + text_kib),
              static_cast<double>(peak_kib) / 1024.0,
              (static_cast<double>(before_kib) + text_kib) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const auto largest = static_cast<std::size_t>(updater::bench::take_flag(argc, argv, "mib", 100));
  for (const auto& [label, make] : {std::pair{"BM_ReadBackUtf8", &utf8_body},
                                    std::pair{"BM_ReadBackWindows31J", &windows31j_body}}) {
    const std::string body = make(largest * kMiB);
    print_peak_memory(label, body);
  }

  static std::vector<std::string> bodies;
  bodies.reserve(16);
  for (const std::size_t mib : {std::size_t{1}, largest}) {
    const std::string arg = "/" + std::to_string(mib * kMiB);
    const std::string& utf8 = bodies.emplace_back(utf8_body(mib * kMiB));
    const std::string& cp932 = bodies.emplace_back(windows31j_body(mib * kMiB));
    const std::string& ascii = bodies.emplace_back(ascii_body(mib * kMiB));
    const std::string& utf16 = bodies.emplace_back(utf16_body(mib * kMiB));
    const auto add = [&arg](const char* name, auto function) {
      benchmark::RegisterBenchmark((std::string(name) + arg).c_str(), function)
          ->Unit(benchmark::kMillisecond);
    };
    add("BM_ReadBackUtf8", [&utf8](benchmark::State& s) { run(s, utf8); });
    add("BM_ReadBackUtf8_floor", [&utf8](benchmark::State& s) { run_floor(s, utf8, "UTF-8", 3); });
    add("BM_ReadBackWindows31J", [&cp932](benchmark::State& s) { run(s, cp932); });
    add("BM_ReadBackWindows31J_floor",
        [&cp932](benchmark::State& s) { run_floor(s, cp932, "windows-31j", 0); });
    add("BM_ReadBackAscii", [&ascii](benchmark::State& s) { run(s, ascii); });
    add("BM_ReadBackUtf16", [&utf16](benchmark::State& s) { run(s, utf16); });
    if (mib == largest) break;
  }
  return updater::bench::run_with_ratios(argc, argv);
}
