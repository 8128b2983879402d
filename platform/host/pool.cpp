// Pool allocations, tracked by tag so that a device's teardown can be checked for leaks, with
// fault injection by count or by tag.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "host_control.h"
#include "kernel.h"
#include "scheduler.h"

namespace {

// One live block's tag and its requested size, not the rounded size; that size is also how many
// bytes the fresh and freed fills touch.
struct BlockInfo {
  ULONG tag;
  size_t size;
};

// Shared by every pool routine and only touched under lock. allocations counts every request,
// refused ones included, so the fault numbers are positions in that count.
struct PoolState {
  std::mutex lock;
  std::unordered_map<void*, BlockInfo> blocks;
  uint64_t allocations = 0;
  uint64_t failAt = 0;    // absolute allocation number that fails, 0 for none
  uint64_t failFrom = 0;  // absolute allocation number from which all fail, 0 for none
  std::vector<ULONG> failingTags;
};

PoolState& State() {
  static PoolState* state = new PoolState;  // never destroyed: threads may free during exit
  return *state;
}

constexpr uint8_t kFreshFill = 0xCD;  // so that code relying on zeroed pool shows up
constexpr uint8_t kFreedFill = 0xDD;

}  // namespace

extern "C" PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  // The low bit of the pool type marks the paged types; a paged request is reported when the
  // current IRQL is DISPATCH_LEVEL or above.
  if ((poolType & 1) != 0 && KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    host::VerifierFailure("paged pool allocation (tag %s) at IRQL %u", host::FormatTag(tag).c_str(),
                          KeGetCurrentIrql());
  }
  PoolState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // The count rises before any fault check, so a refused request still uses up its number.
    uint64_t number = ++state.allocations;
    if (number == state.failAt) {
      // failAt fires once and clears itself; failFrom and the failing tags stay until
      // ClearAllocationFaults.
      state.failAt = 0;
      return nullptr;
    }
    if (state.failFrom != 0 && number >= state.failFrom) return nullptr;
    if (std::find(state.failingTags.begin(), state.failingTags.end(), tag) !=
        state.failingTags.end()) {
      return nullptr;
    }
  }
  // Rounded up to a multiple of 16 for aligned_alloc: 20 bytes become 32, and 0 becomes 16. Only
  // the first numberOfBytes get the fresh fill.
  size_t rounded = (numberOfBytes + 15) & ~static_cast<size_t>(15);
  void* block = aligned_alloc(16, rounded == 0 ? 16 : rounded);
  if (block == nullptr) return nullptr;
  memset(block, kFreshFill, numberOfBytes);
  // The lock is dropped around the allocation itself and taken again to record the block.
  std::lock_guard<std::mutex> guard(state.lock);
  state.blocks[block] = BlockInfo{tag, numberOfBytes};
  return block;
}

extern "C" VOID NTAPI ExFreePool(PVOID block) {
  PoolState& state = State();
  BlockInfo info{};
  {
    std::lock_guard<std::mutex> guard(state.lock);
    auto found = state.blocks.find(block);
    // An unknown pointer is reported and returned from, never passed to free.
    if (found == state.blocks.end()) {
      host::VerifierFailure("ExFreePool(%p): not a block the pool handed out (double free?)",
                            block);
      return;
    }
    info = found->second;
    state.blocks.erase(found);
  }
  // Runs after the block leaves the table and before the freed fill overwrites it, so it sees the
  // contents the caller left.
  host::internal::CheckNoQueuedObjectsIn(block, info.size);
  memset(block, kFreedFill, info.size);
  free(block);
}

extern "C" VOID NTAPI ExFreePoolWithTag(PVOID block, ULONG tag) {
  {
    PoolState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto found = state.blocks.find(block);
    // A block absent from the table is left for ExFreePool to report; a tag mismatch is reported
    // and the block is still freed.
    if (found != state.blocks.end() && found->second.tag != tag) {
      host::VerifierFailure("ExFreePoolWithTag(%p) with tag %s; allocated with %s", block,
                            host::FormatTag(tag).c_str(),
                            host::FormatTag(found->second.tag).c_str());
    }
  }
  ExFreePool(block);
}

namespace host {

std::vector<PoolUsage> PoolReport() {
  PoolState& state = State();
  // Blocks of the same tag and size fold into one count; the result is then ordered by the printed
  // tag text, then by size.
  std::map<std::pair<ULONG, size_t>, size_t> grouped;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    for (const auto& [block, info] : state.blocks) ++grouped[{info.tag, info.size}];
  }
  std::vector<PoolUsage> report;
  for (const auto& [key, count] : grouped) report.push_back({key.first, key.second, count});
  std::sort(report.begin(), report.end(), [](const PoolUsage& a, const PoolUsage& b) {
    return FormatTag(a.tag) != FormatTag(b.tag) ? FormatTag(a.tag) < FormatTag(b.tag)
                                                : a.size < b.size;
  });
  return report;
}

size_t PoolOutstandingBlocks() {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.blocks.size();
}

// The low byte gives the first character; a byte outside printable ASCII prints as '.'.
std::string FormatTag(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return text;
}

std::string FormatPoolReport(const std::vector<PoolUsage>& report) {
  std::string text;
  for (const PoolUsage& usage : report) {
    char line[96];
    snprintf(line, sizeof line, "  tag %s: %zu block(s) of %zu bytes\n",
             FormatTag(usage.tag).c_str(), usage.count, usage.size);
    text += line;
  }
  return text;
}

uint64_t AllocationCount() {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.allocations;
}

void FailAllocationNumber(uint64_t n) {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Counted from now: with 10 allocations made, n = 3 makes allocation 13, the third from now,
  // fail. Zero turns it off.
  state.failAt = n == 0 ? 0 : state.allocations + n;
}

void FailAllocationsFrom(uint64_t n) {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Counted as in FailAllocationNumber, but every allocation from that number on fails.
  state.failFrom = n == 0 ? 0 : state.allocations + n;
}

void FailAllocationsWithTag(ULONG tag) {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // A repeated tag is harmless; the tag keeps failing until ClearAllocationFaults.
  state.failingTags.push_back(tag);
}

void ClearAllocationFaults() {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.failAt = 0;
  state.failFrom = 0;
  state.failingTags.clear();
}

}  // namespace host
