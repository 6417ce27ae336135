// The game user variables store: look-ups by id and type, additions and removals with their
// callbacks, its stored form and copies; and the log event record.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/core/game/GameUserVariables.h"
#include "engine/core/game/LogEvent.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "tests/engine/RecordStreamSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace GameUserVariablesTestFile {

using namespace RecordStream;

class GameUserVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               VariableTypeBase::GetStaticDescriptor(), BooleanVariable::GetStaticDescriptor(),
                               IntegerVariable::GetStaticDescriptor(), FloatVariable::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }
  template <typename T>
  T* Make(uint32_t id) {
    auto* variable = static_cast<T*>(ObjectFactory::Create<T>(0, nullptr));
    variable->VariableID = id;
    return variable;
  }
  bool Read(const Bytes& bytes, GameUserVariables& store) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return store.Read(r); });
  }
  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
};

struct Calls {
  std::vector<uint32_t> added, removed;
  static void Added(void* c, VariableTypeBase* v) { static_cast<Calls*>(c)->added.push_back(v->VariableID); }
  static void Removed(void* c, VariableTypeBase* v) { static_cast<Calls*>(c)->removed.push_back(v->VariableID); }
};

TEST_F(GameUserVariablesTest, VariablesAreFoundByIdAndTypeAndAddedOncePerId) {
  GameUserVariables store;
  Calls calls;
  store.SetCallbacks(&Calls::Added, &Calls::Removed, &calls);
  auto* flag = Make<BooleanVariable>(7);
  auto* zero = Make<IntegerVariable>(0);
  EXPECT_TRUE(store.AddVariable(flag));
  EXPECT_TRUE(store.AddVariable(zero));
  EXPECT_EQ(flag->owner, &store);
  auto* duplicate = Make<FloatVariable>(7);
  EXPECT_FALSE(store.AddVariable(duplicate));
  EXPECT_EQ(store.Count(), 2u);
  EXPECT_EQ(calls.added, (std::vector<uint32_t>{7, 0}));
  DestroyManagedObject(duplicate);  // the caller kept it

  EXPECT_EQ(store.FindVariable(7), flag);
  EXPECT_EQ(store.FindVariable(0), nullptr);
  EXPECT_EQ(store.FindVariable(VariableTypeBase::BOOLEAN, 7), flag);
  EXPECT_EQ(store.FindVariable(VariableTypeBase::FLOAT, 7), nullptr);
  EXPECT_EQ(store.FindVariable(VariableTypeBase::INTEGER, 0), nullptr);

  EXPECT_EQ(store.RemoveVariableAt(2), nullptr);
  EXPECT_TRUE(calls.removed.empty());
  VariableTypeBase* taken = store.RemoveVariableAt(0);
  EXPECT_EQ(taken, flag);
  EXPECT_EQ(calls.removed, std::vector<uint32_t>{7});
  EXPECT_EQ(store.FindVariable(7), nullptr);
  DestroyManagedObject(taken);
}

TEST_F(GameUserVariablesTest, StoredFormReadsEachKindAndCopiesAreDeep) {
  Bytes b;
  U32(b, 3);
  U32(b, BooleanVariable::kClassId);
  U32(b, 11);
  U8(b, 1);
  U32(b, IntegerVariable::kClassId);
  U32(b, 12);
  U32(b, static_cast<uint32_t>(-5));
  U32(b, FloatVariable::kClassId);
  U32(b, 13);
  F32(b, 2.5f);
  GameUserVariables store;
  ASSERT_TRUE(Read(b, store));
  ASSERT_EQ(store.Count(), 3u);
  EXPECT_TRUE(static_cast<BooleanVariable*>(store.FindVariable(VariableTypeBase::BOOLEAN, 11))->Value);
  EXPECT_EQ(static_cast<IntegerVariable*>(store.FindVariable(12))->Value, -5);
  auto* value = static_cast<FloatVariable*>(store.FindVariable(VariableTypeBase::FLOAT, 13));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Value, 2.5f);

  GameUserVariables copy;
  ASSERT_TRUE(store.CloneInto(copy));
  auto* copied = static_cast<FloatVariable*>(copy.FindVariable(13));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, value);
  EXPECT_EQ(copied->owner, &copy);
  value->Value = 9;
  EXPECT_EQ(copied->Value, 2.5f);

  std::mt19937 random(5813);
  for (int round = 0; round < 1500; ++round) {
    Bytes damaged = b;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) damaged.resize(random() % damaged.size());
    GameUserVariables target;
    (void)Read(damaged, target);
  }
}


// ---- LogEvent, a plain record read the same way ----


TEST_F(GameUserVariablesTest, LogEventsReadTheirTextsAndCopiesOwnThem) {
  Bytes b;
  U32(b, 3);
  Text(b, "Net");
  Text(b, "");
  Text(b, "lost");
  LogEvent event;
  ASSERT_TRUE(ReadWith(items, b, [&](BufferedReader& r) { return event.Read(r); }));
  EXPECT_EQ(event.Type, 3u);
  EXPECT_STREQ(event.Category.text, "Net");
  EXPECT_EQ(event.Message.text, nullptr);
  LogEvent copy = event;
  EXPECT_NE(copy.Details.text, event.Details.text);
  EXPECT_STREQ(copy.Details.text, "lost");

  std::mt19937 random(3331);
  for (int round = 0; round < 1000; ++round) {
    Bytes damaged = b;
    damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    if (random() % 3 == 0) damaged.resize(random() % damaged.size());
    LogEvent target;
    (void)ReadWith(items, damaged, [&](BufferedReader& r) { return target.Read(r); });
  }
}

}  // namespace GameUserVariablesTestFile
