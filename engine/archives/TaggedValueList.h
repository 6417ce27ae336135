#pragma once
// Tagged value lists: small self-describing sets of values, each under a non-zero 32-bit key.
//
// Serialized form (little-endian, packed): u32 version 1, then entries of u32 key, u32 type and
// the value by type (0: u32; 1: u32 length L, L characters and a NUL; 2: u32 size S, S bytes;
// 3: one byte), then the end marker u32 0.
//
// Lists come from files: the reader checks every length and count against the bytes left, and
// a list that runs past its buffer, lacks its end marker or holds an unknown type turns the
// reader to its error state, where it reports the end and reads nothing more.
#include <cstdint>

#include "system/arrays/EngineArray.h"

// One keyed value: 264 bytes, the value area 256 of them.
struct TaggedValue {
  enum Type : uint32_t {
    kValue = 0,
    kText = 1,
    kBlock = 2,
    kByte = 3,
    kNotSet = 0xFFFFFFFFu,
  };
  static constexpr uint32_t kMaxTextLength = 255;

  uint32_t key = 0;
  uint32_t type = kNotSet;
  union Area {
    uint32_t value;
    char text[256];
    struct {
      uint8_t* data;  // owned block of the memory interface
      uint32_t size;
    } block;
    uint8_t byte;
  } area;

  TaggedValue() { Clear(); }
  TaggedValue(uint32_t key, uint32_t type);
  ~TaggedValue() { FreeBlock(); }
  // Texts are copied, blocks copied into a new block.
  TaggedValue(const TaggedValue& other);
  TaggedValue& operator=(const TaggedValue& other);
  // The block moves over; the source is left not set.
  TaggedValue(TaggedValue&& other) noexcept;
  TaggedValue& operator=(TaggedValue&& other) noexcept;

  // Frees an owned block and clears the value area before the type changes.
  void SetType(uint32_t newType);
  void SetValue(uint32_t value);
  // At most kMaxTextLength characters are kept.
  void SetText(const char* text);
  // False (the record not set) when the block cannot be allocated.
  bool SetBlock(const void* data, uint32_t size);
  void SetByte(uint8_t value);

  // The first u32 of the value: the value, the byte, the first four characters of a text or the
  // first four bytes of a block (zero-padded); 0 when not set.
  uint32_t GetFirstWord() const;
  const char* GetText() const { return type == kText ? area.text : ""; }

  // Same key, same type and the same value.
  static bool Equals(const TaggedValue& a, const TaggedValue& b);

 private:
  void Clear();
  void FreeBlock();
  void CopyFrom(const TaggedValue& other);
};
static_assert(sizeof(TaggedValue) == 264);

using TaggedValueArray = EngineArray<TaggedValue>;

class TaggedValueWriter {
 public:
  static constexpr uint32_t kVersion = 1;

  TaggedValueWriter();
  TaggedValueWriter(const TaggedValueWriter&) = delete;
  TaggedValueWriter& operator=(const TaggedValueWriter&) = delete;

  // Each appends one entry; false when the buffer cannot grow (nothing is appended then), when
  // the list was finished already, or for the reserved key 0.
  bool WriteValue(uint32_t key, uint32_t value);
  bool WriteText(uint32_t key, const char* text);
  bool WriteBlock(uint32_t key, const void* data, uint32_t size);
  bool WriteByte(uint32_t key, uint8_t value);
  // Every record by its type; records not set (or of an unknown type) are skipped.
  bool WriteAll(const TaggedValueArray& records);

  // The first of these appends the end marker; afterwards the list is finished.
  const uint8_t* GetData();
  uint32_t GetSize();
  bool HasFailed() const { return m_failed != 0; }

 private:
  bool Append(const void* bytes, uint32_t size);
  bool AppendU32(uint32_t value);
  void Finish();

  BigEngineArray<uint8_t> m_buffer;
  uint32_t m_position = 0;
  uint8_t m_finished = 0;
  uint8_t m_failed = 0;
};

class TaggedValueReader {
 public:
  enum State : uint32_t {
    kKeyNext = 1,
    kValueNext = 2,
    kEnd = 3,
    kError = 4,  // malformed list: nothing more is read
  };

  // Reads the version (any value is accepted); a buffer too short for it is malformed.
  TaggedValueReader(const void* data, uint32_t size);

  // When a key is expected, reads it: a non-zero key makes a value next, 0 ends the list. The
  // current key is returned (0 at the end and in the error state).
  uint32_t NextKey();
  // When a value is expected, reads it into the record (key, type and value); a text longer than
  // 255 characters is cut in the record but skipped whole. False in any other state, for an
  // unknown type, or when the value runs past the buffer (the reader is then in its error state).
  bool ReadValue(TaggedValue* record);

  State GetState() const { return m_state; }
  bool HasError() const { return m_state == kError; }
  uint32_t GetVersion() const { return m_version; }
  uint32_t GetConsumed() const { return m_consumed; }
  uint32_t GetRemaining() const { return m_size - m_consumed; }

 private:
  bool Take(void* out, uint32_t n);
  bool TakeU32(uint32_t* value);
  bool Error();

  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_consumed = 0;
  uint32_t m_version = 0;
  State m_state = kKeyNext;
  uint32_t m_key = 0xFFFFFFFFu;
};

// One difference between a base list and an edited one.
struct TaggedValueDifference {
  enum Change : uint32_t { kAdded = 0, kRemoved = 1, kChanged = 2 };
  uint32_t key = 0;
  uint32_t index = 0xFFFFFFFFu;  // position in the edited list; all ones when removed
  uint32_t change = kAdded;
};

// Decides a key that both sides changed differently. Records are null where the side removed
// the key (local, remote) or where base never had it. Answer 0: local, 2: abort the merge, any
// other: remote.
class TaggedValueConflictResolver {
 public:
  virtual ~TaggedValueConflictResolver() = default;
  virtual uint32_t Resolve(const TaggedValue* local, const TaggedValue* base, const TaggedValue* remote,
                           const TaggedValueDifference& localChange, const TaggedValueDifference& remoteChange) = 0;
};

namespace TaggedValueList {
// Sorts by key, ascending (unsigned).
void SortByKey(TaggedValueArray* records);
// Differences in key order. Both lists are sorted by key first. False when memory runs out.
bool Diff(TaggedValueArray* base, TaggedValueArray* edited, EngineArray<TaggedValueDifference>* out);
// Three-way merge into output (which starts as a copy of base). Returns 0 when merged, 1 when the
// resolver aborted; 2 when memory ran out (the output is then incomplete).
uint32_t Merge(TaggedValueArray* base, TaggedValueArray* local, TaggedValueArray* remote, TaggedValueArray* output,
               TaggedValueConflictResolver* resolver);
}  // namespace TaggedValueList
