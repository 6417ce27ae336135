#include "runtime/tessal/TaskGraph.h"

#include <new>
#include <thread>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/memory/SystemPageSource.h"

namespace Tessal {

namespace {

// Registry of constructed graphs, so that a graph that never completes can be found. Graphs are
// constructed and destroyed rarely; a spin lock is enough.
std::atomic<uint32_t> g_graphListLock{0};
TaskGraph* g_graphListHead = nullptr;

struct GraphListLock {
  GraphListLock() {
    uint32_t expected = 0;
    while (!g_graphListLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      expected = 0;
      std::this_thread::yield();
    }
  }
  ~GraphListLock() { g_graphListLock.store(0, std::memory_order_release); }
};

uint32_t InstancePoolCapacity() {
  const Parameters* parameters = Scheduler::GetParameters();
  return parameters ? (*parameters)[Parameters::kGraphJobInstances] : kDefaultGraphJobInstances;
}

uint8_t InvokeConditionFunction(const uintptr_t* boundData, void* context) {
  ConditionCallback::Function function;
  __builtin_memcpy(&function, boundData, sizeof(function));
  return function(context) ? 1 : 0;
}

}  // namespace

ConditionCallback ConditionCallback::BindFunction(Function function, void* context) {
  ConditionCallback callback;
  if (!function) return callback;
  __builtin_memcpy(callback.bound, &function, sizeof(function));
  callback.bound[2] = reinterpret_cast<uintptr_t>(context);
  callback.invoker = &InvokeConditionFunction;
  return callback;
}

// ---- Stage ----

Stage::~Stage() {
  for (Phase* phase : m_phases) Tolm::Delete(phase);
  m_phases.Release();
  m_steps.Release();
}

uint32_t Stage::GetWeight() const {
  if (m_phases.GetCount() == 0) return 0;
  uint32_t weight = 0;
  for (const Link* link : m_phases[0]->links) {
    if (!link->IsTaskLink() || !link->IsHome()) continue;
    const TaskNode* task = link->GetTask();
    weight += task->GetLinkCount();
    for (uint32_t i = 0; i < task->GetLinkCount(); ++i) weight += task->GetLink(i)->phase;
  }
  return weight;
}

// ---- Link and RecordRange ----

Link::~Link() {
  if (range) Tolm::Delete(range);
}

RecordRange::RecordRange(uint32_t runnerCapacity) {
  if (runnerCapacity == 0) return;
  m_runners = Tolm::NewArray<RangeRunner>(g_Heap, runnerCapacity);
  if (!m_runners) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return;
  }
  m_capacity = runnerCapacity;
  for (uint32_t i = 0; i < runnerCapacity; ++i) {
    m_runners[i].m_range = this;
    m_runners[i].m_index = i;
  }
}

RecordRange::~RecordRange() {
  if (m_runners) Tolm::DeleteArray(m_runners);
}

// ---- Counter and Condition ----

void Counter::Reset() {
  const int32_t value = m_initial < 0 ? static_cast<int32_t>(m_waitingLinks.GetCount()) : m_initial;
  m_current.store(value, std::memory_order_release);
  for (Link* link : m_waitingLinks) link->count.store(2, std::memory_order_release);
}

void Condition::Reset() {
  m_evaluated.store(0, std::memory_order_release);
  m_claim.store(0, std::memory_order_release);
}

// ---- TaskNode ----

TaskNode::TaskNode(JobExecutor* executor, uint32_t homeStageIndex)
    : m_executor(executor), m_homeStage(homeStageIndex) {
  m_waitingPool = g_WaitNodePool;
  if (m_waitingPool) {
    ::new (&m_waiting.queue) LockFreeQueue(m_waitingPool);
    m_waitingValid = m_waiting.queue.IsValid() ? 1 : 0;
    if (!m_waitingValid) m_waiting.queue.~LockFreeQueue();
  } else {
    Tolm::SetLastError(Tolm::NotInitialized);
  }
}

TaskNode::~TaskNode() {
  // Nodes go back to the pool they came from; when that pool is gone its nodes went with it.
  if (m_waitingValid && g_WaitNodePool == m_waitingPool) m_waiting.queue.~LockFreeQueue();
  m_waitingValid = 0;
}

void TaskNode::Prepare(JobInstance*, JobRecord*) {}

uint32_t TaskNode::SelectIds(TaskGraph*, const uint32_t** ids) {
  if (ids) *ids = nullptr;
  return 0;
}

// ---- DependencyIterator ----

DependencyIterator::DependencyIterator(JobInstance* instance)
    : m_instance(instance),
      m_linkStages(instance && instance->m_task ? &instance->m_task->m_linkStages : nullptr),
      m_links(instance && instance->m_task ? &instance->m_task->m_links : nullptr) {}

bool DependencyIterator::NextLink() {
  if (m_links) {
    for (uint32_t p = static_cast<uint32_t>(m_position + 1); p < m_links->GetCount(); ++p) {
      const Link* link = (*m_links)[p];
      if (link->IsHome() && (link->flags & Link::kShared)) continue;
      m_position = static_cast<int32_t>(p);
      return true;
    }
  }
  m_position = -1;
  return false;
}

Link* DependencyIterator::GetLink() const {
  return m_links && m_position >= 0 ? (*m_links)[static_cast<uint32_t>(m_position)] : nullptr;
}

uint32_t DependencyIterator::GetStageIndex() const {
  return m_linkStages && m_position >= 0 ? (*m_linkStages)[static_cast<uint32_t>(m_position)] : 0;
}

bool DependencyIterator::AddDependency(uint32_t id) {
  Link* link = GetLink();
  if (!link || !m_instance) {
    Tolm::SetLastError(Tolm::BadParameter);
    return false;
  }
  if (m_instance->m_dependencyCount >= kMaxDependencies) {
    Tolm::SetLastError(Tolm::Overflow);
    return false;
  }
  JobRecord* record = link->stage->FindRecord(id);
  if (!record) {
    Tolm::SetLastError(Tolm::NotFound);
    return false;
  }
  const uint32_t k = m_instance->m_dependencyCount++;
  m_instance->m_dependencyRecords[k] = record;
  m_instance->m_dependencyLinks[k] = link;
  link->count.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// ---- JobInstancePool ----

JobInstancePool::JobInstancePool(uint32_t capacity) {
  if (capacity == 0) return;
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  auto* nodes = static_cast<QueueNode*>(
      Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, size_t{capacity} * sizeof(QueueNode), alignof(QueueNode), heap));
  auto* instances = static_cast<JobInstance*>(Tolm::MemoryDetail::AllocTyped(
      Tolm::kAllocRaw, size_t{capacity} * sizeof(JobInstance), alignof(JobInstance), heap));
  if (!nodes || !instances) {
    // Without a block every instance comes from the heap when needed.
    if (nodes) Tolm::FreeAndClear(nodes);
    if (instances) Tolm::FreeAndClear(instances);
    Tolm::SetLastError(Tolm::OutOfMemory);
    return;
  }
  m_nodeBlock = nodes;
  m_nodeEnd = nodes + capacity;
  m_instanceBlock = instances;
  m_instanceEnd = instances + capacity;
  for (uint32_t i = 0; i < capacity; ++i) {
    ::new (static_cast<void*>(instances + i)) JobInstance();
    nodes[i].SetValue(instances + i);
    m_freeInstances.Push(nodes + i);
  }
}

JobInstancePool::~JobInstancePool() {
  while (QueueNode* node = m_freeInstances.Pop()) {
    auto* instance = static_cast<JobInstance*>(node->GetValue());
    if (!IsBlockInstance(instance)) Tolm::Delete(instance);
    if (!IsBlockNode(node)) Tolm::Delete(node);
  }
  while (QueueNode* node = m_spareNodes.Pop()) {
    if (!IsBlockNode(node)) Tolm::Delete(node);
  }
  if (m_instanceBlock) {
    for (JobInstance* instance = m_instanceBlock; instance != m_instanceEnd; ++instance) instance->~JobInstance();
    Tolm::FreeAndClear(m_instanceBlock);
    m_instanceEnd = nullptr;
  }
  if (m_nodeBlock) {
    Tolm::FreeAndClear(m_nodeBlock);
    m_nodeEnd = nullptr;
  }
}

JobInstance* JobInstancePool::Allocate() {
  if (QueueNode* node = m_freeInstances.Pop()) {
    auto* instance = static_cast<JobInstance*>(node->GetValue());
    m_spareNodes.Push(node);
    return instance;
  }
  // The block ran dry (or there is none): a run must not lose a job, so the instance comes from the
  // scheduler's heap, with a node to carry it once it comes back.
  JobInstance* instance = Tolm::New<JobInstance>(g_Heap);
  QueueNode* node = instance ? Tolm::New<QueueNode>(g_Heap) : nullptr;
  if (!node) {
    Tolm::Delete(instance);
    Tolm::SetLastError(Tolm::OutOfMemory);
    return nullptr;
  }
  node->SetValue(nullptr);
  m_spareNodes.Push(node);
  m_heapInstances.fetch_add(1, std::memory_order_relaxed);
  return instance;
}

void JobInstancePool::Release(JobInstance* instance) {
  if (!instance) return;
  // Every instance handed out parked a node on the spare stack.
  QueueNode* node = m_spareNodes.Pop();
  if (!node) {
    node = Tolm::New<QueueNode>(g_Heap);
    if (!node) {
      Tolm::SetLastError(Tolm::OutOfMemory);
      return;  // the instance stays out of the pool; a heap one leaks rather than being reused wrongly
    }
  }
  node->SetValue(instance);
  m_freeInstances.Push(node);
}

// ---- TaskGraph ----

TaskGraph::TaskGraph()
    : m_completionEvent(false, false),
      m_pool(InstancePoolCapacity()),
      m_recordAllocator(sizeof(JobRecord), alignof(JobRecord), Tolm::GetSystemPageSource()),
      m_mask(g_AllUnitsMask) {
  GraphListLock lock;
  m_nextGraph = g_graphListHead;
  if (m_nextGraph) m_nextGraph->m_prevGraph = this;
  g_graphListHead = this;
}

TaskGraph::~TaskGraph() {
  WaitOutCompletions();
  {
    GraphListLock lock;
    if (m_prevGraph) m_prevGraph->m_nextGraph = m_nextGraph;
    else g_graphListHead = m_nextGraph;
    if (m_nextGraph) m_nextGraph->m_prevGraph = m_prevGraph;
  }
  // The owner's stages, tasks, counters and conditions may be gone already (a derived owner's
  // members die first): only the links themselves are freed here.
  FreeOwnedLinks();
  m_stageOrder.Release();
  m_completionEvent.Close();
}

uint32_t TaskGraph::GetRunningGraphs(TaskGraph** graphs, uint32_t capacity) {
  GraphListLock lock;
  uint32_t count = 0;
  for (TaskGraph* graph = g_graphListHead; graph; graph = graph->m_nextGraph) {
    if (!graph->IsRunning()) continue;
    if (graphs && count < capacity) graphs[count] = graph;
    ++count;
  }
  return count;
}

void TaskGraph::FreeOwnedLinks() {
  for (uint32_t i = m_ownedLinks.GetCount(); i > 0; --i) Tolm::Delete(m_ownedLinks[i - 1]);
  m_ownedLinks.Release();
}

}  // namespace Tessal
