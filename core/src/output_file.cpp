#include "korvane/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace korvane {

namespace {

[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

// The temporary files of the outputs being written, for a signal handler that has to remove
// them before the process ends: fixed storage and lock-free flags, which a handler may use.
// A slot is claimed (kFilling) before mkstemp writes its name into it, and handed to the
// handler (kLive) as the file comes to exist; it is freed as the file is renamed or removed.
// Outputs beyond the table's size are written the same way, only not removed by a signal.
enum SlotState : int { kFree, kFilling, kLive };
struct TemporarySlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
std::array<TemporarySlot, 8> temporary_slots;
static_assert(std::atomic<int>::is_always_lock_free);

// Holds back every signal for a few system calls, so that a temporary file's existence and
// its slot's state change together for a handler. (A signal the program handles on one
// thread only, as Korvane's front end does, then waits for the calls to end.)
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

int claim_slot() {
  for (std::size_t s = 0; s < temporary_slots.size(); ++s) {
    int expected = kFree;
    if (temporary_slots[s].state.compare_exchange_strong(expected, kFilling)) {
      return static_cast<int>(s);
    }
  }
  return -1;
}

const char* what_it_is(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISSOCK(mode)) return "it is a socket";
  if (S_ISBLK(mode)) return "it is a block device";
  return "it is not a regular file";
}

// Makes the rename itself durable; a directory that cannot be synced leaves the data safe
// in either its old or its new name, so a failure here is not reported.
void sync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::filesystem::path directory_of(const std::filesystem::path& file) {
  const std::filesystem::path parent = file.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

OutputTarget resolve_output_target(const std::filesystem::path& path) {
  // As many links as the system itself follows in one path.
  constexpr int kMaxLinks = 40;
  std::filesystem::path target = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        // Created by the output, or its directory is missing: creating it reports that.
        return {target, OutputTarget::Kind::Missing, ""};
      }
      throw_errno(errno, path);
    }
    if (S_ISLNK(status.st_mode)) {
      if (links == kMaxLinks) throw_errno(ELOOP, path);
      std::error_code error;
      const std::filesystem::path next = std::filesystem::read_symlink(target, error);
      if (error) throw std::system_error(error, path.string());
      target = next.is_absolute() ? next : target.parent_path() / next;
      continue;
    }
    if (S_ISREG(status.st_mode)) return {target, OutputTarget::Kind::RegularFile, ""};
    if (S_ISCHR(status.st_mode)) return {target, OutputTarget::Kind::Device, ""};
    return {target, OutputTarget::Kind::Unusable, what_it_is(status.st_mode)};
  }
}

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
  const OutputTarget target = resolve_output_target(path);
  target_ = target.path;
  switch (target.kind) {
    case OutputTarget::Kind::Unusable:
      if (target.what == "it is a directory") throw_errno(EISDIR, path);
      throw std::runtime_error(target.what);
    case OutputTarget::Kind::Device:
      fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) throw_errno(errno, path);
      return;
    case OutputTarget::Kind::RegularFile:
    case OutputTarget::Kind::Missing:
      break;
  }

  // A short name, whatever the target's: any name the system takes can be saved.
  const std::string pattern = (directory_of(target_) / "korvane.tmp-XXXXXX").string();
  if (pattern.size() >= PATH_MAX) throw_errno(ENAMETOOLONG, path);
  slot_ = claim_slot();
  std::array<char, PATH_MAX> local{};
  char* name = slot_ >= 0 ? temporary_slots[static_cast<std::size_t>(slot_)].path : local.data();
  std::memcpy(name, pattern.c_str(), pattern.size() + 1);
  {
    const SignalsHeld held;
    fd_ = ::mkostemp(name, O_CLOEXEC);
    if (fd_ >= 0 && slot_ >= 0) temporary_slots[static_cast<std::size_t>(slot_)].state.store(kLive);
  }
  if (fd_ < 0) {
    const int error = errno;
    if (slot_ >= 0) temporary_slots[static_cast<std::size_t>(slot_)].state.store(kFree);
    slot_ = -1;
    throw_errno(error, path);
  }
  temporary_ = name;

  // A replaced file keeps its permissions; a new one gets the usual 0666 narrowed by the
  // umask (mkstemp makes it 0600).
  struct stat existing {};
  mode_t mode = 0;
  if (target.kind == OutputTarget::Kind::RegularFile && ::stat(target_.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd_, mode);
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::fail(int error) {
  throw_errno(error, path_);
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* at = bytes.data();
  std::size_t length = bytes.size();
  while (length > 0) {
    const ssize_t written = ::write(fd_, at, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (written == 0) throw std::runtime_error("failed to write whole buffer");
    at += written;
    length -= static_cast<std::size_t>(written);
    offset_ += static_cast<std::uint64_t>(written);
  }
}

void OutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* at = bytes.data();
  std::size_t length = bytes.size();
  while (length > 0) {
    const ssize_t written = ::pwrite(fd_, at, length, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == ESPIPE && temporary_.empty()) return;
      fail(errno);
    }
    if (written == 0) throw std::runtime_error("failed to write whole buffer");
    at += written;
    length -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
}

void OutputFile::commit() {
  if (temporary_.empty()) {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(errno);
    return;
  }
  int error = 0;
  if (::fsync(fd_) != 0) error = errno;
  if (::close(std::exchange(fd_, -1)) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    discard();
    fail(error);
  }
  {
    const SignalsHeld held;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      error = errno;
    } else {
      temporary_.clear();
      if (slot_ >= 0) temporary_slots[static_cast<std::size_t>(slot_)].state.store(kFree);
      slot_ = -1;
    }
  }
  if (error != 0) {
    discard();
    fail(error);
  }
  sync_directory(directory_of(target_));
}

void OutputFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  const SignalsHeld held;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  if (slot_ >= 0) temporary_slots[static_cast<std::size_t>(slot_)].state.store(kFree);
  slot_ = -1;
}

void OutputFile::remove_unfinished() noexcept {
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.state.load() == kLive) ::unlink(slot.path);
  }
}

void write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  OutputFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace korvane
