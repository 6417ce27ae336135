#include "system/containers/CallbackList.h"

void CallbackList::Append(CallbackNode* node) {
  if (!node) return;
  CallbackNode* last = &m_sentinel;
  while (last->next != &m_sentinel) last = last->next;
  node->next = &m_sentinel;
  last->next = node;
}

void CallbackList::Invoke(void* argument) {
  CallbackNode* node = m_sentinel.next;
  while (node && node->isReal) {
    CallbackNode* next = node->next;
    node->Invoke(argument);
    node = next;
  }
}
