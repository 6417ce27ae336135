#include "engine/world/streaming/PortalDynamicLoader.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine/core/FrameClock.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/World.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/streaming/PortalComponent.h"
#include "engine/world/streaming/PortalEvents.h"
#include "engine/world/streaming/PortalLoadUnit.h"
#include "engine/logic/events/EntityEvent.h"
#include "runtime/tolm/logging/Debug.h"

GLS_REGISTER_CLASS(PortalDynamicLoader, IDynamicLoader)

namespace {

// ---- Deliveries: tickets of pending loads, so a completion on any thread finds its request
// only while the request still waits for it.
std::mutex g_ticketLock;
std::unordered_map<uint32_t, PortalLoadRequest*>* g_tickets = nullptr;  // under g_ticketLock
uint32_t g_nextTicket = 0;                                              // under g_ticketLock

std::unordered_map<uint32_t, PortalLoadRequest*>& Tickets() {
  if (!g_tickets) g_tickets = new std::unordered_map<uint32_t, PortalLoadRequest*>();
  return *g_tickets;
}

// ---- The loading-thread source.
class LoadingThreadSource final : public PortalUnitSource {
 public:
  bool Request(World* world, uint32_t unitId, uint32_t ticket) override {
    SharedPtr worldHandle;
    if (world) worldHandle.FromObject(world);
    const uint32_t archive = world ? world->GetDataSourceId() : Loading::kNoArchive;
    const uint32_t tag = world ? world->GetLoadTag() : Loading::kNoTag;
    if (!Loading::RequestLoad(unitId, 0, archive, tag, worldHandle, &OnLoaded, ticket)) return false;
    if (Loading::IsSynchronous()) Loading::WaitIdleAndCollect();
    return true;
  }
  void Release(SharedPtr& unit) override { Loading::HoldForFrames(unit, FrameClock::GetFrameCounter()); }

 private:
  static void OnLoaded(uint32_t result, SharedPtr* target, SharedPtr* /*user*/, uint32_t ticket) {
    const bool ok = result != Loading::LoadResult_Failed && target;
    PortalDynamicLoader::CompleteLoad(ticket, ok ? *target : SharedPtr());
  }
};

LoadingThreadSource g_loadingSource;
std::atomic<PortalUnitSource*> g_source{nullptr};

bool ReadReferences(BufferedReader& reader, EngineArray<SharedPtr>& out) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > PortalDynamicLoader::kMaxReferences || count > BinaryReader::BytesLeft(reader) / 4) return false;
  if (count && !out.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr reference;
    if (!BinaryReader::ReadHandle(reference, reader, 0) || !out.PushBack(reference)) return false;
  }
  return true;
}

bool ReadWeakReferences(BufferedReader& reader, EngineArray<Handle>& out) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > PortalDynamicLoader::kMaxReferences || count > BinaryReader::BytesLeft(reader) / 4) return false;
  if (count && !out.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Handle reference;
    if (!BufferedReader::ReadWeakHandle(reader, reference) || !out.PushBack(reference)) return false;
  }
  return true;
}

void CopyStrong(EngineArray<SharedPtr>& to, const EngineArray<SharedPtr>& from) {
  to.Reset();
  for (const SharedPtr& reference : from)
    if (SharedPtr* slot = to.PushBack(SharedPtr())) CloneContext::CopyStrongRef(*slot, reference);
}

bool Contains(const EngineArray<uint32_t>& ids, uint32_t id) {
  for (uint32_t x : ids)
    if (x == id) return true;
  return false;
}

zovVector4 Normalized(const zovVector4& v) {
  const float length = std::sqrt(zovVector4::Dot(v, v));
  return length > 0.0f ? zovVector4::Scale(v, 1.0f / length) : v;
}

zovVector4 PositionOf(const BaseEntity& entity) { return entity.GetWorldMatrix().GetTranslation(); }

}  // namespace

// ---- PortalLoadRequest ----

const IndexedStateMachine<PortalLoadRequest>::State PortalLoadRequest::kStates[kStateCount] = {
    {&PortalLoadRequest::EnterUnloaded, &PortalLoadRequest::UpdateUnloaded, nullptr},
    {&PortalLoadRequest::EnterLoading, &PortalLoadRequest::UpdateLoading, &PortalLoadRequest::ExitLoading},
    {&PortalLoadRequest::EnterUnloading, &PortalLoadRequest::UpdateNothing, nullptr},
    {&PortalLoadRequest::EnterLoaded, &PortalLoadRequest::UpdateLoaded, nullptr},
    {&PortalLoadRequest::EnterInWorld, &PortalLoadRequest::UpdateInWorld, &PortalLoadRequest::ExitInWorld},
};

PortalLoadRequest::PortalLoadRequest(World* world, uint32_t unitId)
    : m_world(world), m_unitId(unitId), m_machine(this, kStates, kStateCount) {
  m_machine.Request(StateUnloaded);
  m_machine.Step();
}

PortalLoadRequest::~PortalLoadRequest() {
  std::lock_guard<std::mutex> guard(g_ticketLock);
  if (m_ticket) Tickets().erase(m_ticket);
  m_ticket = 0;
  m_unit.Reset();
}

void PortalLoadRequest::Step() { m_machine.Step(); }

void PortalLoadRequest::EnterUnloaded() { Clear(Finished | Settled | Load | Unload); }

void PortalLoadRequest::UpdateUnloaded() {
  if (Has(Load))
    m_machine.Request(StateLoading);
  else if (Has(Unload))
    m_machine.Request(StateUnloading);
}

void PortalLoadRequest::EnterLoading() {
  Clear(Unload | Loaded);
  m_failed = false;
  IssueLoad();
}

void PortalLoadRequest::IssueLoad() {
  uint32_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(g_ticketLock);
    if (m_ticket) return;  // a delivery is pending already
    do ticket = ++g_nextTicket;
    while (ticket == 0 || Tickets().count(ticket));
    Tickets()[ticket] = this;
    m_ticket = ticket;
  }
  if (PortalDynamicLoader::GetUnitSource().Request(m_world, m_unitId, ticket)) {
    m_refusals = 0;
    return;
  }
  // Refused (no free request record): withdraw and ask again at the next step.
  {
    std::lock_guard<std::mutex> guard(g_ticketLock);
    if (m_ticket == ticket) {
      Tickets().erase(ticket);
      m_ticket = 0;
    }
  }
  if (++m_refusals == kRefusalsBeforeWarning)
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "portal loader: load unit %u refused %u times in a row; still asking\n", m_unitId, m_refusals);
}

void PortalLoadRequest::UpdateLoading() {
  if (!Has(Loaded)) {
    bool pending;
    {
      std::lock_guard<std::mutex> guard(g_ticketLock);
      pending = m_ticket != 0;
    }
    if (!pending && !Has(Loaded)) IssueLoad();
    return;
  }
  if (Has(Unload))
    m_machine.Request(StateUnloading);
  else if (Has(InWorld))
    m_machine.Request(StateInWorld);
  else
    m_machine.Request(StateLoaded);
}

void PortalLoadRequest::ExitLoading() { Set(Settled); }

void PortalLoadRequest::EnterUnloading() {
  {
    std::lock_guard<std::mutex> guard(g_ticketLock);
    if (m_ticket) Tickets().erase(m_ticket);
    m_ticket = 0;
  }
  if (m_unit.IsSet()) PortalDynamicLoader::GetUnitSource().Release(m_unit);
  m_unit.Reset();
  Set(Finished);
  Clear(Settled);
}

void PortalLoadRequest::EnterLoaded() { Clear(Unload); }

void PortalLoadRequest::UpdateLoaded() {
  if (Has(Unload))
    m_machine.Request(StateUnloading);
  else if (Has(InWorld))
    m_machine.Request(StateInWorld);
}

void PortalLoadRequest::EnterInWorld() {
  Clear(Unload);
  PostEntities(true);
}

void PortalLoadRequest::UpdateInWorld() {
  if (Has(Unload))
    m_machine.Request(StateUnloading);
  else if (!Has(InWorld))
    m_machine.Request(StateLoaded);
}

void PortalLoadRequest::ExitInWorld() { PostEntities(false); }

void PortalLoadRequest::PostEntities(bool add) {
  if (!m_world) return;
  auto* unit = dynamic_cast<PortalLoadUnit*>(m_unit.Get());
  if (!unit) return;
  const uint32_t state = m_world->GetState();
  if (state == World::State_Unloading || state == World::State_Released) return;
  for (const SharedPtr& object : unit->Objects) {
    if (!dynamic_cast<Entity*>(object.Get())) continue;
    if (add)
      m_world->AddEntityDeferred(object);
    else
      m_world->RemoveEntityDeferred(object);
  }
}

// ---- PortalDynamicLoader ----

const IndexedStateMachine<PortalDynamicLoader>::State PortalDynamicLoader::kStates[kStateCount] = {
    {&PortalDynamicLoader::EnterIdle, &PortalDynamicLoader::UpdateIdle, nullptr},
    {&PortalDynamicLoader::EnterPreparing, &PortalDynamicLoader::UpdatePreparing, nullptr},
    {&PortalDynamicLoader::EnterReady, &PortalDynamicLoader::UpdateReady, nullptr},
    {&PortalDynamicLoader::EnterSwitched, &PortalDynamicLoader::UpdateSwitched, nullptr},
    {&PortalDynamicLoader::EnterResetting, &PortalDynamicLoader::UpdateResetting, &PortalDynamicLoader::ExitResetting},
};

PortalDynamicLoader::PortalDynamicLoader() : m_machine(this, kStates, kStateCount) {
  m_portalHandler.Bind(this, &PortalDynamicLoader::OnPortalEvent);
  m_planeHandler.Bind(this, &PortalDynamicLoader::OnSwitchPlaneEvent);
  m_teleportHandler.Bind(this, &PortalDynamicLoader::OnTeleportEvent);
  m_debugHandler.Bind(this, &PortalDynamicLoader::OnDebugModeEvent);
  m_listener.AddHandler(&m_portalHandler);
  m_listener.AddHandler(&m_planeHandler);
  m_listener.AddHandler(&m_teleportHandler);
  m_listener.AddHandler(&m_debugHandler);
  m_listener.Subscribe(PortalChannels::GetPortalChannel());
  m_listener.Subscribe(PortalChannels::GetTeleportChannel());
  m_listener.Subscribe(PortalChannels::GetDynamicLoadingDebugChannel());
  m_machine.Request(StateIdle);
  m_machine.Step();
}

PortalDynamicLoader::~PortalDynamicLoader() {
  m_listener.Unsubscribe(PortalChannels::GetPortalChannel());
  m_listener.Unsubscribe(PortalChannels::GetTeleportChannel());
  m_listener.Unsubscribe(PortalChannels::GetDynamicLoadingDebugChannel());
  m_listener.RemoveHandler(&m_portalHandler);
  m_listener.RemoveHandler(&m_planeHandler);
  m_listener.RemoveHandler(&m_teleportHandler);
  m_listener.RemoveHandler(&m_debugHandler);
  FreeRequests();
}

void PortalDynamicLoader::FreeRequests() {
  for (PortalLoadRequest* request : m_requests) Tolm::Delete(request);
  m_requests.Reset();
}

bool PortalDynamicLoader::SerializeProperties(BufferedReader& reader) {
  EngineArray<Handle> references;
  PortalLoadingLayout layout;
  uint32_t startup = 0;
  EngineArray<SharedPtr> entities, navMeshes;
  if (!ReadWeakReferences(reader, references) || !layout.Read(reader) || !reader.ReadU32(startup) ||
      !ReadReferences(reader, entities) || !ReadReferences(reader, navMeshes))
    return false;
  std::swap(LoadingReferences, references);
  std::swap(Layout.PortalLinks, layout.PortalLinks);
  std::swap(Layout.Transitions, layout.Transitions);
  std::swap(Layout.TeleportPositions, layout.TeleportPositions);
  StartupDivisionID = startup;
  std::swap(LoaderEntities, entities);
  std::swap(NavMeshes, navMeshes);
  return true;
}

Object* PortalDynamicLoader::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PortalDynamicLoader*>(target)
                     : static_cast<PortalDynamicLoader*>(ObjectFactory::Create<PortalDynamicLoader>(0, nullptr));
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  copy->LoadingReferences.Reset();
  for (const Handle& reference : LoadingReferences)
    if (Handle* slot = copy->LoadingReferences.PushBack(Handle())) CloneContext::CopyWeakRef(*slot, reference);
  copy->Layout.PortalLinks = Layout.PortalLinks;
  copy->Layout.Transitions = Layout.Transitions;
  copy->Layout.TeleportPositions = Layout.TeleportPositions;
  copy->StartupDivisionID = StartupDivisionID;
  CopyStrong(copy->LoaderEntities, LoaderEntities);
  CopyStrong(copy->NavMeshes, NavMeshes);
  return copy;
}

void PortalDynamicLoader::Finalize() {
  if (IsFinalized()) return;
  Layout.Clear();
  LoaderEntities.Reset();
  NavMeshes.Reset();
  ManagedObject::Finalize();
}

void PortalDynamicLoader::PostLoaderEntities(bool add) {
  if (!m_world) return;
  const uint32_t state = m_world->GetState();
  if (state == World::State_Unloading || state == World::State_Released) return;
  for (const SharedPtr& entity : LoaderEntities) {
    if (!entity.Get()) continue;
    if (add)
      m_world->AddEntityDeferred(entity);
    else
      m_world->RemoveEntityDeferred(entity);
  }
}

void PortalDynamicLoader::Initialize(World* world) {
  m_world = world;
  PostLoaderEntities(true);
  if (!world) return;
  // Navigation meshes join the world's list, kept sorted by their 16-bit id, unless that id is
  // there already.
  for (const SharedPtr& reference : NavMeshes) {
    auto* manager = dynamic_cast<NavMeshManager*>(reference.Get());
    if (!manager) continue;
    auto& list = world->NavMeshManagers;
    uint32_t at = 0;
    while (at < list.Count()) {
      auto* other = dynamic_cast<NavMeshManager*>(list[at].Get());
      if (!other || other->Priority >= manager->Priority) break;
      ++at;
    }
    if (at < list.Count()) {
      auto* other = dynamic_cast<NavMeshManager*>(list[at].Get());
      if (other && other->Priority == manager->Priority) continue;
    }
    list.Insert(at, reference);
  }
}

void PortalDynamicLoader::Shutdown(World* world) {
  if (world) m_world = world;
  PostLoaderEntities(false);
}

void PortalDynamicLoader::RequestRoots() {
  m_targetDivision = StartupDivisionID;
  Set(ResetRequested);
}

void PortalDynamicLoader::Update() {
  if (m_debugMode) SnapToNearestPlane();
  m_machine.Step();
  for (uint32_t i = 0; i < m_requests.Count();) {
    PortalLoadRequest* request = m_requests[i];
    request->Step();
    if (request->Has(PortalLoadRequest::Finished)) {
      m_requests.RemoveAt(i);
      Tolm::Delete(request);
    } else {
      ++i;
    }
  }
}

void PortalDynamicLoader::RequestSwitch(uint32_t division) {
  if (Layout.HasTransition(m_currentDivision, division)) {
    m_targetDivision = division;
    Set(SwitchRequested);
  } else {
    Set(ResetRequested);
  }
}

void PortalDynamicLoader::RequestReset(uint32_t division) {
  m_targetDivision = division;
  Set(ResetRequested);
}

PortalLoadRequest* PortalDynamicLoader::FindRequest(uint32_t unitId) const {
  for (PortalLoadRequest* request : m_requests)
    if (request->GetUnitId() == unitId) return request;
  return nullptr;
}

PortalLoadRequest* PortalDynamicLoader::FindOrCreateRequest(uint32_t unitId) {
  if (PortalLoadRequest* found = FindRequest(unitId)) return found;
  auto* request = Tolm::New<PortalLoadRequest>(nullptr, m_world, unitId);
  if (!request) return nullptr;
  if (!m_requests.PushBack(request)) {
    Tolm::Delete(request);
    return nullptr;
  }
  return request;
}

// ---- Events ----

void PortalDynamicLoader::OnPortalEvent(Event* event) {
  auto* portalEvent = static_cast<PortalEvent*>(event);
  if (!portalEvent->IsEntering) {
    Set(LeftPortal);
    return;
  }
  PortalComponent* portal = portalEvent->Portal;
  if (!portal) return;
  const PortalSwitchingPlane& left = portal->LeftPlane;
  const PortalSwitchingPlane& right = portal->RightPlane;
  if (left.DivisionID == 0 && right.DivisionID == 0) return;
  auto* collider = dynamic_cast<BaseEntity*>(portalEvent->Collider.Get());
  const zovVector4 p = collider ? PositionOf(*collider) : zovVector4::Zero();
  const zovVector4 toLeft = Normalized(zovVector4::Subtract(left.GetWorldPosition(), p));
  if (zovVector4::Dot(toLeft, left.GetWorldNormal()) > 0.0f) {
    m_switchPlane = &left;
    m_returnPlane = &right;
  } else {
    m_switchPlane = &right;
    m_returnPlane = &left;
  }
  const uint32_t destination = m_currentDivision == right.DivisionID ? left.DivisionID : right.DivisionID;
  RequestSwitch(destination);
}

void PortalDynamicLoader::OnSwitchPlaneEvent(Event* event) {
  auto* planeEvent = static_cast<PortalSwitchPlaneEvent*>(event);
  if (planeEvent->Plane && planeEvent->Plane == m_switchPlane)
    Set(CrossedSwitchPlane);
  else
    Set(CrossedOtherPlane);
}

void PortalDynamicLoader::OnTeleportEvent(Event* event) {
  auto* teleport = static_cast<TeleportEntityEvent*>(event);
  HandleObject* moved = teleport->EntityHandle.Get();
  if (!moved) return;
  for (const Handle& reference : LoadingReferences)
    if (reference.Get() == moved) {
      SnapToNearestPlane();
      return;
    }
}

void PortalDynamicLoader::OnDebugModeEvent(Event* event) {
  m_debugMode = static_cast<DynamicLoadingDebugModeEvent*>(event)->DebugMode;
}

void PortalDynamicLoader::SnapToNearestPlane() {
  if (LoadingReferences.IsEmpty()) return;
  auto* reference = dynamic_cast<BaseEntity*>(LoadingReferences[0].Get());
  if (!reference) return;
  const zovVector4 p = PositionOf(*reference);
  float best = FLT_MAX;
  uint32_t division = 0;
  bool found = false;
  PortalPlaneRegistry::ForEach([&](const PortalSwitchingPlane& plane) {
    if (!plane.GetOwningEntity() || plane.DivisionID == 0) return;
    const zovVector4 d = zovVector4::Subtract(plane.GetWorldPosition(), p);
    const float s = zovVector4::Dot(d, d);
    if (!(zovVector4::Dot(Normalized(d), plane.GetWorldNormal()) < 0.0f)) return;
    if (s < best) {
      best = s;
      division = plane.DivisionID;
      found = true;
    }
  });
  if (found && division != 0 && division != m_currentDivision) RequestReset(division);
}

// ---- Loader states ----

void PortalDynamicLoader::EnterIdle() {
  Clear(SwitchRequested | ResetRequested);
  m_currentDivision = m_targetDivision.load();
}

void PortalDynamicLoader::UpdateIdle() {
  if (Has(SwitchRequested))
    m_machine.Request(StatePreparing);
  else if (Has(ResetRequested))
    m_machine.Request(StateResetting);
}

void PortalDynamicLoader::EnterPreparing() {
  Clear(LeftPortal | CrossedSwitchPlane | ResetRequested);
  PrepareUnitLists();
}

void PortalDynamicLoader::UpdatePreparing() {
  if (!AllSettled()) return;
  if (Has(ResetRequested)) {
    m_machine.Request(StateResetting);
  } else if (Has(CrossedSwitchPlane)) {
    m_machine.Request(StateSwitched);
  } else if (Has(LeftPortal)) {
    Cancel();
    m_machine.Request(StateIdle);
  } else {
    m_machine.Request(StateReady);
  }
}

void PortalDynamicLoader::EnterReady() { Clear(CrossedSwitchPlane | LeftPortal | ResetRequested); }

void PortalDynamicLoader::UpdateReady() {
  if (Has(ResetRequested)) {
    m_machine.Request(StateResetting);
  } else if (Has(CrossedSwitchPlane)) {
    m_machine.Request(StateSwitched);
  } else if (Has(LeftPortal)) {
    Cancel();
    m_machine.Request(StateIdle);
  }
}

void PortalDynamicLoader::EnterSwitched() {
  Clear(LeftPortal | CrossedOtherPlane | ResetRequested);
  for (uint32_t id : m_unitsToUnload)
    if (PortalLoadRequest* request = FindRequest(id)) request->Clear(PortalLoadRequest::InWorld);
  for (uint32_t id : m_unitsToLoad)
    if (PortalLoadRequest* request = FindRequest(id)) request->Set(PortalLoadRequest::InWorld);
}

void PortalDynamicLoader::UpdateSwitched() {
  if (Has(ResetRequested)) {
    m_machine.Request(StateResetting);
  } else if (Has(LeftPortal)) {
    Commit();
    m_machine.Request(StateIdle);
  } else if (Has(CrossedOtherPlane)) {
    Revert();
    m_machine.Request(StateReady);
  }
}

void PortalDynamicLoader::EnterResetting() {
  Clear(SwitchRequested);
  PrepareReset();
}

void PortalDynamicLoader::UpdateResetting() {
  if (!AllSettled()) return;
  m_machine.Request(Has(SwitchRequested) ? StatePreparing : StateIdle);
}

void PortalDynamicLoader::ExitResetting() { m_currentDivision = m_targetDivision.load(); }

bool PortalDynamicLoader::AllSettled() const {
  for (const PortalLoadRequest* request : m_requests)
    if (!request->Has(PortalLoadRequest::Settled)) return false;
  return true;
}

void PortalDynamicLoader::PrepareUnitLists() {
  EngineArray<uint32_t> current, target;
  Layout.GetLinkedUnits(m_currentDivision, current);
  Layout.GetLinkedUnits(m_targetDivision, target);
  m_unitsToLoad.Reset();
  m_unitsToUnload.Reset();
  for (uint32_t id : target)
    if (!Contains(current, id)) m_unitsToLoad.PushBack(id);
  for (uint32_t id : current)
    if (!Contains(target, id)) m_unitsToUnload.PushBack(id);
  for (uint32_t id : m_unitsToLoad) {
    PortalLoadRequest* request = FindOrCreateRequest(id);
    if (!request) continue;
    request->Set(PortalLoadRequest::Load);
    request->Clear(PortalLoadRequest::Unload);
  }
}

void PortalDynamicLoader::PrepareReset() {
  m_unitsToUnload.Reset();
  for (PortalLoadRequest* request : m_requests) {
    request->Clear(PortalLoadRequest::Load);
    request->Set(PortalLoadRequest::Unload);
  }
  EngineArray<uint32_t> target;
  Layout.GetLinkedUnits(m_targetDivision, target);
  for (uint32_t id : target) {
    PortalLoadRequest* request = FindOrCreateRequest(id);
    if (!request) continue;
    request->Clear(PortalLoadRequest::Unload);
    request->Set(PortalLoadRequest::Load | PortalLoadRequest::InWorld);
  }
  m_unitsToLoad.Reset();
  m_unitsToUnload.Reset();
}

void PortalDynamicLoader::Cancel() {
  for (uint32_t id : m_unitsToLoad)
    if (PortalLoadRequest* request = FindRequest(id)) {
      request->Clear(PortalLoadRequest::Load);
      request->Set(PortalLoadRequest::Unload);
    }
  m_unitsToLoad.Reset();
  m_unitsToUnload.Reset();
  m_targetDivision = m_currentDivision.load();
}

void PortalDynamicLoader::Commit() {
  for (uint32_t id : m_unitsToUnload)
    if (PortalLoadRequest* request = FindRequest(id)) {
      request->Clear(PortalLoadRequest::Load);
      request->Set(PortalLoadRequest::Unload);
    }
  m_unitsToLoad.Reset();
  m_unitsToUnload.Reset();
}

void PortalDynamicLoader::Revert() {
  for (uint32_t id : m_unitsToUnload)
    if (PortalLoadRequest* request = FindRequest(id)) request->Set(PortalLoadRequest::InWorld);
  for (uint32_t id : m_unitsToLoad)
    if (PortalLoadRequest* request = FindRequest(id)) request->Clear(PortalLoadRequest::InWorld);
}

// ---- Source and completion ----

PortalUnitSource* PortalDynamicLoader::SetUnitSource(PortalUnitSource* source) {
  return g_source.exchange(source, std::memory_order_acq_rel);
}

PortalUnitSource& PortalDynamicLoader::GetUnitSource() {
  PortalUnitSource* source = g_source.load(std::memory_order_acquire);
  return source ? *source : g_loadingSource;
}

bool PortalDynamicLoader::CompleteLoad(uint32_t ticket, const SharedPtr& unit) {
  std::lock_guard<std::mutex> guard(g_ticketLock);
  auto& tickets = Tickets();
  auto it = tickets.find(ticket);
  if (it == tickets.end()) return false;
  PortalLoadRequest* request = it->second;
  tickets.erase(it);
  request->m_ticket = 0;
  request->m_unit = unit;
  request->m_failed = !dynamic_cast<PortalLoadUnit*>(unit.Get());
  if (request->m_failed)
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "portal loader: load unit %u did not arrive; its division streams without it\n", request->m_unitId);
  request->Set(PortalLoadRequest::Loaded);
  return true;
}
