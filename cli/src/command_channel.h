#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

// A bounded first-in first-out queue of console lines for one writer thread and one reader
// thread. The writer waits while the queue is full, so input that streams in faster than the
// debugger executes it (a script piped from `yes`) cannot fill the memory; the reader never
// waits: the lock is held only to move one line.
class CommandQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Writer side: waits for room.
  void push(std::string line) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return lines_.size() < kCapacity; });
    lines_.push_back(std::move(line));
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  // Reader side: the next line if one is waiting.
  std::optional<std::string> try_pop() {
    std::optional<std::string> line;
    {
      std::lock_guard lock(mutex_);
      if (lines_.empty()) {
        return std::nullopt;
      }
      line = std::move(lines_.front());
      lines_.pop_front();
    }
    room_.notify_one();
    return line;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  bool empty() const { return size() == 0; }
  // True once the writer has closed the queue; lines pushed before that may still wait.
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // True when the writer is gone and every line it sent has been taken.
  bool exhausted() const {
    std::lock_guard lock(mutex_);
    return closed_ && lines_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// The sending end, held by the console reader; closing it (or dropping it) tells the
// debugger that no more lines will come.
class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
  CommandSender(CommandSender&&) = default;
  CommandSender& operator=(CommandSender&&) = default;
  ~CommandSender() {
    if (queue_) {
      queue_->close();
    }
  }

  void send(std::string line) { queue_->push(std::move(line)); }

 private:
  std::shared_ptr<CommandQueue> queue_;
};

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}

  std::optional<std::string> try_receive() { return queue_->try_pop(); }
  // How many lines are waiting now.
  std::size_t waiting() const { return queue_->size(); }
  // True when the sender is gone and every line it sent has been taken.
  bool exhausted() const { return queue_->exhausted(); }

 private:
  std::shared_ptr<CommandQueue> queue_;
};

inline std::pair<CommandSender, CommandReceiver> make_command_channel() {
  auto queue = std::make_shared<CommandQueue>();
  return {CommandSender(queue), CommandReceiver(queue)};
}

}  // namespace korvane
