#pragma once
// Circular intrusive list of callbacks closed by a sentinel node: linking allocates nothing, and a
// callback may unlink itself while the list runs.

class CallbackNode {
 public:
  virtual ~CallbackNode() = default;
  virtual void Invoke(void* argument) { (void)argument; }

  CallbackNode* next = this;
  bool isReal = true;  // false only for the sentinel
};

class CallbackList {
 public:
  CallbackList() { m_sentinel.isReal = false; }
  CallbackList(const CallbackList&) = delete;
  CallbackList& operator=(const CallbackList&) = delete;
  // Links the node in after the last one.
  void Append(CallbackNode* node);
  // Calls every real node from the first, reading its successor before the call (a node may
  // unlink itself), up to the sentinel.
  void Invoke(void* argument);
  CallbackNode* First() const { return m_sentinel.next; }

 private:
  CallbackNode m_sentinel;
};
