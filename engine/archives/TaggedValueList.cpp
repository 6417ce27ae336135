#include "engine/archives/TaggedValueList.h"

#include <algorithm>
#include <cstring>

#include "runtime/tolm/memory/Memory.h"

// --- TaggedValue ---

TaggedValue::TaggedValue(uint32_t k, uint32_t t) {
  Clear();
  key = k;
  type = t;
}

TaggedValue::TaggedValue(const TaggedValue& other) {
  Clear();
  CopyFrom(other);
}

TaggedValue& TaggedValue::operator=(const TaggedValue& other) {
  if (this != &other) {
    FreeBlock();
    Clear();
    CopyFrom(other);
  }
  return *this;
}

TaggedValue::TaggedValue(TaggedValue&& other) noexcept {
  std::memcpy(static_cast<void*>(this), &other, sizeof(TaggedValue));
  other.Clear();
}

TaggedValue& TaggedValue::operator=(TaggedValue&& other) noexcept {
  if (this != &other) {
    FreeBlock();
    std::memcpy(static_cast<void*>(this), &other, sizeof(TaggedValue));
    other.Clear();
  }
  return *this;
}

void TaggedValue::Clear() {
  key = 0;
  type = kNotSet;
  std::memset(&area, 0, sizeof area);
}

void TaggedValue::FreeBlock() {
  if (type == kBlock) Tolm::FreeAndClear(area.block.data);
}

void TaggedValue::CopyFrom(const TaggedValue& other) {
  key = other.key;
  if (other.type == kBlock) {
    if (!SetBlock(other.area.block.data, other.area.block.size)) type = kNotSet;
    return;
  }
  type = other.type;
  std::memcpy(&area, &other.area, sizeof area);
}

void TaggedValue::SetType(uint32_t newType) {
  FreeBlock();
  std::memset(&area, 0, sizeof area);
  type = newType;
}

void TaggedValue::SetValue(uint32_t value) {
  SetType(kValue);
  area.value = value;
}

void TaggedValue::SetText(const char* text) {
  SetType(kText);
  if (!text) return;
  size_t n = std::strlen(text);
  if (n > kMaxTextLength) n = kMaxTextLength;
  std::memcpy(area.text, text, n);
  area.text[n] = 0;
}

bool TaggedValue::SetBlock(const void* data, uint32_t size) {
  SetType(kBlock);
  if (size == 0 || !data) return true;
  auto* copy = static_cast<uint8_t*>(Tolm::MemAlloc(size));
  if (!copy) {
    type = kNotSet;
    return false;
  }
  std::memcpy(copy, data, size);
  area.block.data = copy;
  area.block.size = size;
  return true;
}

void TaggedValue::SetByte(uint8_t value) {
  SetType(kByte);
  area.byte = value;
}

uint32_t TaggedValue::GetFirstWord() const {
  switch (type) {
    case kValue: return area.value;
    case kByte: return area.byte;
    case kText: {
      uint32_t word = 0;
      std::memcpy(&word, area.text, sizeof word);
      return word;
    }
    case kBlock: {
      // The block's own first bytes: the record's pointer says nothing about the data.
      uint32_t word = 0;
      if (area.block.data) std::memcpy(&word, area.block.data, area.block.size < 4 ? area.block.size : 4);
      return word;
    }
    default: return 0;
  }
}

bool TaggedValue::Equals(const TaggedValue& a, const TaggedValue& b) {
  if (a.key != b.key || a.type != b.type) return false;
  switch (a.type) {
    case kValue: return a.area.value == b.area.value;
    case kText: return std::strcmp(a.area.text, b.area.text) == 0;
    case kBlock:
      return a.area.block.size == b.area.block.size &&
             (a.area.block.size == 0 || std::memcmp(a.area.block.data, b.area.block.data, a.area.block.size) == 0);
    case kByte: return a.area.byte == b.area.byte;
    default: return false;
  }
}

// --- TaggedValueWriter ---

TaggedValueWriter::TaggedValueWriter() { AppendU32(kVersion); }

bool TaggedValueWriter::Append(const void* bytes, uint32_t size) {
  if (m_failed || m_finished) return false;
  uint64_t needed = uint64_t{m_position} + size;
  if (needed > BigEngineArray<uint8_t>::MaxCount()) {
    m_failed = 1;
    return false;
  }
  if (needed > m_buffer.Capacity()) {
    uint64_t grown = uint64_t{m_buffer.Capacity()} + m_buffer.Capacity() / 2;
    uint64_t capacity = std::min<uint64_t>(std::max<uint64_t>(needed, std::max<uint64_t>(grown, 64)),
                                           BigEngineArray<uint8_t>::MaxCount());
    if (!m_buffer.Reserve(static_cast<uint32_t>(capacity))) {
      m_failed = 1;
      return false;
    }
  }
  m_buffer.ResizeUninitialized(static_cast<uint32_t>(needed));
  if (size) std::memcpy(m_buffer.Data() + m_position, bytes, size);
  m_position = static_cast<uint32_t>(needed);
  return true;
}

bool TaggedValueWriter::AppendU32(uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)};
  return Append(bytes, 4);
}

// Each entry is appended whole or not at all.
bool TaggedValueWriter::WriteValue(uint32_t key, uint32_t value) {
  if (key == 0 || m_failed || m_finished) return false;
  uint32_t start = m_position;
  if (AppendU32(key) && AppendU32(TaggedValue::kValue) && AppendU32(value)) return true;
  m_position = start;
  m_buffer.SetCount(start);
  return false;
}

bool TaggedValueWriter::WriteText(uint32_t key, const char* text) {
  if (key == 0 || m_failed || m_finished) return false;
  if (!text) text = "";
  size_t length = std::strlen(text);
  if (length >= BigEngineArray<uint8_t>::MaxCount()) return false;
  uint32_t start = m_position;
  if (AppendU32(key) && AppendU32(TaggedValue::kText) && AppendU32(static_cast<uint32_t>(length)) &&
      Append(text, static_cast<uint32_t>(length) + 1))
    return true;
  m_position = start;
  m_buffer.SetCount(start);
  return false;
}

bool TaggedValueWriter::WriteBlock(uint32_t key, const void* data, uint32_t size) {
  if (key == 0 || m_failed || m_finished || (size && !data)) return false;
  uint32_t start = m_position;
  if (AppendU32(key) && AppendU32(TaggedValue::kBlock) && AppendU32(size) && Append(data, size)) return true;
  m_position = start;
  m_buffer.SetCount(start);
  return false;
}

bool TaggedValueWriter::WriteByte(uint32_t key, uint8_t value) {
  if (key == 0 || m_failed || m_finished) return false;
  uint32_t start = m_position;
  if (AppendU32(key) && AppendU32(TaggedValue::kByte) && Append(&value, 1)) return true;
  m_position = start;
  m_buffer.SetCount(start);
  return false;
}

bool TaggedValueWriter::WriteAll(const TaggedValueArray& records) {
  uint64_t reserve = uint64_t{m_position} + uint64_t{records.Count()} * 268;
  if (reserve <= BigEngineArray<uint8_t>::MaxCount()) m_buffer.Reserve(static_cast<uint32_t>(reserve));
  bool ok = true;
  for (const TaggedValue& r : records) {
    switch (r.type) {
      case TaggedValue::kValue: ok = WriteValue(r.key, r.area.value) && ok; break;
      case TaggedValue::kText: ok = WriteText(r.key, r.area.text) && ok; break;
      case TaggedValue::kBlock: ok = WriteBlock(r.key, r.area.block.data, r.area.block.size) && ok; break;
      case TaggedValue::kByte: ok = WriteByte(r.key, r.area.byte) && ok; break;
      default: break;
    }
  }
  return ok;
}

void TaggedValueWriter::Finish() {
  if (m_finished) return;
  AppendU32(0);
  m_finished = 1;
}

const uint8_t* TaggedValueWriter::GetData() {
  Finish();
  return m_buffer.Data();
}

uint32_t TaggedValueWriter::GetSize() {
  Finish();
  return m_position;
}

// --- TaggedValueReader ---

TaggedValueReader::TaggedValueReader(const void* data, uint32_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {
  if (!TakeU32(&m_version)) Error();
}

bool TaggedValueReader::Error() {
  m_state = kError;
  m_key = 0;
  return false;
}

bool TaggedValueReader::Take(void* out, uint32_t n) {
  if (n > m_size - m_consumed) return false;
  if (out && n) std::memcpy(out, m_data + m_consumed, n);
  m_consumed += n;
  return true;
}

bool TaggedValueReader::TakeU32(uint32_t* value) {
  uint8_t b[4];
  if (!Take(b, 4)) return false;
  *value = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  return true;
}

uint32_t TaggedValueReader::NextKey() {
  if (m_state != kKeyNext) return m_state == kValueNext ? m_key : 0;
  uint32_t key = 0;
  // A list that runs out before its end marker is malformed.
  if (!TakeU32(&key)) return Error(), 0;
  m_key = key;
  m_state = key == 0 ? kEnd : kValueNext;
  return m_key;
}

bool TaggedValueReader::ReadValue(TaggedValue* record) {
  if (m_state != kValueNext || !record) return false;
  uint32_t type = 0;
  if (!TakeU32(&type)) return Error();
  switch (type) {
    case TaggedValue::kValue: {
      uint32_t value = 0;
      if (!TakeU32(&value)) return Error();
      record->SetValue(value);
      break;
    }
    case TaggedValue::kText: {
      uint32_t length = 0;
      if (!TakeU32(&length)) return Error();
      if (uint64_t{length} + 1 > GetRemaining()) return Error();
      const char* text = reinterpret_cast<const char*>(m_data + m_consumed);
      // The text ends with its NUL and holds no other.
      if (text[length] != 0 || std::memchr(text, 0, length) != nullptr) return Error();
      record->SetType(TaggedValue::kText);
      uint32_t kept = length < TaggedValue::kMaxTextLength ? length : TaggedValue::kMaxTextLength;
      std::memcpy(record->area.text, text, kept);
      record->area.text[kept] = 0;
      m_consumed += length + 1;
      break;
    }
    case TaggedValue::kBlock: {
      uint32_t size = 0;
      if (!TakeU32(&size)) return Error();
      if (size > GetRemaining()) return Error();
      if (!record->SetBlock(m_data + m_consumed, size)) return Error();
      m_consumed += size;
      break;
    }
    case TaggedValue::kByte: {
      uint8_t value = 0;
      if (!Take(&value, 1)) return Error();
      record->SetByte(value);
      break;
    }
    default:
      return Error();
  }
  record->key = m_key;
  m_state = kKeyNext;
  return true;
}

// --- Diff and merge ---

namespace {

struct KeyLess {
  bool operator()(const TaggedValue& a, const TaggedValue& b) const { return a.key < b.key; }
};

int32_t FindByKey(const TaggedValueArray& records, uint32_t key) {
  for (uint32_t i = 0; i < records.Count(); ++i)
    if (records[i].key == key) return static_cast<int32_t>(i);
  return -1;
}

// Adds, removes or overwrites the output record of the difference's key.
bool Apply(const TaggedValueDifference& d, const TaggedValueArray& from, TaggedValueArray* output) {
  int32_t at = FindByKey(*output, d.key);
  switch (d.change) {
    case TaggedValueDifference::kAdded:
      return output->PushBack(from[d.index]) != nullptr;
    case TaggedValueDifference::kRemoved:
      if (at >= 0) output->Erase(static_cast<uint32_t>(at));
      return true;
    case TaggedValueDifference::kChanged:
      if (at >= 0) (*output)[static_cast<uint32_t>(at)] = from[d.index];
      return true;
  }
  return true;
}

const TaggedValue* RecordOf(const TaggedValueDifference& d, const TaggedValueArray& list) {
  return d.change == TaggedValueDifference::kRemoved ? nullptr : &list[d.index];
}

}  // namespace

void TaggedValueList::SortByKey(TaggedValueArray* records) {
  if (records && records->Count() > 1) std::sort(records->begin(), records->end(), KeyLess());
}

bool TaggedValueList::Diff(TaggedValueArray* base, TaggedValueArray* edited, EngineArray<TaggedValueDifference>* out) {
  SortByKey(base);
  SortByKey(edited);
  out->Clear();
  uint32_t i = 0, j = 0;
  const uint32_t nb = base->Count(), ne = edited->Count();
  auto emit = [out](uint32_t key, uint32_t index, uint32_t change) {
    return out->PushBack(TaggedValueDifference{key, index, change}) != nullptr;
  };
  while (i < nb && j < ne) {
    const TaggedValue& b = (*base)[i];
    const TaggedValue& e = (*edited)[j];
    if (b.key == e.key) {
      if (!TaggedValue::Equals(b, e) && !emit(e.key, j, TaggedValueDifference::kChanged)) return false;
      ++i;
      ++j;
    } else if (b.key < e.key) {
      if (!emit(b.key, 0xFFFFFFFFu, TaggedValueDifference::kRemoved)) return false;
      ++i;
    } else {
      if (!emit(e.key, j, TaggedValueDifference::kAdded)) return false;
      ++j;
    }
  }
  for (; j < ne; ++j)
    if (!emit((*edited)[j].key, j, TaggedValueDifference::kAdded)) return false;
  for (; i < nb; ++i)
    if (!emit((*base)[i].key, 0xFFFFFFFFu, TaggedValueDifference::kRemoved)) return false;
  return true;
}

uint32_t TaggedValueList::Merge(TaggedValueArray* base, TaggedValueArray* local, TaggedValueArray* remote,
                                TaggedValueArray* output, TaggedValueConflictResolver* resolver) {
  constexpr uint32_t kMerged = 0, kAborted = 1, kNoMemory = 2;
  EngineArray<TaggedValueDifference> localDiff, remoteDiff;
  if (!Diff(base, local, &localDiff) || !Diff(base, remote, &remoteDiff)) return kNoMemory;
  output->Clear();
  if (!output->Assign(*base)) return kNoMemory;

  uint32_t i = 0, j = 0;
  while (i < localDiff.Count() || j < remoteDiff.Count()) {
    const bool haveLocal = i < localDiff.Count(), haveRemote = j < remoteDiff.Count();
    if (haveLocal && (!haveRemote || localDiff[i].key < remoteDiff[j].key)) {
      if (!Apply(localDiff[i++], *local, output)) return kNoMemory;
      continue;
    }
    if (haveRemote && (!haveLocal || remoteDiff[j].key < localDiff[i].key)) {
      if (!Apply(remoteDiff[j++], *remote, output)) return kNoMemory;
      continue;
    }
    // Both sides changed this key.
    const TaggedValueDifference& l = localDiff[i++];
    const TaggedValueDifference& r = remoteDiff[j++];
    bool same = false;
    if (l.change == r.change) {
      same = l.change == TaggedValueDifference::kRemoved ||
             TaggedValue::Equals((*local)[l.index], (*remote)[r.index]);
    }
    bool takeRemote = false;
    if (!same) {
      if (!resolver) return kAborted;
      int32_t at = FindByKey(*output, l.key);
      const TaggedValue* baseRecord = at >= 0 ? &(*output)[static_cast<uint32_t>(at)] : nullptr;
      uint32_t answer = resolver->Resolve(RecordOf(l, *local), baseRecord, RecordOf(r, *remote), l, r);
      if (answer == 2) return kAborted;
      takeRemote = answer != 0;
    }
    bool ok = takeRemote ? Apply(r, *remote, output) : Apply(l, *local, output);
    if (!ok) return kNoMemory;
  }
  return kMerged;
}
