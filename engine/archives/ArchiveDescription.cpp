#include "engine/archives/ArchiveDescription.h"

#include <cstring>

#include "engine/archives/Archive.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

// Up to the longest text a slot holds; out has room for that and the terminator, already cleared.
void CopyText(char (&out)[TaggedValue::kMaxTextLength + 1], const char* text) {
  if (text) std::memcpy(out, text, strnlen(text, TaggedValue::kMaxTextLength));
}

struct SlotSpec {
  uint32_t key;
  uint32_t type;
};
// Storage order of the slots.
constexpr SlotSpec kSlots[BigFileDescription::kSlotCount] = {
    {4, TaggedValue::kText},   {5, TaggedValue::kText},   {3, TaggedValue::kText},   {1, TaggedValue::kText},
    {7, TaggedValue::kText},   {2, TaggedValue::kValue},  {10, TaggedValue::kValue}, {11, TaggedValue::kText},
    {14, TaggedValue::kValue}, {12, TaggedValue::kValue}, {13, TaggedValue::kValue}, {15, TaggedValue::kValue},
};

int SlotIndex(uint32_t key) {
  for (int i = 0; i < static_cast<int>(BigFileDescription::kSlotCount); ++i)
    if (kSlots[i].key == key) return i;
  return -1;
}

// A list's elements are at least a key, a type and one byte: a count beyond what the bytes left
// could hold is not reserved for.
constexpr uint32_t kMinEntrySize = 9;

}  // namespace

BigFileDescription::BigFileDescription(ArchiveReader* reader) : m_reader(reader) { SetDefaults(); }

void BigFileDescription::SetDefaults() {
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    m_slots[i].SetType(kSlots[i].type);
    m_slots[i].key = kSlots[i].key;
  }
  m_listA.Clear();
  m_listB.Clear();
}

void BigFileDescription::Reset() {
  SetDefaults();
  m_loaded = 0;
}

TaggedValue* BigFileDescription::FindSlot(uint32_t key) {
  int i = SlotIndex(key);
  return i < 0 ? nullptr : &m_slots[i];
}

void BigFileDescription::Load() {
  if (!m_reader || !m_reader->HasDescription()) return;
  uint32_t index = m_reader->GetIndex()->FindEntryIndex(m_reader->GetHeader().descriptionId);
  uint32_t size = 0;
  uint8_t* buffer = m_reader->ReadEntry(index, &size);
  if (!buffer) {
    m_listA.Clear();
    m_listB.Clear();
    return;
  }

  // Parsed into copies and taken over only when the list is well formed, so a damaged entry never
  // leaves the record half-filled.
  TaggedValue slots[kSlotCount];
  for (uint32_t i = 0; i < kSlotCount; ++i) slots[i] = m_slots[i];
  EngineArray<uint32_t> lists[2];
  TaggedValueReader reader(buffer, size);
  TaggedValue record;
  bool complete = true;
  while (complete && reader.NextKey() != 0) {
    if (!reader.ReadValue(&record)) break;
    uint32_t key = record.key;
    if (key == kListAKey || key == kListBKey) {
      EngineArray<uint32_t>& list = lists[key == kListAKey ? 0 : 1];
      uint32_t n = record.GetFirstWord();
      uint32_t room = reader.GetRemaining() / kMinEntrySize;
      uint32_t reserve = n < room ? n : room;
      if (reserve > EngineArray<uint32_t>::MaxCount()) reserve = EngineArray<uint32_t>::MaxCount();
      list.Clear();
      list.Reserve(reserve);
      for (uint32_t k = 0; k < n; ++k) {
        // Element records: their keys are not looked at, only the first word of their value. A
        // list that ends before its count is damaged.
        if (reader.NextKey() == 0 || !reader.ReadValue(&record)) {
          complete = false;
          break;
        }
        if (list.Count() < EngineArray<uint32_t>::MaxCount()) list.PushBack(record.GetFirstWord());
      }
      continue;
    }
    int i = SlotIndex(key);
    if (i >= 0) slots[i] = record;  // takes the record's type: text, value or a copied block
  }
  Tolm::FreeAndClear(buffer);
  if (complete && reader.GetState() == TaggedValueReader::kEnd) {
    for (uint32_t i = 0; i < kSlotCount; ++i) m_slots[i] = std::move(slots[i]);
    m_listA.Clear();
    m_listB.Clear();
    CopyList(lists[0], &m_listA);
    CopyList(lists[1], &m_listB);
  }
  m_loaded = 1;
}

void BigFileDescription::EnsureLoaded() {
  if (!m_loaded) Load();
}

void BigFileDescription::BeforeSet() {
  if (m_reloadBeforeSet) Load();
}

uint32_t BigFileDescription::GetValue(uint32_t key) {
  EnsureLoaded();
  const TaggedValue* slot = FindSlot(key);
  if (!slot) return 0;
  if (slot->type == TaggedValue::kValue) return slot->area.value;
  if (slot->type == TaggedValue::kByte) return slot->area.byte;
  return 0;
}

const char* BigFileDescription::GetText(uint32_t key) {
  EnsureLoaded();
  const TaggedValue* slot = FindSlot(key);
  return slot ? slot->GetText() : "";
}

const TaggedValue* BigFileDescription::GetSlot(uint32_t key) {
  EnsureLoaded();
  return FindSlot(key);
}

bool BigFileDescription::CopyList(const EngineArray<uint32_t>& from, EngineArray<uint32_t>* to) {
  if (!to) return false;
  to->Clear();
  if (!to->Reserve(from.Count())) return false;
  for (uint32_t v : from) to->PushBack(v);
  return true;
}

bool BigFileDescription::GetListA(EngineArray<uint32_t>* out) {
  EnsureLoaded();
  return CopyList(m_listA, out);
}

bool BigFileDescription::GetListB(EngineArray<uint32_t>* out) {
  EnsureLoaded();
  return CopyList(m_listB, out);
}

bool BigFileDescription::SetValue(uint32_t key, uint32_t value) {
  int i = SlotIndex(key);
  if (i < 0 || kSlots[i].type != TaggedValue::kValue) return false;
  BeforeSet();
  m_slots[i].SetValue(value);
  return true;
}

bool BigFileDescription::SetText(uint32_t key, const char* text) {
  int i = SlotIndex(key);
  if (i < 0 || kSlots[i].type != TaggedValue::kText) return false;
  BeforeSet();
  char copy[TaggedValue::kMaxTextLength + 1] = {};
  CopyText(copy, text);  // text may be a slot's own
  m_slots[i].SetText(copy);
  return true;
}

bool BigFileDescription::SetLists(const EngineArray<uint32_t>& listA, const EngineArray<uint32_t>& listB) {
  BeforeSet();
  return CopyList(listA, &m_listA) && CopyList(listB, &m_listB);
}

void BigFileDescription::SetPrimaryText(const char* text, bool keepPrevious) {
  char copy[TaggedValue::kMaxTextLength + 1] = {};
  CopyText(copy, text);
  if (keepPrevious) {
    if (m_reader && m_reader->HasDescription()) {
      EnsureLoaded();
      SetText(7, FindSlot(1)->GetText());
    } else {
      SetText(7, copy);
    }
  }
  SetText(1, copy);
}
