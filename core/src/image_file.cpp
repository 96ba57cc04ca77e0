#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "korvane/rom.h"

namespace korvane {

std::vector<std::uint8_t> read_image_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), path.string());
  }

  constexpr std::size_t kReadLimit = std::size_t{kMaxImageSize} + 1;
  std::vector<std::uint8_t> bytes;
  // A regular file says how long it is: room for it and one byte more (which finds its end)
  // at once, rather than growing from the smallest image size.
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    bytes.resize(std::min(kReadLimit, static_cast<std::size_t>(status.st_size) + 1));
  }
  std::size_t length = 0;
  while (length < kReadLimit) {
    if (bytes.size() == length) {
      bytes.resize(std::min(kReadLimit, std::max<std::size_t>(kMinImageSize, length * 2)));
    }
    const ssize_t got = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), path.string());
    }
    if (got == 0) {
      break;
    }
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(length);
  return bytes;
}

}  // namespace korvane
