#include "system/Delegate.h"

DelegateListNode::~DelegateListNode() { Unlink(); }

void DelegateListNode::Unlink() {
  if (!IsLinked()) return;
  UnlinkLinked();
  m_enabled = 0;
  m_list = nullptr;
}

void DelegateListNode::UnlinkLinked() { IntrusiveListLink::Unlink(); }

void DelegateListNode::Enable() {
  if (!IsLinked() || m_enabled != 0 || m_list == nullptr) return;
  UnlinkLinked();
  m_list->LinkTail(this);
  m_enabled = 1;
}

void DelegateListNode::Disable() {
  if (!IsLinked() || m_enabled == 0 || m_list == nullptr) return;
  UnlinkLinked();
  m_list->LinkHead(this);
  m_enabled = 0;
}

DelegateListBase::DelegateListBase() {
  InitHead();
  m_list = this;
  m_enabled = 0;
}

DelegateListBase::~DelegateListBase() {
  UnlinkAll();
  // The head itself is in no list: clear its self-links so the node destructor leaves it alone.
  prev = nullptr;
  next = nullptr;
  m_list = nullptr;
}

void DelegateListBase::UnlinkAll() {
  while (Next() != this) Next()->Unlink();
}

size_t DelegateListBase::GetNodeCount() const {
  size_t count = 0;
  for (const DelegateListNode* node = Next(); node != this; node = node->Next()) ++count;
  return count;
}

void DelegateListBase::ConnectNode(DelegateListNode* node, bool enabled) {
  node->Unlink();
  node->m_list = this;
  node->m_enabled = enabled ? 1 : 0;
  if (enabled)
    LinkTail(node);
  else
    LinkHead(node);
}

void DelegateListBase::LinkTail(DelegateListNode* node) { node->InsertBefore(this); }

void DelegateListBase::LinkHead(DelegateListNode* node) { node->InsertAfter(this); }

DelegateConnection::~DelegateConnection() { Tolm::Delete(m_node); }

void DelegateConnection::Disconnect() { m_node->Unlink(); }

void DelegateConnection::Enable() { m_node->Enable(); }

void DelegateConnection::Disable() { m_node->Disable(); }

bool DelegateConnection::IsConnected() const { return m_node->IsLinked(); }

bool DelegateConnection::IsEnabled() const { return m_node->GetLinked() != 0; }

DelegateConnectionMap::~DelegateConnectionMap() { Clear(); }

DelegateConnection* DelegateConnectionMap::Find(const DelegateConnectionKey& key) const {
  auto found = m_connections.find(key);
  return found == m_connections.end() ? nullptr : found->second;
}

void DelegateConnectionMap::Clear() {
  for (auto& entry : m_connections) Tolm::Delete(entry.second);
  m_connections.clear();
}

DelegateConnection* DelegateConnectionMap::Store(const DelegateConnectionKey& key, DelegateListNode* node) {
  DelegateConnection* connection = Tolm::New<DelegateConnection>(nullptr, node);
  if (!connection) {
    Tolm::Delete(node);
    return nullptr;
  }
  m_connections.emplace(key, connection);
  return connection;
}

DelegateTrigger::DelegateTrigger(DelegateList<uint32_t>& listenTo, uint32_t awaited) : m_awaited(awaited) {
  m_connections.Connect(listenTo, this, &DelegateTrigger::Notify);
}

DelegateTrigger::~DelegateTrigger() {
  m_connections.Clear();
  m_list.UnlinkAll();
}

void DelegateTrigger::Notify(uint32_t value) {
  if (value != m_awaited) return;
  m_fired = 1;
  m_list.InvokeAll();
}
