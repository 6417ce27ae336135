#include "engine/world/flow/BootstrapHooks.h"

#include "engine/core/content/ContentManager.h"
#include "engine/core/engine/WorldSnapshot.h"
#include "engine/core/game/GameConfig.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/world/game/CrowdObject.h"
#include "engine/world/World.h"
#include "engine/world/flow/WorldContentElement.h"

namespace BootstrapHooks {

namespace {
// The start-up waits this long for the content loading thread's first pass.
constexpr uint32_t kContentWaitMs = 60000;
}  // namespace

void Install() {
  GameBootstrapLoader::SetRootSource(&FindRootPackage, nullptr);
  GameplayManager::SetLastWorldQuery(&FindLastWorld);
  CrowdObject::InstallSettingsHooks();
}

void Uninstall() {
  GameBootstrapLoader::SetRootSource(nullptr, nullptr);
  GameplayManager::SetLastWorldQuery(nullptr);
  CrowdObject::UninstallSettingsHooks();
}

bool FindRootPackage(void*, GameBootstrapLoader::RootPackage& out) {
  ContentManager* content = ContentManager::GetInstance();
  if (!content) return false;
  if (ContentManager::ContentLoadingThread* thread = content->GetLoadingThread()) (void)thread->WaitIdle(kContentWaitMs);
  // The packages the loading thread read become readable here once their batch is published.
  Loading::WaitIdleAndCollect();
  SharedPtrArray packages;
  content->CopyPackages(packages);
  // The first package that carries a bootstrap element, else the first package: packages the
  // content manager makes itself (the start-up videos) may be listed before the data's root.
  ContentPackage* first = nullptr;
  for (const SharedPtr& handle : packages) {
    auto* package = dynamic_cast<ContentPackage*>(static_cast<ManagedObject*>(handle.Get()));
    if (!package) continue;
    if (!first) first = package;
    EngineArray<BootstrapContentElement*> carriers;
    package->CollectElements(carriers);
    BootstrapContentElement* carrier = carriers.IsEmpty() ? nullptr : carriers[0];
    carriers.Reset();
    if (!carrier) continue;
    out.package.FromObject(package);
    out.packageId = package->GetObjectID();
    out.root = dynamic_cast<ManagedObject*>(carrier->Bootstrap.Get());
    out.bootstrapId = carrier->Bootstrap.GetId();
    return true;
  }
  if (!first) return false;
  out.package.FromObject(first);
  out.packageId = first->GetObjectID();
  out.root = nullptr;
  out.bootstrapId = 0;
  return true;
}

bool FindLastWorld(uint32_t& objectId, bool& gameplay) {
  WorldSnapshot worlds;
  if (worlds.Take() == 0) return false;
  World* last = worlds[worlds.Count() - 1];
  if (!last) return false;
  objectId = last->GetObjectID();
  gameplay = last->IsGameplayWorld();
  return true;
}

}  // namespace BootstrapHooks
