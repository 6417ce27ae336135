// The game flow's content discovery and start-up videos.
#include "engine/core/content/ContentManager.h"
#include "engine/data/VideoContentElement.h"
#include "engine/world/flow/WorldContentElement.h"
#include "engine/world/flow/WorldLoadingFlow.h"
#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Job.h"

namespace {

GameFlowMode::MissionHooks g_missions;

// The flow's one job: it gives the mission manager its ready flag back on a worker.
class BootstrapJob final : public Tessal::Job, private Tessal::JobExecutor {
 public:
  BootstrapJob() {
    SetExecutor(this);
    SetMask(Tessal::g_AllUnitsMask);
  }
  // False when no worker can take it (the caller then runs the work itself).
  bool Submit() {
    if (!GetQueue() && !Bind(0xFFFFFFFFu)) return false;
    return Tessal::SubmitJob(this);
  }
  static void Work() {
    if (g_missions.runState && g_missions.setReady && g_missions.runState() == 1) g_missions.setReady(true);
  }

 private:
  bool Execute(Tessal::Job*, Tessal::Worker*) override {
    Work();
    return true;
  }
};

BootstrapJob& TheBootstrapJob() {
  static BootstrapJob job;
  return job;
}

Handle HandleOf(ContentElement* element) {
  Handle handle;
  handle.FromObject(element);
  return handle;
}
template <typename T>
T* As(const Handle& handle) {
  return dynamic_cast<T*>(static_cast<ManagedObject*>(handle.Get()));
}
}  // namespace

void GameFlowMode::CollectContentElements(const std::vector<ContentElement*>& elements) {
  for (ContentElement* element : elements) {
    if (auto* world = dynamic_cast<WorldContentElement*>(element)) {
      if (world->Type == WorldType::LoadingWorld) m_loadingElement = HandleOf(element);
      if (world->Type == WorldType::MenuWorld) m_menuElement = HandleOf(element);
    } else if (auto* video = dynamic_cast<VideoContentElement*>(element)) {
      if (video->kind == VideoContentElement::Video_Startup) m_startupVideos.push_back(HandleOf(element));
      if (video->kind == VideoContentElement::Video_AttractMode) m_attractVideos.push_back(HandleOf(element));
    } else if (dynamic_cast<BootstrapContentElement*>(element)) {
      m_bootstrapElement = HandleOf(element);
    }
  }
  m_attractCursor = 0;
  // The flow loads and returns to the worlds these elements name.
  if (auto* menu = As<WorldContentElement>(m_menuElement)) m_menuWorld = menu->WorldRef;
  if (auto* loading = As<WorldContentElement>(m_loadingElement); loading && !m_loadingWorld.IsSet())
    SetLoadingWorld(SharedPtr(loading->WorldRef.GetRecord()));
}

void GameFlowMode::CollectContentElements() {
  ContentManager* manager = ContentManager::GetInstance();
  if (!manager) return;
  SharedPtrArray packages;
  manager->CopyPackages(packages);
  std::vector<ContentElement*> elements;
  for (const SharedPtr& handle : packages)
    if (auto* package = dynamic_cast<ContentPackage*>(static_cast<ManagedObject*>(handle.Get())))
      for (ContentElement* element : package->elements) elements.push_back(element);
  CollectContentElements(elements);
}

void GameFlowMode::SetMissionHooks(const MissionHooks& hooks) { g_missions = hooks; }

bool GameFlowMode::LoadBootstrapContent() {
  auto* element = As<BootstrapContentElement>(m_bootstrapElement);
  m_bootstrapContent = element ? SharedPtr(element->package.GetRecord()) : SharedPtr();
  ContentManager* manager = ContentManager::GetInstance();
  if (!m_bootstrapContent.IsSet() || !manager) return false;
  return manager->CreateLoadRequest(&GameFlowMode::OnBootstrapContentLoaded, nullptr, element->ResolvePackage(),
                                    m_bootstrapContent, false);
}

void GameFlowMode::OnBootstrapContentLoaded(void* /*context*/, const SharedPtr& /*content*/) {
  if (!g_missions.runState || g_missions.runState() != 1) return;
  if (g_missions.setReady) g_missions.setReady(false);
  BootstrapJob& job = TheBootstrapJob();
  // One job: while it waits to run, it will set the flag for this load too.
  if (job.IsQueued()) return;
  if (!job.Submit()) BootstrapJob::Work();
}

void GameFlowMode::PlayStartupVideos() {
  std::vector<VideoPlayRequest> requests;
  for (const Handle& handle : m_startupVideos) {
    auto* video = As<VideoContentElement>(handle);
    if (!video) continue;
    VideoPlayRequest request;
    request.file = video->fileName;
    request.flags[2] = video->localized != 0;
    request.flags[3] = true;
    requests.push_back(std::move(request));
  }
  if (!requests.empty()) m_services->PlayVideos(requests);
}

void GameFlowMode::PlayNextAttractVideo() {
  if (m_attractVideos.empty()) return;
  if (m_attractCursor >= m_attractVideos.size()) m_attractCursor = 0;
  auto* video = As<VideoContentElement>(m_attractVideos[m_attractCursor]);
  m_attractCursor = (m_attractCursor + 1) % m_attractVideos.size();
  if (!video) return;
  VideoPlayRequest request;
  request.file = video->fileName;
  request.first = 2000;
  request.second = 500;
  request.flags[0] = true;
  request.further = true;
  m_services->PlayVideos({request});
}

void GameFlowMode::RequestMenuWorld() {
  auto* menu = As<WorldContentElement>(m_menuElement);
  if (!menu) return;
  m_services->RequestWorld(menu->WorldRef, Handle());
}
