#include "engine/core/engine/RegisteredInstance.h"

#include "engine/core/engine/PauseManager.h"

RegisteredInstance::RegisteredInstance() {
  m_requests.SetOrdered(true);
  if (PauseManager* manager = PauseManager::GetInstance()) manager->AddInstance(this);
}

RegisteredInstance::~RegisteredInstance() {
  PauseManager::RemoveInstance(this);
  m_requests.Reset();
}

void RegisteredInstance::OnPauseRequestAdded(const Handle& /*request*/) {}
void RegisteredInstance::OnPauseRequestRemoved(const Handle& /*request*/) {}

void RegisteredInstance::ApplyPauseRequest(const Handle& request, bool add) {
  if (add) {
    bool listed = false;
    for (const Handle& held : m_requests) listed = listed || held == request;
    if (!listed) m_requests.PushBack(request);
    OnPauseRequestAdded(request);
    return;
  }
  OnPauseRequestRemoved(request);
  m_requests.FindAndErase(request);
}
