#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvane {

// What identifies one version of a regular file: the file itself (device and inode) and the
// marks the system leaves on it whenever it is written (its length, modification and change
// times).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file that `path` names now (following symbolic links); nothing when
// there is none or it is not a regular file.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

}  // namespace korvane
