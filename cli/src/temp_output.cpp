/*
 * Sends bytes either straight to an existing path that is not a regular file, or to a temporary
 * file in the target's directory that commit() renames into place. An empty temp_path_ marks the
 * direct case, and both commit() and the destructor test it before they unlink. The first write
 * error stays in error_: later writes are refused and commit() throws that reason. commit() clears
 * file_, so the destructor has work only for a file that was never committed.
 */
#include "temp_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace korvane {

TempOutputFile::TempOutputFile(std::filesystem::path path) : path_(std::move(path)) {
  // A device or a pipe (/dev/null, /dev/stdout, a FIFO) is written to directly: renaming a
  // file over it would replace it.
  std::error_code ignored;
  // A path that does not exist yet, or whose status cannot be read, counts as not existing here
  // and takes the temporary file route.
  const auto status = std::filesystem::status(path_, ignored);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    if (std::filesystem::is_directory(status)) {
      throw std::runtime_error(std::strerror(EISDIR));
    }
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      throw std::runtime_error(std::strerror(errno));
    }
    return;
  }
  std::filesystem::path directory = path_.parent_path();
  // The temporary file must share the target's directory because rename() cannot move between file
  // systems. A bare name such as "out.txt" has an empty parent, hence ".".
  if (directory.empty()) directory = ".";
  std::string pattern = (directory / ".korvane-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw std::runtime_error(std::strerror(errno));
  }
  temp_path_ = name.data();
  // mkstemp makes the file private; the output gets the usual permissions instead.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    // Saved first, since close() and unlink() may overwrite errno.
    const int error = errno;
    ::close(fd);
    ::unlink(temp_path_.c_str());
    throw std::runtime_error(std::strerror(error));
  }
}

TempOutputFile::~TempOutputFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  }
}

bool TempOutputFile::write(const void* data, std::size_t size) {
  if (!error_.empty() || file_ == nullptr) return false;
  if (std::fwrite(data, 1, size, file_) != size) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

void TempOutputFile::commit() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  // Cleared before anything below can throw, so the destructor never closes the stream a second
  // time.
  file_ = nullptr;
  const bool direct = temp_path_.empty();
  // The order matters: fflush hands the buffered bytes to the kernel, fsync puts them on disk, and
  // only then may the rename happen. Direct targets skip fsync, which pipes and many devices
  // refuse.
  const bool flushed =
      error_.empty() && std::fflush(file) == 0 && (direct || ::fsync(::fileno(file)) == 0);
  const int flush_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) {
    const std::string reason =
        !error_.empty() ? error_ : std::strerror(flushed ? errno : flush_error);
    if (!direct) ::unlink(temp_path_.c_str());
    throw std::runtime_error(reason);
  }
  if (direct) return;
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_path_.c_str());
    throw std::runtime_error(std::strerror(error));
  }
}

}  // namespace korvane
