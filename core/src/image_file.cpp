/*
 * Loads a whole file into memory and derives a file identity from its stat data. The reader opens
 * the file once and holds the descriptor until it is destroyed; the loader sizes its buffer from
 * the reader's identity, then reads to the end or to a size limit. Failure to open or read throws,
 * while a failed stat only leaves the identity empty.
 */
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "korvane/rom.h"

namespace korvane {

namespace {

std::optional<FileIdentity> identity_from(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modified_ns =
      std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
  identity.changed_ns =
      std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec;
  return identity;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_from(status);
}

ImageFileReader::ImageFileReader(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  struct stat status {};
  // Asking the descriptor, not the path, ties the identity to the file being read even if the path
  // is replaced meanwhile.
  if (::fstat(fd_, &status) == 0) identity_ = identity_from(status);
}

ImageFileReader::~ImageFileReader() {
  ::close(fd_);
}

std::size_t ImageFileReader::read(std::span<std::uint8_t> buffer) {
  std::size_t length = 0;
  // One ::read may return less than asked, as pipes do, so only a return of 0 counts as the end.
  while (length < buffer.size()) {
    const ssize_t got = ::read(fd_, buffer.data() + length, buffer.size() - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), path_.string());
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  return length;
}

ImageBytes read_image_file(const std::filesystem::path& path, std::size_t tail) {
  ImageFileReader file(path);
  constexpr std::size_t kReadLimit = std::size_t{kMaxImageSize} + 1;
  // A regular file says how long it is: the buffer is made for it at once and read into
  // without being cleared first; one byte more finds its end. Anything else grows from the
  // smallest image size.
  std::size_t capacity = kMinImageSize;
  if (file.identity()) {
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(kReadLimit, file.identity()->size));
  }
  ImageBytes bytes;
  bytes.data.reset(new std::uint8_t[capacity + tail]);
  while (true) {
    bytes.size += file.read({bytes.data.get() + bytes.size, capacity - bytes.size});
    if (bytes.size < capacity) break;
    std::uint8_t more = 0;
    // A full buffer does not show whether the file ended there, so one more byte is tried. At
    // kReadLimit the size already exceeds kMaxImageSize, which is all the caller needs to know.
    if (capacity == kReadLimit || file.read({&more, 1}) == 0) break;
    // Longer than it said, or of unknown length: room for twice as much.
    const std::size_t grown = std::min(kReadLimit, std::max(capacity * 2, capacity + 1));
    // An empty file that has since gained bytes goes from capacity 0 to 1, where doubling alone
    // would stay at 0.
    std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[grown + tail]);
    std::memcpy(larger.get(), bytes.data.get(), bytes.size);
    larger[bytes.size++] = more;
    bytes.data = std::move(larger);
    capacity = grown;
  }
  return bytes;
}

}  // namespace korvane
