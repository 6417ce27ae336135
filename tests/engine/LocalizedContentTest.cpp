// Load-on-demand content elements (activation passes them by, only an explicit load brings them
// in) and localized strings (their fields in order through the serializer, copies that own their
// text, and the text look-up of the current language's table).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data/ContentPackage.h"
#include "engine/data/LoadOnDemandContentElement.h"
#include "engine/data/LocalizedString.h"
#include "engine/managed/ObjectManager.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/DataSource.h"
#include "engine/streams/BinaryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/StreamTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace LocalizedContentTestFile {

// Serves every package load with archive 7.
class CountingLoader : public DataSource {
 public:
  bool MountOnMedium(Medium*, const char*, bool, uint32_t* id) override {
    ++requests;
    *id = 7;
    return true;
  }
  void UnmountArchive(uint32_t) override { ++releases; }
  int requests = 0;
  int releases = 0;
};

class LoadOnDemandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package = Tolm::New<ContentPackage>(nullptr);
    medium = CountedRef<Medium>(Tolm::New<Medium>(nullptr));
    package->AddSource(ContentPackage::Source{"DataPC.forge", medium.Get(), 1});
    for (auto*& e : elements) {
      e = Tolm::New<LoadOnDemandContentElement>(nullptr);
      ASSERT_TRUE(package->AddElement(e));
    }
  }
  void TearDown() override {
    DestroyManagedObject(package);
    for (auto* e : elements) DestroyManagedObject(e);
  }
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  CountingLoader loader;
  ScopedDataSource scopedSource{&loader};
  ContentPackage* package = nullptr;
  CountedRef<Medium> medium;
  LoadOnDemandContentElement* elements[3] = {};
};

TEST_F(LoadOnDemandTest, ActivatingThePackageLeavesEveryElementOutUntilItIsLoaded) {
  EXPECT_EQ(LoadOnDemandContentElement::kClassId, 0x192B3F82u);
  package->ActivateElements();
  package->ForEachElementNotify();  // the elements' update never brings them in either
  for (auto* e : elements) {
    EXPECT_EQ(e->option, 1);
    EXPECT_EQ(e->loaded, 0);
    EXPECT_FALSE(e->CanActivate());
  }
  EXPECT_EQ(loader.requests, 0);
  EXPECT_EQ(package->GetLoadCount(), 0u);

  // An explicit load does.
  ASSERT_TRUE(elements[1]->Load());
  EXPECT_EQ(elements[1]->loaded, 1);
  EXPECT_EQ(loader.requests, 1);
  EXPECT_TRUE(elements[1]->Unload());
  EXPECT_EQ(loader.releases, 1);
}

TEST_F(LoadOnDemandTest, CloneCopiesBothFlagsAndThePackage) {
  LoadOnDemandContentElement* source = elements[0];
  source->option = 0;  // a stored value, copied as it is
  source->loaded = 1;
  auto* copy = dynamic_cast<LoadOnDemandContentElement*>(source->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->option, 0);
  EXPECT_EQ(copy->loaded, 1);
  EXPECT_EQ(copy->ResolvePackage(), package);
  auto* fresh = Tolm::New<LoadOnDemandContentElement>(nullptr);
  EXPECT_EQ(source->Clone(fresh), fresh);
  EXPECT_EQ(fresh->ResolvePackage(), package);
  source->loaded = 0;
  DestroyManagedObject(copy);
  DestroyManagedObject(fresh);
}

std::u16string Text(const ::WideString& s) { return s.GetText() ? std::u16string(s.GetText()) : std::u16string(); }

TEST(LocalizedStringTest, FieldsGoThroughTheSerializerInOrderAndComeBackWhole) {
  struct Case {
    int32_t id;
    uint32_t key;
    const char16_t* text;
  };
  const Case cases[] = {{-1, 0, nullptr}, {42, 0xFFFFFFFFu, u"Piste ferm\u00e9e"}, {0, 3, u""}};
  for (const Case& c : cases) {
    LocalizedString record;
    record.id = c.id;
    record.key = c.key;
    record.Text.Assign(c.text);
    const StreamTest::Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
      Serializer s(&stream);
      LocalizedString::SerializeValue(s, &record);
    });
    ASSERT_GE(bytes.size(), 8u);
    StreamTest::ItemSource source;
    StreamTest::Reader reader(source, bytes);
    LocalizedString back;
    back.Text.Assign(u"stale");
    {
      Serializer s(&reader.stream);
      LocalizedString::SerializeValue(s, &back);
    }
    EXPECT_EQ(back.id, c.id);
    EXPECT_EQ(back.key, c.key);
    EXPECT_EQ(Text(back.Text), c.text ? std::u16string(c.text) : std::u16string()) << c.id;
  }
}

TEST(LocalizedStringTest, CopiesOwnTheirTextAndLookUpsAnswerEmptyWhenNothingIsThere) {
  LocalizedData table;
  for (const char16_t* t : {u"Start", u"Quit"}) {
    LocalizedString record;
    record.id = static_cast<int32_t>(table.entries.Count());
    record.Text.Assign(t);
    ASSERT_NE(table.entries.PushBack(record), nullptr);
  }
  LocalizedString copy = table.entries[1];
  ASSERT_NE(copy.Text.GetText(), table.entries[1].Text.GetText());  // its own buffer
  copy.Text.Assign(u"Changed");
  EXPECT_EQ(Text(table.entries[1].Text), u"Quit");

  struct Case {
    const LocalizedData* table;
    int32_t id;
    const char16_t* expected;
  };
  const Case cases[] = {{&table, 0, u"Start"}, {&table, 1, u"Quit"}, {&table, LocalizedData::kNoString, u""},
                        {&table, 2, u""},      {&table, -7, u""},    {nullptr, 0, u""}};
  for (const Case& c : cases) EXPECT_EQ(Text(ResolveLocalizedText(c.table, c.id)), c.expected) << c.id;
  EXPECT_EQ(LocalizedString::kClassId, 0x5FC9CE4Du);
}

}  // namespace LocalizedContentTestFile
