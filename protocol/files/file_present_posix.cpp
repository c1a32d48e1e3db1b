#include "protocol/files/file_present.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/files/file_present_system.h"
#include "protocol/files/unique_fd.h"
#include "protocol/text/ascii_case.h"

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

// The same, as it stands in a folder's listing.
struct ListedEntry {
  std::string_view name;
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
  // Most names are ASCII, which is its own UTF-8.
  std::string ascii(name.size(), '\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u'\0') return std::nullopt;
    if (c >= 0x80) {
      ascii.clear();
      break;
    }
    ascii[i] = c == u'\\' ? '/' : static_cast<char>(c);
  }
  if (!ascii.empty()) return ascii;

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

// One folder's listing, read once: each entry under its name folded to ASCII
// lower case. Searching it answers as a Windows directory search would: the
// exact name if it is there, otherwise a name that differs only in ASCII
// letter case; of several such, the first in byte order, so the answer never
// depends on the order in which the directory lists its entries.
//
// A check may list a folder of many thousand files to test a few names, so
// the names sit in two arenas (as listed, and folded) and one open-addressing
// table finds them, instead of a node and two strings per entry. Measured
// with bench/check_bench, std::unordered_map (with strings, or with views
// into the arenas) made the checks that list a folder 10 % to 50 % slower,
// and a sorted std::vector several times slower.
class FolderIndex {
 public:
  explicit FolderIndex(const std::string& dir) {
    DirHandle handle(::opendir(dir.empty() ? "." : dir.c_str()));
    if (!handle) return;
    readable_ = true;
    while (const dirent* entry = ::readdir(handle.get())) {
      const std::string_view name = entry->d_name;
      slots_.push_back(Slot{static_cast<std::uint32_t>(names_.size()),
                            static_cast<std::uint32_t>(name.size()), entry->d_type});
      names_.append(name);
    }
    folded_ = names_;
    lower_ascii_in_place(folded_);
    build_table();
  }

  // False when the folder could not be listed; it then holds nothing.
  bool readable() const { return readable_; }

  std::optional<ListedEntry> find(std::string_view name) const {
    if (table_.empty()) return std::nullopt;
    scratch_.assign(name);
    lower_ascii_in_place(scratch_);
    const std::uint32_t first = lookup(scratch_);
    if (first == kNone) return std::nullopt;
    std::uint32_t found = first;
    if (listed_name(first) != name && !others_.empty()) {
      const auto exact = others_.find(std::string(name));
      if (exact != others_.end()) found = exact->second;
    }
    return ListedEntry{listed_name(found), slots_[found].type};
  }

 private:
  struct Slot {
    std::uint32_t offset;
    std::uint32_t length;
    unsigned char type;
  };
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  std::string_view listed_name(std::uint32_t i) const {
    return std::string_view(names_).substr(slots_[i].offset, slots_[i].length);
  }
  std::string_view folded_name(std::uint32_t i) const {
    return std::string_view(folded_).substr(slots_[i].offset, slots_[i].length);
  }
  std::size_t home(std::string_view folded) const {
    return std::hash<std::string_view>{}(folded) & (table_.size() - 1);
  }

  // The entry that answers for this folded name: the first spelling in byte order.
  std::uint32_t lookup(std::string_view folded) const {
    for (std::size_t at = home(folded);; at = (at + 1) & (table_.size() - 1)) {
      const std::uint32_t i = table_[at];
      if (i == kNone) return kNone;
      if (folded_name(i) == folded) return i;
    }
  }

  void build_table() {
    std::size_t size = 16;
    while (size < 2 * slots_.size()) size *= 2;
    table_.assign(size, kNone);
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
      const std::string_view folded = folded_name(i);
      std::size_t at = home(folded);
      while (table_[at] != kNone && folded_name(table_[at]) != folded)
        at = (at + 1) & (table_.size() - 1);
      if (table_[at] == kNone) {
        table_[at] = i;
        continue;
      }
      // Another spelling of a name already listed: the first in byte order
      // answers searches in other letter cases, the rest only their own.
      std::uint32_t later = i;
      if (listed_name(i) < listed_name(table_[at])) std::swap(later, table_[at]);
      others_.emplace(std::string(listed_name(later)), later);
    }
  }

  bool readable_ = false;
  std::vector<Slot> slots_;
  std::string names_;   // every name as listed, one after another
  std::string folded_;  // the same names folded, at the same offsets
  std::vector<std::uint32_t> table_;
  std::unordered_map<std::string, std::uint32_t> others_;  // exact name -> later spelling
  mutable std::string scratch_;
};

}  // namespace

// The folders that one check has listed, by the path that was opened.
struct PresenceCheck::Folders {
  const FolderIndex& index(const std::string& dir) {
    auto found = indexes.find(dir);
    if (found == indexes.end()) found = indexes.emplace(dir, FolderIndex(dir)).first;
    return found->second;
  }
  // The folder's index if this check has already read it.
  const FolderIndex* listed(const std::string& dir) const {
    const auto found = indexes.find(dir);
    return found != indexes.end() && found->second.readable() ? &found->second : nullptr;
  }

  std::unordered_map<std::string, FolderIndex> indexes;
};

PresenceCheck::PresenceCheck() : folders_(std::make_unique<Folders>()) {}
PresenceCheck::~PresenceCheck() = default;

namespace {

using Folders = PresenceCheck::Folders;

std::optional<Entry> find_entry(Folders& folders, const std::string& dir, std::string_view name) {
  const std::optional<ListedEntry> entry = folders.index(dir).find(name);
  if (!entry) return std::nullopt;
  return Entry{std::string(entry->name), entry->type};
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
Probe search_parent(Folders& folders, const std::string& path) {
  const auto [dir, name] = split_parent(path);
  if (name.empty()) return Probe::kNotPresent;
  const std::optional<Entry> entry = find_entry(folders, dir, name);
  if (!entry) return Probe::kNotPresent;
  return is_directory_entry(dir, *entry) ? Probe::kNotPresent : Probe::kPresent;
}

// A link counts only when its target is not a directory and can be opened for
// reading. The open never waits (a FIFO at the target would otherwise block
// until a writer came) and the descriptor is closed at once.
bool link_target_readable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  return fd.valid();
}

Probe probe(Folders& folders, const std::string& path) {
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
      return search_parent(folders, path);
  }
}

// Rebuilds `path` component by component, taking each component as it is
// where it exists and otherwise the entry of its folder that matches it
// without regard to ASCII letter case. Empty when some component matches
// nothing. `missing_error` is why the look-up of the whole path failed; it
// stands for looking the last component up again.
std::optional<std::string> match_letter_case(Folders& folders, const std::string& path,
                                             int missing_error) {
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
    const int error =
        exact == path ? missing_error : (::lstat(exact.c_str(), &st) == 0 ? 0 : errno);
    if (error != ENOENT) {
      resolved = exact;
      continue;
    }
    const std::optional<Entry> entry = find_entry(folders, parent, component);
    if (!entry) return std::nullopt;
    resolved += entry->name;
  }
  // A trailing "/" asks for a folder; keep it so that a file does not match.
  if (path.ends_with('/') && !resolved.ends_with('/')) resolved += '/';
  return resolved;
}

// Answers from a folder that this check has already listed, without looking
// the name up again; empty when the listing cannot answer alone.
std::optional<bool> present_in_listed_folder(Folders& folders, const std::string& path) {
  // A trailing "/" asks for a folder, "." and ".." are folders anyway, and a
  // path too long to look up is never present: the look-up decides those.
  if (path.size() >= PATH_MAX || path.ends_with('/')) return std::nullopt;
  const auto [dir, name] = split_parent(path);
  if (name == "." || name == "..") return std::nullopt;
  const FolderIndex* index = folders.listed(dir);
  if (!index) return std::nullopt;
  const std::optional<ListedEntry> entry = index->find(name);
  if (!entry) return false;
  switch (entry->type) {
    case DT_DIR:
      return false;
    case DT_LNK:
    case DT_UNKNOWN:
      // A link's target, or an entry of a type the listing did not give.
      return probe(folders, (dir.empty() || dir.ends_with('/') ? dir : dir + "/") +
                                std::string(entry->name)) == Probe::kPresent;
    default:
      return true;
  }
}

}  // namespace

bool file_present_on_system(std::u16string_view name, PresenceCheck& check) {
  const std::optional<std::string> path = native_path(name);
  if (!path) return false;

  Folders& folders = check.folders();
  if (const std::optional<bool> listed = present_in_listed_folder(folders, *path)) return *listed;

  const Probe exact = probe(folders, *path);
  if (exact != Probe::kMissing) return exact == Probe::kPresent;
  const int missing_error = errno;  // a miss comes straight from the look-up's error

  // The folders the updater runs in come from Windows, whose file systems
  // ignore letter case; the server's names may differ from the files there.
  const std::optional<std::string> matched = match_letter_case(folders, *path, missing_error);
  return matched && *matched != *path && probe(folders, *matched) == Probe::kPresent;
}

}  // namespace updater
