// Times one start of a windowed Windows program and weighs it, from inside
// Windows (under Wine: the same prefix):
//
//   window_start_win32 [--until-lines=N] [--settle-ms=N] [--echo=1] -- PROGRAM [ARGS...]
//
// Starts PROGRAM with its standard output on a pipe and measures the time
// from just before its start to the moment one of its top-level windows is
// visible. Then, with --until-lines, waits until it has written N lines.
// From the window's showing on, it weighs the program's private bytes (its
// committed memory that is neither an image nor a mapped file) every 20 ms;
// after --settle-ms more (default 300) it ends the program and prints one
// line: "shown_ms=<ms> private_kib=<KiB> peak_private_kib=<KiB>". Exit
// --echo=1 copies what the program writes to standard error. Exit
// status 0 on success, 1 when the program ended or nothing happened within
// 30 s.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/flags.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLimit{30};
constexpr DWORD kWeighMs = 20;

std::wstring quoted(const char* argument) {
  std::wstring text = L"\"";
  for (const char* at = argument; *at != '\0'; ++at) text += static_cast<wchar_t>(*at);
  return text + L"\"";
}

struct Child {
  PROCESS_INFORMATION process{};
  HANDLE output = nullptr;
  ~Child() {
    if (process.hProcess != nullptr) {
      ::TerminateProcess(process.hProcess, 0);
      ::WaitForSingleObject(process.hProcess, 5000);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    if (output != nullptr) ::CloseHandle(output);
  }
};

void start(Child& child, int argc, char** argv) {
  std::wstring command;
  for (int i = 0; i < argc; ++i) command += (i > 0 ? L" " : L"") + quoted(argv[i]);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&child.output, &write_end, &inherit, 0)) throw std::runtime_error("no pipe");
  ::SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child.process);
  ::CloseHandle(write_end);
  if (!started) throw std::runtime_error("cannot start the program");
}

struct Search {
  DWORD process;
  bool found;
};

bool window_shown(DWORD process) {
  Search search{process, false};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == wanted->process && ::IsWindowVisible(window)) wanted->found = true;
        return !wanted->found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Committed private memory: what Windows counts as a process's private bytes.
SIZE_T private_bytes(HANDLE process) {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr;
       ::VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

bool alive(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

bool echo = false;

// The lines the program wrote so far, counted into `seen`.
void count_lines(HANDLE output, long& seen) {
  DWORD waiting = 0;
  while (::PeekNamedPipe(output, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    char buffer[4096];
    DWORD got = 0;
    if (!::ReadFile(output, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr)) return;
    seen += std::count(buffer, buffer + got, '\n');
    if (echo) std::fwrite(buffer, 1, got, stderr);
    waiting = 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const long until_lines = updater::bench::take_flag(argc, argv, "until-lines", 0);
    const long settle_ms = updater::bench::take_flag(argc, argv, "settle-ms", 300);
    echo = updater::bench::take_flag(argc, argv, "echo", 0) != 0;
    int first = 1;
    while (first < argc && std::string(argv[first]) != "--") ++first;
    if (first + 1 >= argc) throw std::runtime_error("no program given after --");
    Child child;
    const Clock::time_point began = Clock::now();
    start(child, argc - first - 1, argv + first + 1);
    const Clock::time_point deadline = began + kLimit;
    HANDLE process = child.process.hProcess;
    while (!window_shown(child.process.dwProcessId)) {
      if (Clock::now() > deadline || !alive(process)) throw std::runtime_error("no window shown");
      ::Sleep(1);
    }
    const auto shown = std::chrono::duration<double, std::milli>(Clock::now() - began);
    long lines = 0;
    SIZE_T peak = private_bytes(process);
    for (count_lines(child.output, lines); lines < until_lines; count_lines(child.output, lines)) {
      if (Clock::now() > deadline || !alive(process)) {
        throw std::runtime_error("the program wrote " + std::to_string(lines) + " lines, not " +
                                 std::to_string(until_lines));
      }
      ::Sleep(kWeighMs);
      peak = std::max(peak, private_bytes(process));
    }
    const Clock::time_point settled = Clock::now() + std::chrono::milliseconds(settle_ms);
    SIZE_T last = private_bytes(process);
    while (Clock::now() < settled) {
      ::Sleep(kWeighMs);
      last = private_bytes(process);
      peak = std::max(peak, last);
    }
    if (!alive(process)) throw std::runtime_error("the program ended");
    std::printf("shown_ms=%.1f private_kib=%zu peak_private_kib=%zu\n", shown.count(),
                static_cast<std::size_t>(last / 1024), static_cast<std::size_t>(peak / 1024));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_start_win32: %s\n", error.what());
    return 1;
  }
}
