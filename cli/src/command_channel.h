#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

// An unbounded first-in first-out queue of console lines for exactly one writer thread and
// one reader thread. Neither side ever blocks: the writer links a new node at the tail, the
// reader unlinks from the head, and the two meet only through atomic pointers.
class CommandQueue {
 public:
  CommandQueue() : head_(new Node), tail_(head_) {}
  ~CommandQueue() {
    while (head_ != nullptr) {
      Node* next = head_->next.load(std::memory_order_relaxed);
      delete head_;
      head_ = next;
    }
  }
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Writer side.
  void push(std::string line) {
    Node* node = new Node;
    node->value = std::move(line);
    tail_->next.store(node, std::memory_order_release);
    tail_ = node;
  }
  void close() { closed_.store(true, std::memory_order_release); }

  // Reader side: the next line if one is waiting.
  std::optional<std::string> try_pop() {
    Node* next = head_->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      return std::nullopt;
    }
    std::string value = std::move(next->value);
    delete head_;
    head_ = next;
    return value;
  }
  bool empty() const { return head_->next.load(std::memory_order_acquire) == nullptr; }
  // True once the writer has closed the queue; lines pushed before that may still wait.
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  struct Node {
    std::string value;
    std::atomic<Node*> next{nullptr};
  };

  Node* head_;  // reader's: a consumed sentinel whose successor is the next line
  Node* tail_;  // writer's
  std::atomic<bool> closed_{false};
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
  // True when the sender is gone and every line it sent has been taken.
  bool exhausted() const {
    // The flag is read first: a line pushed before the close is then certainly visible.
    return queue_->closed() && queue_->empty();
  }

 private:
  std::shared_ptr<CommandQueue> queue_;
};

inline std::pair<CommandSender, CommandReceiver> make_command_channel() {
  auto queue = std::make_shared<CommandQueue>();
  return {CommandSender(queue), CommandReceiver(queue)};
}

}  // namespace korvane
