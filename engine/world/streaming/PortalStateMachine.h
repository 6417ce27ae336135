#pragma once
// The indexed state machine of the portal loader and its load requests: states by small index,
// each with enter, update and exit operations of the owner, and the current, next and requested
// state. A step takes the request, runs exit and enter when the state changes, then the update;
// so a change asked for by an update takes effect at the following step.
#include <cstdint>

template <typename Owner>
class IndexedStateMachine {
 public:
  using Operation = void (Owner::*)();
  struct State {
    Operation enter;
    Operation update;
    Operation exit;  // may be null
  };

  IndexedStateMachine(Owner* owner, const State* states, uint32_t count)
      : m_owner(owner), m_states(states), m_count(count) {}
  IndexedStateMachine(const IndexedStateMachine&) = delete;
  IndexedStateMachine& operator=(const IndexedStateMachine&) = delete;

  // An index past the table is ignored.
  void Request(uint32_t index) {
    if (index < m_count) m_requested = &m_states[index];
  }
  void Step() {
    if (m_requested) {
      m_next = m_requested;
      m_requested = nullptr;
    }
    if (!m_next) return;
    if (m_next != m_current) {
      if (m_current && m_current->exit) (m_owner->*m_current->exit)();
      if (m_next->enter) (m_owner->*m_next->enter)();
    }
    const State* running = m_next;
    if (running->update) (m_owner->*running->update)();
    m_current = running;
  }
  // -1 before the first step.
  int32_t GetCurrentIndex() const { return m_current ? static_cast<int32_t>(m_current - m_states) : -1; }

 private:
  Owner* m_owner;
  const State* m_states;
  uint32_t m_count;
  const State* m_current = nullptr;
  const State* m_next = nullptr;
  const State* m_requested = nullptr;
};
