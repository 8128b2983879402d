// A first-in, first-out queue that keeps the nodes of removed entries for the next ones, so that a
// queue whose length stays bounded (reads of a running stream, queued deferred calls) stops
// allocating once it has reached its longest. Entries keep their addresses while queued.
#pragma once

#include <cstddef>
#include <list>

namespace host {

template <typename T>
class ReusingQueue {
 public:
  using iterator = typename std::list<T>::iterator;

  void push_back(const T& value) {
    if (spare_.empty()) spare_.emplace_back();
    spare_.front() = value;
    items_.splice(items_.end(), spare_, spare_.begin());
  }
  void pop_front() { spare_.splice(spare_.end(), items_, items_.begin()); }
  iterator erase(iterator position) {
    iterator next = std::next(position);
    spare_.splice(spare_.end(), items_, position);
    return next;
  }
  T& front() { return items_.front(); }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }

 private:
  std::list<T> items_;
  std::list<T> spare_;
};

}  // namespace host
