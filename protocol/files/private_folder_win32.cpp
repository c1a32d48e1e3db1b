#include "protocol/files/private_folder.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <string>
#include <vector>

#include "protocol/files/scratch_file.h"
#include "protocol/files/unique_handle.h"
#include "protocol/text/system_error_text.h"

namespace updater {
namespace {

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

[[noreturn]] void unusable(const std::filesystem::path& folder, const std::string& cause) {
  throw ScratchFileError("cannot use " + utf8(folder) +
                         " as the private folder for scratch files: " + cause);
}

// One entry of this process's token (TokenUser, TokenOwner), or empty.
std::vector<BYTE> token_entry(HANDLE token, TOKEN_INFORMATION_CLASS entry) {
  DWORD size = 0;
  GetTokenInformation(token, entry, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, entry, buffer.data(), size, &size)) return {};
  return buffer;
}

// True when `owner` is this user, or the owner that this user's new files
// get (the Administrators group for an elevated administrator).
bool is_this_user(PSID owner) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
  const UniqueHandle token(opened);
  const std::vector<BYTE> user = token_entry(token.get(), TokenUser);
  const std::vector<BYTE> default_owner = token_entry(token.get(), TokenOwner);
  return (!user.empty() &&
          EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
         (!default_owner.empty() &&
          EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner));
}

// Why the folder may not hold scratch files; empty when it is a real folder
// of this user's. Opened as itself, so a link or junction is seen as one.
std::string not_private(const std::filesystem::path& folder) {
  const UniqueHandle dir(
      CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir.valid()) return system_error_text(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(dir.get(), &info)) return system_error_text(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "it is a symbolic link or another reparse point";
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "it is not a folder";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(dir.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                       &owner, nullptr, nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return system_error_text(status);
  const bool ours = owner != nullptr && is_this_user(owner);
  LocalFree(descriptor);
  return ours ? std::string() : "it belongs to another user";
}

}  // namespace

std::filesystem::path private_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    throw ScratchFileError("cannot find the user's temporary folder for scratch files: " +
                           system_error_text(GetLastError()));
  }
  const std::filesystem::path folder =
      std::filesystem::path(std::wstring(buffer, length)) / L"brindlow_update";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    unusable(folder, system_error_text(GetLastError()));
  }
  if (const std::string why = not_private(folder); !why.empty()) unusable(folder, why);
  return folder;
}

}  // namespace updater
