#include "engine/world/game/GameTest.h"

#include <cstddef>
#include <cstring>

#include "engine/data/loading/Initializer.h"
#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/World.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

constexpr PropertyRecord GameTestField(uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset) {
  return PropertyRecord{0x1, id, typeId, typeCode, LayoutWord::Make(offset), nullptr, nullptr, 0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kTestProperties[] = {
    GameTestField(StringId("World"), StringId("World"), TypeCode::Kind(ValueKind::Handle), offsetof(GameTest, WorldRef)),
    GameTestField(0x7A9529D9u, 0, TypeCode::Kind(ValueKind::String), offsetof(GameTest, TestName)),
};
PropertyRecord kStressProperties[] = {
    GameTestField(StringId("TestCount"), 0, TypeCode::Kind(ValueKind::U32), offsetof(GameTeleportStressTest, TestCount)),
    GameTestField(StringId("DelayBetweenTests"), 0, TypeCode::Kind(ValueKind::Float),
          offsetof(GameTeleportStressTest, DelayBetweenTests)),
    GameTestField(0x6126F12Cu, 0, TypeCode::Kind(ValueKind::Vector3), offsetof(GameTeleportStressTest, TeleportAreaFirst)),
    GameTestField(0x2169895Au, 0, TypeCode::Kind(ValueKind::Vector3), offsetof(GameTeleportStressTest, TeleportAreaSecond)),
};
PropertyRecord kGameTestComponentProperties[] = {
    GameTestField(StringId("Tests"), GameTest::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
          offsetof(GameTestComponent, Tests)),
};
#pragma GCC diagnostic pop

void GameTestNoInitializer(void*, uint32_t, const InitializerLevel* const*) {}

void GameTestCopyText(const SimpleString& from, SimpleString& to) {
  if (&from == &to) return;
  to.Free();
  if (from.text) EngineText::Copy(from, to);
}

void SetText(SimpleString& to, const char* text) {
  to.Free();
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  if (to.Resize(n)) std::memcpy(to.text, text, n);
}

bool GameTestReadF32(BufferedReader& reader, float& value) { return reader.Read(&value, 4, 1, 1); }
bool ReadVector(BufferedReader& reader, zovVector3& v) {
  return GameTestReadF32(reader, v.x) && GameTestReadF32(reader, v.y) && GameTestReadF32(reader, v.z);
}

bool Remove(EngineArray<ManagedObject*>& list, ManagedObject* object) {
  for (uint32_t i = 0; i < list.Count(); ++i)
    if (list[i] == object) {
      list.RemoveAt(i);
      return true;
    }
  return false;
}

}  // namespace

GLS_REGISTER_CLASS(GameTest, ManagedObject, .flags = ClassFlag::Abstract, .properties = PropertyTable(kTestProperties))
GLS_REGISTER_CLASS(GameTeleportStressTest, GameTest, .properties = PropertyTable(kStressProperties))
GLS_REGISTER_CLASS(GameTestComponent, WorldComponent, .properties = PropertyTable(kGameTestComponentProperties))
GLS_REGISTER_CLASS(GameTestCompletedEvent, Event)

static_assert(GameTest::kClassId == 0xD70AB95Bu && GameTeleportStressTest::kClassId == 0x2735706Au &&
              GameTestComponent::kClassId == 0x59FA420Au && GameTestCompletedEvent::kClassId == 0x8A4AFFA5u &&
              StringId("TestCount") == 0x9EB5B311u && StringId("DelayBetweenTests") == 0x7F820838u &&
              StringId("Tests") == 0xD3A1D35Au && StringId("World") == 0xFBB63E47u);

// ---- GameTest ----

GameTest::~GameTest() { TestName.Free(); }

bool GameTest::SerializeProperties(BufferedReader& reader) {
  return BufferedReader::ReadWeakHandle(reader, WorldRef) && EngineText::Read(reader, TestName);
}

Object* GameTest::Clone(Object* target) const {
  auto* copy = dynamic_cast<GameTest*>(target);
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  CloneContext::CopyWeakRef(copy->WorldRef, WorldRef);
  GameTestCopyText(TestName, copy->TestName);
  return copy;
}

// ---- GameTeleportStressTest ----

GameTeleportStressTest::GameTeleportStressTest() { SetText(TestName, kDefaultName); }

bool GameTeleportStressTest::SerializeProperties(BufferedReader& reader) {
  if (!GameTest::SerializeProperties(reader)) return false;
  (void)Initializer::EnqueueForThread(Initializer::LoadLevel, this, &GameTestNoInitializer, 0);
  return reader.ReadU32(TestCount) && GameTestReadF32(reader, DelayBetweenTests) && ReadVector(reader, TeleportAreaFirst) &&
         ReadVector(reader, TeleportAreaSecond);
}

Object* GameTeleportStressTest::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<GameTeleportStressTest*>(target)
                      : static_cast<GameTeleportStressTest*>(ClassDetail::CreateObject<GameTeleportStressTest>(0, nullptr));
  if (!copy || copy == this) return copy;
  GameTest::Clone(copy);
  copy->TestCount = TestCount;
  copy->DelayBetweenTests = DelayBetweenTests;
  copy->TeleportAreaFirst = TeleportAreaFirst;
  copy->TeleportAreaSecond = TeleportAreaSecond;
  return copy;
}

// ---- GameTestComponent ----

GameTestComponent::~GameTestComponent() { DestroyMade(); }

void GameTestComponent::DestroyMade() {
  for (ManagedObject*& test : m_made) ObjectPointerRead::Destroy(test);
  m_made.Reset();
}

GameTest* GameTestComponent::GetTest(uint32_t index) const {
  return index < Tests.Count() ? dynamic_cast<GameTest*>(Tests[index]) : nullptr;
}

bool GameTestComponent::SerializeProperties(BufferedReader& reader) {
  if (!WorldComponent::SerializeProperties(reader)) return false;
  (void)Initializer::EnqueueForThread(Initializer::LoadLevel, this, &GameTestNoInitializer, 0);
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // Each entry takes at least its status byte.
  if (count > kMaxTests || count > EngineText::BytesLeft(reader)) return false;
  DestroyMade();
  Tests.Reset();
  // Sized once: a test linked by id is written into its slot later, so the slots must not move.
  if (!EngineText::ResizeForLoad(Tests, count, static_cast<ManagedObject*>(nullptr))) return false;
  const ObjectPointerRead::LinkOwner owner{GetObjectID(), kClassId, StringId("Tests")};
  for (ManagedObject*& slot : Tests)
    if (!ObjectPointerRead::ReadPointer(reader, GameTest::kClassId, slot, m_made, owner)) return false;
  return true;
}

Object* GameTestComponent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<GameTestComponent*>(target)
                      : static_cast<GameTestComponent*>(ClassDetail::CreateObject<GameTestComponent>(0, nullptr));
  if (!copy || copy == this) return copy;
  WorldComponent::Clone(copy);
  copy->DestroyMade();
  copy->Tests.Reset();
  if (!copy->Tests.Reserve(Tests.Count())) return copy;
  for (ManagedObject* test : Tests) {
    auto* made = test ? dynamic_cast<ManagedObject*>(test->Clone(nullptr)) : nullptr;
    if (made && !copy->m_made.PushBack(made)) {
      ObjectPointerRead::Destroy(made);
      made = nullptr;
    }
    copy->Tests.PushBack(made);
  }
  return copy;
}

void GameTestComponent::Finalize() {
  if (IsFinalized()) return;
  for (ManagedObject* test : Tests)
    if (test) test->Finalize();
  WorldComponent::Finalize();
}

bool GameTestComponent::AddTest(GameTest* test) {
  if (!test || !m_made.PushBack(test)) return false;
  if (!Tests.PushBack(test)) {
    Remove(m_made, test);
    return false;
  }
  test->WorldRef = Owner;
  return true;
}

GameTest* GameTestComponent::RemoveTestAt(uint32_t index) {
  if (index >= Tests.Count()) return nullptr;
  ManagedObject* test = Tests[index];
  Tests.RemoveAt(index);
  if (test) Remove(m_made, test);
  return dynamic_cast<GameTest*>(test);
}

// ---- GameTestCompletedEvent ----

GameTestCompletedEvent::GameTestCompletedEvent(const GameTestCompletedEvent& other) : Event(other) {
  GameTestCopyText(other.Text, Text);
}

GameTestCompletedEvent::~GameTestCompletedEvent() { Text.Free(); }

Event* GameTestCompletedEvent::Duplicate() const { return Tolm::New<GameTestCompletedEvent>(nullptr, *this); }

Object* GameTestCompletedEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<GameTestCompletedEvent*>(target) : Tolm::New<GameTestCompletedEvent>(nullptr);
  if (!copy) return nullptr;
  Event::Clone(copy);
  GameTestCopyText(Text, copy->Text);
  return copy;
}

bool GameTestCompletedEvent::Serialize(Serializer& serializer) {
  if (!Event::Serialize(serializer)) return false;
  if (!LogicStream::MoreFields(serializer) || !serializer.stream) return true;
  serializer.stream->BeginName("Text");
  const bool ok = serializer.stream->SimpleString(Text);
  serializer.stream->EndName("Text");
  return ok && !serializer.StreamFailed();
}
