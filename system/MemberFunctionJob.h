#pragma once
// A scheduler job that calls one member function of an object on a worker.
#include <cstdint>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Job.h"
#include "runtime/tolm/system/Settings.h"

// object->method(), with the this-adjustment the member-function pointer carries.
template <typename T>
void InvokeMemberPointer(void (T::*method)(), T* object) {
  (object->*method)();
}
// object->method(argument).
template <typename T, typename A>
void InvokeMemberPointer(void (T::*method)(A), T* object, A argument) {
  (object->*method)(static_cast<A>(argument));
}

// Runs method on the object given to Launch. The job is its own executor, bound at construction
// to the queue of the default affinity mask (none while the scheduler is stopped: Launch then
// fails). The owner keeps the job alive until it is done.
template <typename T>
class MemberFunctionJob final : public Tessal::Job, private Tessal::JobExecutor {
 public:
  using Method = void (T::*)();

  explicit MemberFunctionJob(Method method) : m_method(method) {
    SetExecutor(this);
    SetMask(Tessal::g_AllUnitsMask);
    Bind(0xFFFFFFFFu);
  }

  // Sets the run argument and submits the job. False (last error set) without a method or an
  // object (BadParameter), while the job is still queued or running (Conflict: one job object
  // can be in a queue once), or when the scheduler refuses it.
  bool Launch(T* object) {
    if (!object || !m_method) {
      Tolm::SetLastError(Tolm::BadParameter);
      return false;
    }
    if (IsQueued()) {
      Tolm::SetLastError(Tolm::Conflict);
      return false;
    }
    if (!GetQueue() && !Bind(0xFFFFFFFFu)) return false;
    m_argument = object;
    return Tessal::SubmitJob(this);
  }

  T* GetArgument() const { return m_argument; }
  Method GetMethod() const { return m_method; }
  using Tessal::JobExecutor::GetQueue;

 private:
  bool Execute(Tessal::Job*, Tessal::Worker*) override {
    if (!m_argument || !m_method) return false;
    InvokeMemberPointer(m_method, m_argument);
    return true;
  }

  Method m_method;
  T* m_argument = nullptr;
};
