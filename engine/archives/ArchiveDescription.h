#pragma once
// The archive's description: twelve keyed values and two u32 lists, filled lazily from the
// archive's description entry (a tagged value list) the first time a value is asked for.
// Keys 1, 3, 4, 5, 7 and 11 hold texts, keys 2, 10, 12, 13, 14 and 15 values; keys 8 and 9 start
// a list (the value is the element count; the next that many entries are its elements, their
// keys not looked at). Key 6 and keys above 15 are ignored.
#include <cstdint>

#include "engine/archives/TaggedValueList.h"
#include "system/arrays/EngineArray.h"

class ArchiveReader;

class BigFileDescription {
 public:
  static constexpr uint32_t kSlotCount = 12;
  static constexpr uint32_t kListAKey = 8;
  static constexpr uint32_t kListBKey = 9;

  explicit BigFileDescription(ArchiveReader* reader);
  ~BigFileDescription() = default;
  BigFileDescription(const BigFileDescription&) = delete;
  BigFileDescription& operator=(const BigFileDescription&) = delete;

  // Reads the description entry into the record. An archive without one, or whose entry cannot
  // be read, keeps the defaults; so does a damaged list (nothing of it is taken).
  void Load();
  // Back to the defaults, not loaded (the reader closed).
  void Reset();
  bool IsLoaded() const { return m_loaded != 0; }
  void SetReloadBeforeSet(bool on) { m_reloadBeforeSet = on ? 1 : 0; }

  // The u32 of a slot (0 for a key without slot, or a slot holding a text).
  uint32_t GetValue(uint32_t key);
  // The text of a slot ("" for a key without slot, or a slot holding a value).
  const char* GetText(uint32_t key);
  // The slot itself; null for a key without slot.
  const TaggedValue* GetSlot(uint32_t key);
  // Copies of the lists; false when the destination cannot grow.
  bool GetListA(EngineArray<uint32_t>* out);
  bool GetListB(EngineArray<uint32_t>* out);

  // False for a key without slot.
  bool SetValue(uint32_t key, uint32_t value);
  bool SetText(uint32_t key, const char* text);  // cut to 255 characters
  bool SetLists(const EngineArray<uint32_t>& listA, const EngineArray<uint32_t>& listB);
  // With keepPrevious, key 7 first receives the current key-1 text when the archive has a
  // description entry, else the new text; then key 1 receives the new text.
  void SetPrimaryText(const char* text, bool keepPrevious);

 private:
  TaggedValue* FindSlot(uint32_t key);
  void EnsureLoaded();
  void BeforeSet();
  void SetDefaults();
  static bool CopyList(const EngineArray<uint32_t>& from, EngineArray<uint32_t>* to);

  ArchiveReader* m_reader;
  uint8_t m_loaded = 0;
  uint8_t m_reloadBeforeSet = 0;
  TaggedValue m_slots[kSlotCount];
  EngineArray<uint32_t> m_listA;
  EngineArray<uint32_t> m_listB;
};
