#pragma once

#include <filesystem>
#include <string_view>

namespace updater::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to `relative`, creating parent folders.
  std::filesystem::path write_file(std::string_view relative, std::string_view contents = {}) const;

 private:
  std::filesystem::path path_;
};

// Makes a folder the current directory for the object's lifetime.
class CurrentDir {
 public:
  explicit CurrentDir(const std::filesystem::path& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace updater::testing
