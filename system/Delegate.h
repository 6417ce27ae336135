#pragma once
// Signals and bound calls.
//
// A DelegateList is a signal: a circular list of DelegateListNodes closed by the list's own head
// node. Enabled nodes sit at the tail side, suspended ones at the head side; InvokeAll starts at
// the tail and walks towards the head through the enabled nodes, so the most recently connected
// or re-enabled node runs first and the walk stops at the first suspended node (at the latest at
// the head, which is never enabled). The walk reads a node's predecessor before calling it, so a
// node may disconnect, suspend or destroy itself from inside its call; it must not unlink the node
// that runs next.
//
// A subscriber keeps its connections in a DelegateConnectionMap keyed by (target, list, method):
// subscribing the same target and method to the same list again resumes the subscription instead
// of adding a second node. Destroying a connection destroys its node, which leaves its list.
//
// BoundDelegate is the plain value form: a member function (or free function) bound to an object,
// four words, copied freely, posted in commands and tasks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <type_traits>
#include <utility>

#include "runtime/tolm/memory/Memory.h"
#include "system/containers/IntrusiveLink.h"

class DelegateListBase;

// Layout after the table: previous (towards the head), next (towards the tail), the list (head)
// the node belongs to, the enabled byte. A node is linked exactly while next is not null.
class DelegateListNode : private IntrusiveListLink {
 public:
  DelegateListNode() = default;
  // Leaves the list, enabled or suspended.
  virtual ~DelegateListNode();
  DelegateListNode(const DelegateListNode&) = delete;
  DelegateListNode& operator=(const DelegateListNode&) = delete;

  // Joins the neighbours and clears the links, the list and the enabled byte. Nothing for a
  // detached node.
  void Unlink();
  // The same for a node known to be linked, without the test; list and enabled byte are kept.
  void UnlinkLinked();

  bool IsLinked() const { return next != nullptr; }
  // The enabled byte: 1 while linked and enabled; always 0 in a list head.
  uint8_t GetLinked() const { return m_enabled; }
  DelegateListBase* GetList() const { return m_list; }

  // Resume a suspended node: it moves to the tail side and runs first. Nothing unless the node is
  // linked and suspended.
  void Enable();
  // Suspend an enabled node: it moves to the head side, behind every enabled node. Nothing unless
  // the node is linked and enabled.
  void Disable();

 private:
  friend class DelegateListBase;

  static DelegateListNode* FromLink(IntrusiveListLink* link) { return static_cast<DelegateListNode*>(link); }
  DelegateListNode* Previous() const { return FromLink(prev); }
  DelegateListNode* Next() const { return FromLink(next); }

  DelegateListBase* m_list = nullptr;
  uint8_t m_enabled = 0;
};

// The head of a signal, independent of the call signature.
class DelegateListBase : public DelegateListNode {
 public:
  DelegateListBase();
  // Detaches every node (nodes are not destroyed).
  ~DelegateListBase() override;

  // Detaches every node; the nodes stay alive. The head is self-linked afterwards.
  void UnlinkAll();
  bool IsEmpty() const { return Next() == this; }
  // Nodes linked to this list, enabled or suspended.
  size_t GetNodeCount() const;

 protected:
  // Unlinks the node when it is linked anywhere, then links it enabled at the tail, or suspended
  // at the head.
  void ConnectNode(DelegateListNode* node, bool enabled = true);
  DelegateListNode* Tail() const { return Previous(); }
  static DelegateListNode* Before(const DelegateListNode* node) { return node->Previous(); }
  static bool IsEnabledNode(const DelegateListNode* node) { return node->m_enabled != 0; }

 private:
  friend class DelegateListNode;
  void LinkTail(DelegateListNode* node);
  void LinkHead(DelegateListNode* node);
};

// A node of the signature Args...: the base Invoke does nothing.
template <typename... Args>
class DelegateNode : public DelegateListNode {
 public:
  virtual void Invoke(Args... /*args*/) {}
};

// A signal whose nodes take Args...
template <typename... Args>
class DelegateList : public DelegateListBase {
 public:
  using Node = DelegateNode<Args...>;

  // Links the node enabled at the tail (it runs first); a node linked elsewhere is moved.
  void Connect(Node* node) { ConnectNode(node); }
  // The same, choosing the state: a node attached suspended goes to the head side and waits for
  // Enable.
  void Attach(Node* node, bool enabled) { ConnectNode(node, enabled); }

  // Calls every enabled node, newest first, with the same arguments.
  void InvokeAll(Args... args) {
    DelegateListNode* node = Tail();
    while (IsEnabledNode(node)) {
      DelegateListNode* before = Before(node);
      static_cast<Node*>(node)->Invoke(args...);
      node = before;
    }
  }
};

// Calls a member function of a target. An unbound node (null target or method) does nothing.
template <typename T, typename... Args>
class MethodDelegateNode final : public DelegateNode<Args...> {
 public:
  using Method = void (T::*)(Args...);

  MethodDelegateNode(T* target, Method method) : m_method(method), m_target(target) {}

  void Invoke(Args... args) override {
    if (m_target && m_method) (m_target->*m_method)(std::forward<Args>(args)...);
  }

  T* GetTarget() const { return m_target; }
  Method GetMethod() const { return m_method; }

 private:
  Method m_method;
  T* m_target;
};

// Owns one node and controls it: destroying the connection destroys the node.
class DelegateConnection {
 public:
  explicit DelegateConnection(DelegateListNode* node) : m_node(node) {}
  virtual ~DelegateConnection();
  DelegateConnection(const DelegateConnection&) = delete;
  DelegateConnection& operator=(const DelegateConnection&) = delete;

  // Detaches the node; it stays allocated, and enabling it again does nothing.
  virtual void Disconnect();
  virtual void Enable();
  virtual void Disable();
  virtual bool IsConnected() const;
  virtual bool IsEnabled() const;

  DelegateListNode* GetNode() const { return m_node; }

 private:
  DelegateListNode* m_node;
};

// The code word of a member-function pointer: the function (or its table slot), without the
// this-adjustment, so one method reached through different bases is one key.
template <typename M>
uintptr_t MethodKeyWord(M method) {
  static_assert(std::is_member_function_pointer_v<M>);
  static_assert(sizeof(M) >= sizeof(uintptr_t));
  uintptr_t word;
  std::memcpy(&word, &method, sizeof word);
  return word;
}

struct DelegateConnectionKey {
  uintptr_t target = 0;
  uintptr_t list = 0;
  uintptr_t method = 0;

  DelegateConnectionKey() = default;
  DelegateConnectionKey(const void* target, const DelegateListBase* list, uintptr_t method)
      : target(reinterpret_cast<uintptr_t>(target)), list(reinterpret_cast<uintptr_t>(list)), method(method) {}

  friend bool operator<(const DelegateConnectionKey& a, const DelegateConnectionKey& b) {
    if (a.target != b.target) return a.target < b.target;
    if (a.list != b.list) return a.list < b.list;
    return a.method < b.method;
  }
};

// A subscriber's connections. Destroying the map destroys every connection, so every node of the
// subscriber leaves its list.
class DelegateConnectionMap {
 public:
  DelegateConnectionMap() = default;
  ~DelegateConnectionMap();
  DelegateConnectionMap(const DelegateConnectionMap&) = delete;
  DelegateConnectionMap& operator=(const DelegateConnectionMap&) = delete;

  // Subscribes target->method to the list. When the same (target, list, method) is already in the
  // map, its connection is enabled again (a suspended one moves to the tail; a disconnected one
  // stays disconnected) and returned. Otherwise a node and a connection are allocated through the
  // memory interface ("New"); when either cannot be had nothing is linked or stored and the
  // result is null.
  template <typename T, typename... Args>
  DelegateConnection* Connect(DelegateList<Args...>& list, T* target, void (T::*method)(Args...)) {
    DelegateConnectionKey key(target, &list, MethodKeyWord(method));
    if (DelegateConnection* existing = Find(key)) {
      existing->Enable();
      return existing;
    }
    auto* node = Tolm::New<MethodDelegateNode<T, Args...>>(nullptr, target, method);
    if (!node) return nullptr;
    list.Connect(node);
    return Store(key, node);
  }

  DelegateConnection* Find(const DelegateConnectionKey& key) const;
  size_t GetCount() const { return m_connections.size(); }
  // Destroys every connection and empties the map.
  void Clear();

 private:
  // Wraps the linked node in a new connection stored under the key; on failure the node is
  // destroyed (and so unlinked) and the result is null.
  DelegateConnection* Store(const DelegateConnectionKey& key, DelegateListNode* node);

  std::map<DelegateConnectionKey, DelegateConnection*> m_connections;
};

// A signal that fires whenever another signal passes it the awaited value, and remembers that it
// fired.
class DelegateTrigger {
 public:
  // Subscribes Notify to the given signal.
  explicit DelegateTrigger(DelegateList<uint32_t>& listenTo, uint32_t awaited = 0);
  // Leaves the signal it listens to, then detaches its own subscribers (they stay alive).
  virtual ~DelegateTrigger();
  DelegateTrigger(const DelegateTrigger&) = delete;
  DelegateTrigger& operator=(const DelegateTrigger&) = delete;

  virtual void Reset() { m_fired = 0; }
  virtual bool HasFired() const { return m_fired != 0; }

  // With the awaited value: fired := 1, then the trigger's own list runs. Otherwise nothing.
  void Notify(uint32_t value);

  DelegateList<>& GetList() { return m_list; }
  // False when the subscription could not be allocated: the trigger then never fires.
  bool IsListening() const { return m_connections.GetCount() != 0; }
  uint32_t GetAwaitedValue() const { return m_awaited; }
  void SetAwaitedValue(uint32_t value) { m_awaited = value; }

 private:
  // Destroyed in reverse order: the subscription first, then the own list.
  DelegateList<> m_list;
  DelegateConnectionMap m_connections;
  uint8_t m_fired = 0;
  uint32_t m_awaited;
};

// A bound call held by value: the function word(s), the target and the invoker generated for the
// signature and kind. The member form keeps the whole member-function pointer (code word and
// this-adjustment) in the two function words. An unbound delegate, or one made from a null
// function, calls nothing and returns a value-initialised result.
//
// Arguments declared by value are copied for the duration of the call: an owning handle passed
// by value keeps its object alive until the call returns, even when the caller drops its own
// reference meanwhile.
template <typename Signature>
class BoundDelegate;

template <typename R, typename... Args>
class BoundDelegate<R(Args...)> {
 public:
  using Invoker = R (*)(const uintptr_t* function, void* target, Args... args);
  using Function = R (*)(Args...);

  BoundDelegate() = default;

  explicit BoundDelegate(Function function) {
    static_assert(sizeof(Function) <= sizeof(m_function));
    std::memcpy(m_function, &function, sizeof function);
    m_invoker = &InvokeFunction;
  }

  template <typename T>
  BoundDelegate(T* target, R (T::*method)(Args...)) {
    using Method = R (T::*)(Args...);
    static_assert(sizeof(Method) <= sizeof(m_function), "a member-function pointer fills at most two words");
    std::memcpy(m_function, &method, sizeof method);
    m_target = target;
    m_invoker = &InvokeMember<T, Method>;
  }

  template <typename T>
  BoundDelegate(const T* target, R (T::*method)(Args...) const) {
    using Method = R (T::*)(Args...) const;
    static_assert(sizeof(Method) <= sizeof(m_function), "a member-function pointer fills at most two words");
    std::memcpy(m_function, &method, sizeof method);
    m_target = const_cast<T*>(target);
    m_invoker = &InvokeMember<const T, Method>;
  }

  // Bound to a function and, for the member form, to a target.
  bool IsBound() const { return m_invoker != nullptr && m_function[0] != 0; }

  R operator()(Args... args) const {
    if (!IsBound()) return R();
    return m_invoker(m_function, m_target, std::forward<Args>(args)...);
  }

  uintptr_t GetFunctionWord() const { return m_function[0]; }
  void* GetTarget() const { return m_target; }

 private:
  static R InvokeFunction(const uintptr_t* function, void*, Args... args) {
    Function f;
    std::memcpy(&f, function, sizeof f);
    return f(std::forward<Args>(args)...);
  }

  template <typename T, typename Method>
  static R InvokeMember(const uintptr_t* function, void* target, Args... args) {
    if (!target) return R();
    Method method;
    std::memcpy(&method, function, sizeof method);
    return (static_cast<T*>(target)->*method)(std::forward<Args>(args)...);
  }

  uintptr_t m_function[2] = {0, 0};
  void* m_target = nullptr;
  Invoker m_invoker = nullptr;
};
