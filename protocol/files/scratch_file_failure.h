#pragma once

#include <filesystem>
#include <string>

// The errors of the scratch file's platform forms, written once for both.
namespace updater::scratch_file_failure {

// Raises ScratchFileError: "<what> "<name>" in <folder>: <cause>".
[[noreturn]] void refuse(const std::string& what, const std::filesystem::path& path,
                         const std::string& cause);

// The same, with the system's text for `error` (errno, or GetLastError() on
// Windows) as the cause.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path,
                       unsigned long error);

}  // namespace updater::scratch_file_failure
