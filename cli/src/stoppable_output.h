// Standard output for the debugger that a stop request can always get past.
#pragma once

#include <atomic>
#include <ostream>
#include <streambuf>
#include <vector>

namespace korvane {

// A stream buffer over a file descriptor that never blocks for good: it waits for the
// descriptor to take data in short polls and, once `stop` reads true while the reader does
// not take its output (a pipe nobody reads, a terminal on hold), drops what is left. So a
// blocked standard output cannot keep Ctrl-C from ending the run. Writes go out in pieces
// no larger than a pipe takes at once, so a write after a successful poll does not block.
class StoppableOutputBuffer final : public std::streambuf {
 public:
  StoppableOutputBuffer(int fd, const std::atomic<bool>* stop);
  ~StoppableOutputBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool flush_buffer();

  int fd_;
  const std::atomic<bool>* stop_;
  std::vector<char> buffer_;
  bool dropping_ = false;
};

// An ostream over such a buffer.
class StoppableOutput final : public std::ostream {
 public:
  StoppableOutput(int fd, const std::atomic<bool>* stop)
      : std::ostream(nullptr), buffer_(fd, stop) {
    rdbuf(&buffer_);
  }

 private:
  StoppableOutputBuffer buffer_;
};

}  // namespace korvane
