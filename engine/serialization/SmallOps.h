#pragma once
// Small shared members of the data-access loaders and trees and of the object manager.
#include <atomic>
#include <cstdint>

// Registers the two object arguments with the manager, never replacing an object already there.
template <typename Manager, typename A, typename B>
void RegisterObjectNoReplace(Manager& manager, A first, B second) {
  manager.RegisterObject(first, second, false);
}

// Node of the data-access spatial trees: two child pointers. Nodes are single blocks of the
// memory interface and hold plain data; a derived node keeps this base at its start.
struct TreeNode {
  TreeNode* first = nullptr;
  TreeNode* second = nullptr;

  // Frees both subtrees depth first (the second child's before the first's, each node after its
  // children) and returns the node, which stays.
  static TreeNode* DestroyChildren(TreeNode* node);
  // DestroyChildren, then the node itself.
  static void Delete(TreeNode* node);
};

// Stored code to flag bit: 1 -> 4, 2 -> 8, 3 -> 2, 4 -> 16, 5 -> 32, anything else -> 1.
uint32_t FlagFromStoredCode(uint32_t code);

// The link-request counters shared by the data-access and managed-object layers.
struct PendingCounters {
  std::atomic<uint32_t> pending{0};
  std::atomic<uint32_t> total{0};
};
PendingCounters& GetPendingCounters();
// Moves the pending count into the total; returns the total as it was before, or 0 when nothing
// was pending.
uint32_t FoldPendingCount(PendingCounters& counters);
inline uint32_t FoldPendingCount() { return FoldPendingCount(GetPendingCounters()); }

// Context of an object creation: its second word is the load-time block allocator's holder, or
// null when objects come from the memory interface.
struct CreationContext {
  uint32_t flags = 0;
  void* blockAllocator = nullptr;
};
// The object already registered under the object id, else a new instance of the class (in the
// context's block allocator when it has one); null for an unregistered class or no memory.
void* CreateObjectInContext(CreationContext* context, uint32_t classId, uint32_t objectId);

struct IndexRange {
  uint32_t first = 0;
  uint32_t second = 0;
  int32_t third = -1;
};

struct CounterPairRecord {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
};
// Second word 0, third word 1; the global record's address.
CounterPairRecord* ResetCounterPair();
