#pragma once
// The engine's choice of allocator for the storage blocks of the system containers (engine
// arrays, node and ring blocks, arena blocks, sparse-hash entry blocks). The engine installs its
// selection once at memory set-up, before any container allocates; until then, and for a null
// selector, a block goes to the heap the caller named (a null heap meaning the main heap).
#include <cstddef>
#include <cstdint>

namespace Tolm {
class Allocator;
}

// size: bytes of the block; alignment -1: derived from the size; heap: the one the caller named,
// null for the default container heap.
using AllocatorSelector = Tolm::Allocator* (*)(size_t size, int32_t alignment, Tolm::Allocator* heap);

// Returns the previous selector.
AllocatorSelector SetAllocatorSelector(AllocatorSelector selector);
AllocatorSelector GetAllocatorSelector();

// The allocator to hand to the memory interface for the block: the selector's choice, or heap.
Tolm::Allocator* SelectContainerAllocator(size_t size, int32_t alignment, Tolm::Allocator* heap);
