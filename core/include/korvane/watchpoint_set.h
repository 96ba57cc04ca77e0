#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace korvane {

// Which data accesses a watchpoint stops at: loads and inputs, stores and outputs, or both.
enum class WatchKind : std::uint8_t { Read = 1, Write = 2, Access = 3 };

// One watchpoint: the addresses first to last (inclusive) and the accesses it sees.
struct WatchRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  WatchKind kind = WatchKind::Access;
  friend bool operator==(const WatchRange&, const WatchRange&) = default;
};

// The access that hit a watchpoint in the last step that reported one.
struct WatchAccess {
  std::uint32_t address = 0;  // as accessed: halfwords and words rounded down
  std::uint8_t size = 0;      // 1, 2 or 4
  bool write = false;
  std::uint32_t old_value = 0;  // what the address held before the access
  std::uint32_t new_value = 0;  // what it holds after it (a read changes nothing)
};

// The CPU's watchpoints. An access hits a watchpoint when its (rounded) address lies in the
// watchpoint's range and its kind matches. Ranges are kept in the order they were added; a
// second watchpoint over the same range replaces the first.
class WatchpointSet {
 public:
  WatchpointSet() = default;
  // Single-address watchpoints of kind Access, as `insert` adds them.
  WatchpointSet(std::initializer_list<std::uint32_t> addresses) {
    for (const std::uint32_t address : addresses) insert(address);
  }

  bool empty() const { return ranges_.empty(); }
  std::size_t size() const { return ranges_.size(); }
  const std::vector<WatchRange>& ranges() const { return ranges_; }
  auto begin() const { return ranges_.begin(); }
  auto end() const { return ranges_.end(); }

  // Adds (or replaces) the watchpoint over exactly first..last.
  void add(WatchRange range) {
    for (WatchRange& existing : ranges_) {
      if (existing.first == range.first && existing.last == range.last) {
        existing.kind = range.kind;
        return;
      }
    }
    ranges_.push_back(range);
  }
  void insert(std::uint32_t address) { add({address, address, WatchKind::Access}); }
  // Removes the watchpoint whose range starts at `first` and ends at `last`; returns how many
  // were removed (0 or 1).
  std::size_t erase(std::uint32_t first, std::uint32_t last) {
    for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
      if (it->first == first && it->last == last) {
        ranges_.erase(it);
        return 1;
      }
    }
    return 0;
  }
  std::size_t erase(std::uint32_t address) { return erase(address, address); }
  void clear() { ranges_.clear(); }

  // Whether an access of the given kind (Read or Write) at `address` hits a watchpoint.
  bool hits(std::uint32_t address, WatchKind access) const {
    for (const WatchRange& range : ranges_) {
      if (address - range.first <= range.last - range.first &&
          (static_cast<std::uint8_t>(range.kind) & static_cast<std::uint8_t>(access)) != 0) {
        return true;
      }
    }
    return false;
  }
  // Whether any access at `address` would hit.
  bool count(std::uint32_t address) const { return hits(address, WatchKind::Access); }

 private:
  std::vector<WatchRange> ranges_;
};

}  // namespace korvane
