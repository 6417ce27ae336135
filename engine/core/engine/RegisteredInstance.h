#pragma once
// The base through which the pause manager reaches the engine's and the game's managers: an
// instance joins the pause manager's list when it is built and leaves it when it is destroyed,
// and is handed every global pause as it starts (add) and ends (remove). A derived class that may
// be destroyed on one thread while pauses are handed out on another calls
// PauseManager::RemoveInstance(this) first in its own destructor, so that no hook reaches a
// half-destroyed object.
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class RegisteredInstance {
 public:
  // Joins the pause manager's list. Built while no manager exists, the instance stays unlisted
  // (it is then told of no pause) instead of failing.
  RegisteredInstance();
  RegisteredInstance(const RegisteredInstance&) = delete;
  RegisteredInstance& operator=(const RegisteredInstance&) = delete;

  // Empty by default.
  virtual void OnPauseRequestAdded(const Handle& request);
  virtual void OnPauseRequestRemoved(const Handle& request);
  // Leaves the manager's list when a manager still exists; touches nothing of a manager that is
  // gone.
  virtual ~RegisteredInstance();

  // Add: the request is kept once, and OnPauseRequestAdded runs every time. Remove:
  // OnPauseRequestRemoved runs, then the request leaves the array.
  void ApplyPauseRequest(const Handle& request, bool add);
  const EngineArray<Handle>& GetPauseRequests() const { return m_requests; }
  bool IsPausedByAny() const { return !m_requests.IsEmpty(); }

 private:
  EngineArray<Handle> m_requests;
};
