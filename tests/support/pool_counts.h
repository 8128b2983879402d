// The pool's blocks counted by tag and size, and what a piece of work left allocated beyond an
// earlier count: the leak check of every test and of every point of the fault sweeps.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_control.h"

namespace pool_counts {

using PoolCounts = std::map<std::pair<ULONG, size_t>, size_t>;

inline PoolCounts Count() {
  PoolCounts counts;
  for (const host::PoolUsage& usage : host::PoolReport())
    counts[{usage.tag, usage.size}] = usage.count;
  return counts;
}

// The blocks allocated now beyond `before`, by tag and size.
inline std::vector<host::PoolUsage> Beyond(const PoolCounts& before) {
  std::vector<host::PoolUsage> leaked;
  for (const auto& [key, count] : Count()) {
    const auto found = before.find(key);
    const size_t previous = found != before.end() ? found->second : 0;
    if (count > previous) leaked.push_back({key.first, key.second, count - previous});
  }
  return leaked;
}

}  // namespace pool_counts
