#include "engine/core/game/GameRoot.h"

#include <atomic>

#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"

namespace {
GameRoot* g_gameRoot = nullptr;
std::atomic<GameRootMember*> g_gameRootMembers[GameRoot::kMemberCount];
GameRoot::Maker g_gameRootMakers[GameRoot::kMemberCount] = {};

GameRootMember* MakePlainMember(uint32_t) { return Tolm::New<GameRootMember>(nullptr); }
}  // namespace

void GameRoot::SetMaker(uint32_t slot, Maker maker) {
  if (slot < kMemberCount) g_gameRootMakers[slot] = maker;
}

bool GameRoot::Create() {
  Destroy();
  g_gameRoot = Tolm::New<GameRoot>(nullptr);
  return g_gameRoot != nullptr;
}

void GameRoot::Destroy() {
  GameRoot* root = g_gameRoot;
  g_gameRoot = nullptr;
  if (root) Tolm::Delete(root);
}

GameRoot* GameRoot::GetInstance() { return g_gameRoot; }

GameRootMember* GameRoot::GetMember(uint32_t slot) {
  return slot < kMemberCount ? g_gameRootMembers[slot].load() : nullptr;
}

GameRoot::GameRoot() {
  uint32_t failed = 0;
  for (; m_built < kMemberCount; ++m_built) {
    Maker maker = g_gameRootMakers[m_built] ? g_gameRootMakers[m_built] : &MakePlainMember;
    GameRootMember* member = maker(m_built);
    if (!member) ++failed;
    m_members[m_built] = member;
    g_gameRootMembers[m_built].store(member);
  }
  if (failed)
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "GameRoot: %u of %u members could not be made\n", failed,
                        static_cast<uint32_t>(kMemberCount));
}

GameRoot::~GameRoot() {
  while (m_built > 0) {
    const uint32_t slot = --m_built;
    GameRootMember* member = m_members[slot];
    m_members[slot] = nullptr;
    if (!member) continue;
    if (slot == PlaybackControl) member->Finalize();
    // Withdrawn before the member goes, so no reader meets a member being destroyed.
    GameRootMember* published = member;
    g_gameRootMembers[slot].compare_exchange_strong(published, nullptr);
    Tolm::Delete(member);
  }
}
