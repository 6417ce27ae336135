#pragma once
// A hierarchical state machine: states with enter, update and exit actions, guarded transitions
// checked on every update of their state, event handlers that answer an offered event, and one
// active child per state. A transition exits the active chain up to the common ancestor of its
// source and target, runs its action, then enters down to the target and the target's initial
// children.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HierarchicalState {
 public:
  // Answers of an event handler.
  enum Answer : uint32_t { NotHandled = 1, Accepted = 2, Consumed = 3 };

  using Action = std::function<void()>;
  using Guard = std::function<bool()>;
  using TransitionAction = std::function<void(const void* payload)>;
  using Handler = std::function<uint32_t(const void* payload)>;

  explicit HierarchicalState(std::string name, HierarchicalState* parent = nullptr);
  virtual ~HierarchicalState() = default;
  HierarchicalState(const HierarchicalState&) = delete;
  HierarchicalState& operator=(const HierarchicalState&) = delete;

  const std::string& GetName() const { return m_name; }
  HierarchicalState* GetParent() const { return m_parent; }
  HierarchicalState* GetActiveChild() const { return m_active; }
  // The innermost active state below this one (this one when it has no active child).
  HierarchicalState* GetActiveLeaf();
  bool IsActive() const { return m_isActive; }

  void SetInitial(HierarchicalState* child) { m_initial = child; }
  void OnEnter(Action action) { m_enter = std::move(action); }
  void OnUpdate(Action action) { m_update = std::move(action); }
  void OnExit(Action action) { m_exit = std::move(action); }
  void AddGuard(Guard guard, HierarchicalState* target, TransitionAction action = {});
  // The handler's Accepted fires the transition to `target` (none when null) with the payload.
  void AddHandler(uint32_t eventId, Handler handler, HierarchicalState* target = nullptr, TransitionAction action = {});

  // Root operations.
  void Enter();
  void Exit();
  // Runs the active chain's updates from the root down; a guard that fires ends the update.
  void Update();
  // Offers the event to the active chain, innermost state first; an Accepted answer marks its
  // transition for FireMarkedTransition. NotHandled when no state answered.
  uint32_t SendEvent(uint32_t eventId, const void* payload);
  void FireMarkedTransition(const void* payload);
  // Forgets a marked transition without firing it (a probe).
  void ClearMarkedTransition();

 private:
  struct GuardEntry {
    Guard guard;
    HierarchicalState* target;
    TransitionAction action;
  };
  struct HandlerEntry {
    uint32_t id;
    Handler handler;
    HierarchicalState* target;
    TransitionAction action;
  };

  HierarchicalState* Root();
  void EnterSelf();
  void ExitChain();  // exits the active descendants, innermost first, then this state
  void Transit(HierarchicalState* source, HierarchicalState* target, const TransitionAction& action,
               const void* payload);

  std::string m_name;
  HierarchicalState* m_parent;
  HierarchicalState* m_initial = nullptr;
  HierarchicalState* m_active = nullptr;
  bool m_isActive = false;
  Action m_enter, m_update, m_exit;
  std::vector<GuardEntry> m_guards;
  std::vector<HandlerEntry> m_handlers;
  // The transition an Accepted answer marked (on the root).
  HierarchicalState* m_markedSource = nullptr;
  const HandlerEntry* m_marked = nullptr;
};
