#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/files/file_present.h"
#include "protocol/files/network_name.h"

namespace updater {

namespace {

// What a look-up of the exact path found.
enum class Probe {
  kPresent,     // an entry that is not a directory
  kNotPresent,  // a directory, a link that leads nowhere readable, an unusable name
  kMissing,     // no entry of exactly this name (it may exist in another letter case)
};

// A directory entry found by a search, with its type as the directory reports it.
struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The file system's form of a name: "\" becomes "/" (the server writes names
// for Windows clients, where it separates folders), the text becomes UTF-8.
// A name that has no such form (an unpaired surrogate, an embedded U+0000)
// cannot name a file.
std::optional<std::string> native_path(std::u16string_view name) {
  std::u16string text(name);
  for (char16_t& c : text) {
    if (c == u'\0') return std::nullopt;
    if (c == u'\\') c = u'/';
  }
  std::string path(text.size() * 3, '\0');  // a UTF-16 code unit needs at most 3 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(path.data(), static_cast<int32_t>(path.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), U_SENTINEL, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Searches `dir` for `name` as a Windows directory search would: the exact
// name if it is there, otherwise a name that differs only in ASCII letter
// case; of several such, the first in byte order, so the answer never depends
// on the order in which the directory lists its entries.
std::optional<Entry> find_entry(const std::string& dir, std::string_view name) {
  DirHandle handle(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!handle) return std::nullopt;
  std::optional<Entry> best;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view candidate = entry->d_name;
    if (candidate == name) return Entry{std::string(candidate), entry->d_type};
    if (equal_ignoring_ascii_case(candidate, name) && (!best || candidate < best->name)) {
      best = Entry{std::string(candidate), entry->d_type};
    }
  }
  return best;
}

// True when the entry does not count as a file: a directory, or a link whose
// target cannot be examined (it may well be one).
bool is_directory_entry(const std::string& dir, const Entry& entry) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_UNKNOWN && entry.type != DT_LNK) return false;
  // The directory did not say, or the entry is a link: its target decides.
  // When that cannot be read either, an entry of unknown type counts as what
  // it most likely is, an ordinary file, and a link as not present.
  struct stat st {};
  const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + entry.name;
  if (::stat(path.c_str(), &st) != 0) return entry.type == DT_LNK;
  return S_ISDIR(st.st_mode);
}

// Splits "a/b/c" into "a/b" and "c", "c" into "" and "c", "/c" into "/" and "c".
std::pair<std::string, std::string> split_parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// Used when the path itself could not be examined (a folder on the way may
// not be searched, for example): the entry in its parent's listing decides.
Probe search_parent(const std::string& path) {
  const auto [dir, name] = split_parent(path);
  if (name.empty()) return Probe::kNotPresent;
  const std::optional<Entry> entry = find_entry(dir, name);
  if (!entry) return Probe::kNotPresent;
  return is_directory_entry(dir, *entry) ? Probe::kNotPresent : Probe::kPresent;
}

// A link counts only when its target is not a directory and can be opened for
// reading. The open never waits (a FIFO at the target would otherwise block
// until a writer came) and the descriptor is closed at once.
bool link_target_readable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Probe probe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Probe::kNotPresent;
    if (S_ISLNK(st.st_mode))
      return link_target_readable(path) ? Probe::kPresent : Probe::kNotPresent;
    return Probe::kPresent;
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return Probe::kMissing;
    case ENAMETOOLONG:
      return Probe::kNotPresent;
    default:
      return search_parent(path);
  }
}

// Rebuilds `path` component by component, taking each component as it is
// where it exists and otherwise the entry of its folder that matches it
// without regard to ASCII letter case. Empty when some component matches
// nothing.
std::optional<std::string> match_letter_case(const std::string& path) {
  std::string resolved = path.starts_with('/') ? "/" : "";
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string_view component = std::string_view(path).substr(begin, end - begin);
    begin = end + 1;
    if (component.empty()) continue;

    const std::string parent = resolved;
    if (!resolved.empty() && !resolved.ends_with('/')) resolved += '/';
    const std::string exact = resolved + std::string(component);
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0 || errno != ENOENT) {
      resolved = exact;
      continue;
    }
    const std::optional<Entry> entry = find_entry(parent, component);
    if (!entry) return std::nullopt;
    resolved += entry->name;
  }
  // A trailing "/" asks for a folder; keep it so that a file does not match.
  if (path.ends_with('/') && !resolved.ends_with('/')) resolved += '/';
  return resolved;
}

}  // namespace

bool file_present(std::u16string_view name) {
  if (is_network_name(name)) return false;
  // Wildcards are never expanded: a name holding one is not a file name.
  if (name.empty() || name.find_first_of(u"*?") != std::u16string_view::npos) return false;
  const std::optional<std::string> path = native_path(name);
  if (!path) return false;

  const Probe exact = probe(*path);
  if (exact != Probe::kMissing) return exact == Probe::kPresent;

  // The folders the updater runs in come from Windows, whose file systems
  // ignore letter case; the server's names may differ from the files there.
  const std::optional<std::string> matched = match_letter_case(*path);
  return matched && *matched != *path && probe(*matched) == Probe::kPresent;
}

}  // namespace updater
