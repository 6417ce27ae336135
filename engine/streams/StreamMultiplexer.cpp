#include "engine/streams/StreamMultiplexer.h"

#include "engine/memory/FreeMemory.h"
#include "runtime/tolm/memory/Memory.h"

namespace {
Tolm::Allocator* StreamMultiplexerHeapFor(size_t bytes) { return FreeMemory::SelectAllocator(bytes, -1, FreeMemory::DefaultHeap); }
}  // namespace

StreamMultiplexer* StreamMultiplexer::Create(SerializationStream* const* streams, uint32_t count) {
  if (count > 0 && !streams) return nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (!streams[i]) return nullptr;
  StreamMultiplexer* multiplexer = Tolm::New<StreamMultiplexer>(StreamMultiplexerHeapFor(sizeof(StreamMultiplexer)));
  if (!multiplexer) return nullptr;
  SerializationStream** children = nullptr;
  if (count > 0) {
    const size_t bytes = sizeof(SerializationStream*) * count;
    children = static_cast<SerializationStream**>(Tolm::MemAlloc(bytes, StreamMultiplexerHeapFor(bytes)));
    if (!children) {
      Tolm::Delete(multiplexer);
      return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) children[i] = streams[i];
  }
  multiplexer->m_children = children;
  multiplexer->m_count = count;
  if (count > 0) multiplexer->reading = streams[0]->reading;
  return multiplexer;
}

StreamMultiplexer::~StreamMultiplexer() {
  for (uint32_t i = 0; i < m_count; ++i) {
    Tolm::Delete(m_children[i]);
  }
  Tolm::MemFree(m_children);
  m_children = nullptr;
  m_count = 0;
}

template <typename Op>
bool StreamMultiplexer::ToAll(Op op) {
  bool first = false;
  for (uint32_t i = 0; i < m_count; ++i) {
    const bool answer = op(m_children[i]);
    if (i == 0) first = answer;
  }
  return first;
}

template <typename Op>
uint32_t StreamMultiplexer::FirstNonZero(Op op) {
  for (uint32_t i = 0; i < m_count; ++i) {
    const uint32_t answer = op(m_children[i]);
    if (answer != 0) return answer;
  }
  return 0;
}

void StreamMultiplexer::BeginName(const char* name) {
  for (uint32_t i = 0; i < m_count; ++i) m_children[i]->BeginName(name);
}

bool StreamMultiplexer::OpenBlock(const char* name) {
  return ToAll([&](SerializationStream* s) { return s->OpenBlock(name); });
}

void StreamMultiplexer::EndName(const char* name) {
  for (uint32_t i = 0; i < m_count; ++i) m_children[i]->EndName(name);
}

bool StreamMultiplexer::CloseBlock(const char* name) {
  return ToAll([&](SerializationStream* s) { return s->CloseBlock(name); });
}

bool StreamMultiplexer::SkipBlock() {
  return ToAll([](SerializationStream* s) { return s->SkipBlock(); });
}

bool StreamMultiplexer::IsBlockEnd() { return m_count > 0 && m_children[0]->IsBlockEnd(); }

uint32_t StreamMultiplexer::GetBlockRemaining() { return m_count > 0 ? m_children[0]->GetBlockRemaining() : 0; }

uint32_t StreamMultiplexer::CreateMark() {
  return FirstNonZero([](SerializationStream* s) { return s->CreateMark(); });
}

bool StreamMultiplexer::SeekToMark(uint32_t index) {
  return ToAll([&](SerializationStream* s) { return s->SeekToMark(index); });
}

uint32_t StreamMultiplexer::DistanceFromMark(uint32_t index) {
  return FirstNonZero([&](SerializationStream* s) { return s->DistanceFromMark(index); });
}

bool StreamMultiplexer::Open(const OpenRequest* request, uint32_t flag) {
  for (uint32_t i = 0; i < m_count; ++i)
    if (!m_children[i]->Open(request, flag)) return false;
  return true;
}

void StreamMultiplexer::GetFileInfo(FileInfo* info) {
  for (uint32_t i = 0; i < m_count; ++i) m_children[i]->GetFileInfo(info);
}

void StreamMultiplexer::Close() {
  for (uint32_t i = 0; i < m_count; ++i) m_children[i]->Close();
}

#define GLS_FORWARD(Signature, Call) \
  bool StreamMultiplexer::Signature { \
    return ToAll([&](SerializationStream* s) { return s->Call; }); \
  }

GLS_FORWARD(SerializeMark(uint32_t& index), SerializeMark(index))
GLS_FORWARD(PlainOldData(void* data, uint32_t elementSize, uint32_t elementCount, uint32_t arrayCount),
            PlainOldData(data, elementSize, elementCount, arrayCount))
GLS_FORWARD(SimpleString(::WideSimpleString& value), SimpleString(value))
GLS_FORWARD(SimpleString(::SimpleString& value), SimpleString(value))
GLS_FORWARD(zovStringID64(uint64_t& id), zovStringID64(id))
GLS_FORWARD(zovStringID32(uint32_t& id), zovStringID32(id))
GLS_FORWARD(zovString(char*& text), zovString(text))
GLS_FORWARD(zovBool(bool& value), zovBool(value))
GLS_FORWARD(zovQuaternion(float* xyzw), zovQuaternion(xyzw))
GLS_FORWARD(zovMatrix44(float* m), zovMatrix44(m))
GLS_FORWARD(zovMatrix33(float* m), zovMatrix33(m))
GLS_FORWARD(zovVector4(float* v), zovVector4(v))
GLS_FORWARD(zovVector3(float* v), zovVector3(v))
GLS_FORWARD(zovVector2(float* v), zovVector2(v))
GLS_FORWARD(zovFloat(float& value), zovFloat(value))
GLS_FORWARD(zovS64(int64_t& value), zovS64(value))
GLS_FORWARD(zovU64(uint64_t& value), zovU64(value))
GLS_FORWARD(zovS32(int32_t& value), zovS32(value))
GLS_FORWARD(zovU32(uint32_t& value), zovU32(value))
GLS_FORWARD(zovS16(int16_t& value), zovS16(value))
GLS_FORWARD(zovU16(uint16_t& value), zovU16(value))
GLS_FORWARD(zovChar(char& value), zovChar(value))
GLS_FORWARD(zovS8(int8_t& value), zovS8(value))
GLS_FORWARD(zovU8(uint8_t& value), zovU8(value))
GLS_FORWARD(ObjectID(uint32_t& id), ObjectID(id))

#undef GLS_FORWARD
