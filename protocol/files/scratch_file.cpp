/*
 * Builds the error messages for scratch files and picks the folder a scratch file is made in.
 * describe_path turns a path into a quoted name plus an absolute folder, refuse wraps that in a
 * ScratchFileError, and fail first turns a system error code into text. create_scratch_file tries
 * the given name first and goes to the private folder only after an error marked as a refused
 * folder.
 */
#include "protocol/files/scratch_file.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "protocol/files/private_folder.h"
#include "protocol/files/scratch_file_failure.h"
#include "protocol/text/system_error_text.h"

namespace updater {

// The folder is named in full, so that a player who reads the message knows
// where to look.
std::string describe_path(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // A relative name is resolved against the current folder and normalized, so "../x" in /a/b reads
  // as "x" in /a. Without a current folder, the message says "the current folder".
  if (path.is_relative()) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    folder = error ? std::filesystem::path(u8"the current folder")
                   : (current / path).lexically_normal().parent_path();
  }
  // A path ending in a separator has no file name, so the whole path is quoted.
  const std::u8string name = path.filename().empty() ? path.u8string() : path.filename().u8string();
  const std::u8string where = folder.u8string();
  std::string text(1, '"');
  text.append(name.begin(), name.end());
  text += "\" in ";
  text.append(where.begin(), where.end());
  return text;
}

namespace scratch_file_failure {

void refuse(const std::string& what, const std::filesystem::path& path, const std::string& cause) {
  throw ScratchFileError(what + " " + describe_path(path) + ": " + cause);
}

void fail(const std::string& what, const std::filesystem::path& path, unsigned long error) {
  refuse(what, path, system_error_text(error));
}

}  // namespace scratch_file_failure

std::unique_ptr<ScratchFile> create_scratch_file(const std::filesystem::path& name) {
  try {
    return std::make_unique<ScratchFile>(name);
  } catch (const ScratchFileError& refused) {
    // Any other refusal, such as a planted link, is rethrown unchanged.
    if (!refused.folder_refused()) throw;
    std::filesystem::path folder;
    try {
      folder = private_folder();
    } catch (const ScratchFileError& unusable) {
      throw ScratchFileError(std::string(refused.what()) + "; " + unusable.what());
    }
    return std::make_unique<ScratchFile>(folder / name.filename());
  }
}

}  // namespace updater
