#pragma once
// Data of automated tests of the running game, as a world carries them: the test base, the
// teleport stress test, the world component holding a world's tests and the event that announces
// a finished test. The program loads, clones, stores and releases them; nothing starts or steps
// a test, and nothing posts the event.
#include <cstdint>

#include "engine/logic/Event.h"
#include "engine/streams/BinaryStream.h"
#include "engine/world/WorldComponent.h"
#include "system/math/Vector.h"

class GameTest : public ManagedObject {
  GLS_CLASS(GameTest)
  GameTest() = default;
  ~GameTest() override;
  GameTest(const GameTest&) = delete;
  GameTest& operator=(const GameTest&) = delete;

  // The world reference (an object id), then the name.
  bool SerializeProperties(BufferedReader& reader) override;
  // The base part of the subclasses' clones: the world reference (it follows a cloned world)
  // and the name.
  Object* Clone(Object* target) const override;

  Handle WorldRef;
  SimpleString TestName;  // absent reads as empty
};

class GameTeleportStressTest : public GameTest {
  GLS_CLASS(GameTeleportStressTest)
  static constexpr const char* kDefaultName = "Game Teleport Stress Test";

  GameTeleportStressTest();
  // The base part, then the count, the delay and the two corners.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  uint32_t TestCount = 0;
  float DelayBetweenTests = 2.0f;
  zovVector3 TeleportAreaFirst{0.0f, 0.0f, 0.0f};
  zovVector3 TeleportAreaSecond{0.0f, 0.0f, 0.0f};
};

// A world's tests. The component owns the tests it made (read in place, cloned, added); a test
// stored apart and linked by id stays its loader's.
class GameTestComponent : public WorldComponent {
  GLS_CLASS(GameTestComponent)
  static constexpr uint32_t kMaxTests = 16383;

  GameTestComponent() = default;
  ~GameTestComponent() override;

  // The world component's part, then a count and each test as an object pointer (in place, by
  // object id, or null).
  bool SerializeProperties(BufferedReader& reader) override;
  // Clones every test through its own clone; null entries stay null.
  Object* Clone(Object* target) const override;
  // Unregisters every test, then the component.
  void Finalize() override;
  // Tests are not run by this program.
  void Update(WorldTaskGraph*) override {}

  uint32_t GetTestCount() const { return Tests.Count(); }
  GameTest* GetTest(uint32_t index) const;
  // Points the test's world reference at the component's world and appends it; the component
  // then owns it. False for null or out of memory.
  bool AddTest(GameTest* test);
  // Takes the entry out; the test is not destroyed (the caller owns it from here on). Null for
  // an index out of range.
  GameTest* RemoveTestAt(uint32_t index);

  EngineArray<ManagedObject*> Tests;

 private:
  void DestroyMade();
  EngineArray<ManagedObject*> m_made;
};

class GameTestCompletedEvent : public Event {
  GLS_CLASS(GameTestCompletedEvent)
  GameTestCompletedEvent() = default;
  GameTestCompletedEvent(const GameTestCompletedEvent& other);
  GameTestCompletedEvent& operator=(const GameTestCompletedEvent&) = delete;
  ~GameTestCompletedEvent() override;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  // Sender and target, then the text.
  bool Serialize(Serializer& serializer) override;

  SimpleString Text;
};
