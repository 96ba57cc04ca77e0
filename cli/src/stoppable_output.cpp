/*
 * Collects characters in a 64 KiB buffer and writes them to a descriptor when the buffer is full,
 * synced or destroyed. The stop flag is looked at only while the descriptor is not ready, so a
 * reader that keeps up loses nothing by a stop.
 */
#include "stoppable_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace korvane {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
constexpr int kPollMs = 50;
}  // namespace

StoppableOutputBuffer::StoppableOutputBuffer(int fd, const std::atomic<bool>* stop)
    : fd_(fd), stop_(stop), buffer_(kBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

StoppableOutputBuffer::~StoppableOutputBuffer() {
  flush_buffer();
}

StoppableOutputBuffer::int_type StoppableOutputBuffer::overflow(int_type c) {
  if (!flush_buffer()) {
    return traits_type::eof();
  }
  // The flush has emptied the buffer, so there is room for the character that did not fit.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StoppableOutputBuffer::sync() {
  return flush_buffer() ? 0 : -1;
}

bool StoppableOutputBuffer::flush_buffer() {
  const char* data = pbase();
  std::size_t left = static_cast<std::size_t>(pptr() - pbase());
  // The buffer counts as empty before anything is written, so what a failed write leaves over is
  // discarded, not retried.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  while (left > 0 && !dropping_) {
    pollfd request{fd_, POLLOUT, 0};
    const int ready = ::poll(&request, 1, kPollMs);
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    if (ready <= 0) {
      // Once true this is not reset: the rest and all later output is dropped, and the flush still
      // reports success.
      dropping_ = stop_ != nullptr && stop_->load();
      continue;
    }
    const ssize_t written = ::write(fd_, data, left < PIPE_BUF ? left : PIPE_BUF);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace korvane
