#include "engine/world/flow/HierarchicalState.h"

HierarchicalState::HierarchicalState(std::string name, HierarchicalState* parent)
    : m_name(std::move(name)), m_parent(parent) {}

HierarchicalState* HierarchicalState::Root() {
  HierarchicalState* state = this;
  while (state->m_parent) state = state->m_parent;
  return state;
}

HierarchicalState* HierarchicalState::GetActiveLeaf() {
  HierarchicalState* state = this;
  while (state->m_active) state = state->m_active;
  return state;
}

void HierarchicalState::AddGuard(Guard guard, HierarchicalState* target, TransitionAction action) {
  m_guards.push_back({std::move(guard), target, std::move(action)});
}

void HierarchicalState::AddHandler(uint32_t eventId, Handler handler, HierarchicalState* target,
                                   TransitionAction action) {
  m_handlers.push_back({eventId, std::move(handler), target, std::move(action)});
}

void HierarchicalState::EnterSelf() {
  m_isActive = true;
  if (m_parent) m_parent->m_active = this;
  if (m_enter) m_enter();
}

void HierarchicalState::Enter() {
  if (m_isActive) return;
  EnterSelf();
  for (HierarchicalState* state = this; state->m_initial;) {
    state = state->m_initial;
    state->EnterSelf();
  }
}

void HierarchicalState::ExitChain() {
  if (m_active) m_active->ExitChain();
  if (m_exit) m_exit();
  m_isActive = false;
  m_active = nullptr;
  if (m_parent && m_parent->m_active == this) m_parent->m_active = nullptr;
}

void HierarchicalState::Exit() {
  if (m_isActive) ExitChain();
}

void HierarchicalState::Transit(HierarchicalState* source, HierarchicalState* target, const TransitionAction& action,
                                const void* payload) {
  if (!target) return;
  // The common ancestor: the nearest state above the target that also encloses the source. A
  // transition to the source itself or to one of its ancestors leaves and re-enters that state.
  std::vector<HierarchicalState*> path;  // target up to, not including, the ancestor
  HierarchicalState* ancestor = target;
  for (;;) {
    path.push_back(ancestor);
    ancestor = ancestor->m_parent;
    if (!ancestor) break;
    bool encloses = false;
    for (HierarchicalState* s = source; s; s = s->m_parent)
      if (s == ancestor) encloses = true;
    if (encloses) break;
  }
  if (ancestor) {
    if (ancestor->m_active) ancestor->m_active->ExitChain();
  } else if (Root()->m_isActive) {
    Root()->ExitChain();
  }
  if (action) action(payload);
  for (auto it = path.rbegin(); it != path.rend(); ++it) (*it)->EnterSelf();
  for (HierarchicalState* state = target; state->m_initial;) {
    state = state->m_initial;
    state->EnterSelf();
  }
}

void HierarchicalState::Update() {
  for (HierarchicalState* state = this; state && state->m_isActive; state = state->m_active) {
    if (state->m_update) state->m_update();
    for (const GuardEntry& entry : state->m_guards) {
      if (entry.guard && entry.guard()) {
        Transit(state, entry.target, entry.action, nullptr);
        return;
      }
    }
  }
}

uint32_t HierarchicalState::SendEvent(uint32_t eventId, const void* payload) {
  HierarchicalState* root = Root();
  root->m_marked = nullptr;
  root->m_markedSource = nullptr;
  if (!root->m_isActive) return NotHandled;
  for (HierarchicalState* state = root->GetActiveLeaf(); state; state = state->m_parent) {
    for (const HandlerEntry& entry : state->m_handlers) {
      if (entry.id != eventId) continue;
      uint32_t answer = entry.handler ? entry.handler(payload) : static_cast<uint32_t>(Accepted);
      if (answer == NotHandled) continue;
      if (answer == Accepted) {
        root->m_marked = &entry;
        root->m_markedSource = state;
      }
      return answer;
    }
  }
  return NotHandled;
}

void HierarchicalState::FireMarkedTransition(const void* payload) {
  HierarchicalState* root = Root();
  const HandlerEntry* entry = root->m_marked;
  HierarchicalState* source = root->m_markedSource;
  root->m_marked = nullptr;
  root->m_markedSource = nullptr;
  if (!entry || !source) return;
  if (entry->target) {
    Transit(source, entry->target, entry->action, payload);
  } else if (entry->action) {
    entry->action(payload);
  }
}

void HierarchicalState::ClearMarkedTransition() {
  HierarchicalState* root = Root();
  root->m_marked = nullptr;
  root->m_markedSource = nullptr;
}
