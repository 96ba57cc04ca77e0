// An output file that appears only once it is complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace korvane {

// Writes go to a temporary file beside `path` (made with mkstemp); commit() renames it over
// `path`. A file that is destroyed uncommitted (a failed write, an error) is removed, so a
// half-written output never replaces what was there. A path that names a device or a pipe
// is written directly. Errors throw std::runtime_error whose what() is the system's reason.
class TempOutputFile {
 public:
  explicit TempOutputFile(std::filesystem::path path);
  ~TempOutputFile();
  TempOutputFile(const TempOutputFile&) = delete;
  TempOutputFile& operator=(const TempOutputFile&) = delete;

  // False once a write has failed; the reason is then in error().
  bool write(const void* data, std::size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  const std::string& error() const { return error_; }
  // Flushes, closes and renames; throws std::runtime_error on failure.
  void commit();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path temp_path_;
  std::FILE* file_ = nullptr;
  std::string error_;
};

}  // namespace korvane
