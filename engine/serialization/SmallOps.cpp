#include "engine/serialization/SmallOps.h"

#include "engine/serialization/BlockAllocator.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/HandleManager.h"

namespace {

void FreeNode(TreeNode* node) { Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, node, nullptr); }

CounterPairRecord g_counterPair;

}  // namespace

TreeNode* TreeNode::DestroyChildren(TreeNode* node) {
  if (!node) return nullptr;
  if (TreeNode* child = node->second) {
    DestroyChildren(child);
    FreeNode(child);
  }
  if (TreeNode* child = node->first) {
    DestroyChildren(child);
    FreeNode(child);
  }
  return node;
}

void TreeNode::Delete(TreeNode* node) {
  if (!node) return;
  DestroyChildren(node);
  FreeNode(node);
}

uint32_t FlagFromStoredCode(uint32_t code) {
  switch (code) {
    case 1: return 4;
    case 2: return 8;
    case 3: return 2;
    case 4: return 16;
    case 5: return 32;
    default: return 1;
  }
}

PendingCounters& GetPendingCounters() {
  static PendingCounters counters;
  return counters;
}

uint32_t FoldPendingCount(PendingCounters& counters) {
  const uint32_t taken = counters.pending.exchange(0);
  if (taken == 0) return 0;
  return counters.total.fetch_add(taken);
}

void* CreateObjectInContext(CreationContext* context, uint32_t classId, uint32_t objectId) {
  if (context && context->blockAllocator)
    return BlockAllocator::CreateObjectByClassId(classId, objectId, context->blockAllocator);
  if (objectId != 0)
    if (HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks())
      if (HandleObject* existing = hooks->FindObject(objectId)) return dynamic_cast<void*>(existing);
  ClassManager* manager = ClassManager::GetInstance();
  const ClassDescriptor* descriptor = manager ? manager->FindClass(classId) : nullptr;
  if (!descriptor || !descriptor->create) return nullptr;
  void* memory = ClassDetail::AllocateObject(descriptor->size, descriptor->alignment);
  if (!memory) return nullptr;
  return descriptor->create(objectId, memory);
}

CounterPairRecord* ResetCounterPair() {
  g_counterPair.second = 0;
  g_counterPair.third = 1;
  return &g_counterPair;
}
