// Localisation: texts by either id in the current language, language changes, stored forms.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/core/game/LocalizationManager.h"
#include "engine/core/startup/Language.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

namespace {

using namespace RecordStream;

constexpr uint32_t English = 1, French = 2, German = 5;

void WideText(Bytes& b, const std::u16string& text) {
  U32(b, static_cast<uint32_t>(text.size()));
  if (text.empty()) return;
  for (char16_t c : text) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
}

Bytes StoredPackage(uint32_t language, const std::u16string& hello) {
  Bytes b;
  U32(b, language);
  U32(b, 2);
  U32(b, 10);  // first id
  U32(b, 100);  // second id
  WideText(b, hello);
  U32(b, 11);
  U32(b, 101);
  WideText(b, u"");
  return b;
}

std::u16string Text(const ::WideString& s) { return s.GetText() ? std::u16string(s.GetText()) : std::u16string(); }

class LocalizationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               LocalizationPackage::GetStaticDescriptor(), LocalizationManager::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    savedLanguage = vortagen::GetCurrentLanguage();
    manager = static_cast<LocalizationManager*>(ObjectFactory::Create<LocalizationManager>(0, nullptr));
    const std::u16string texts[] = {u"Hello", u"Bonjour", u"Hallo"};
    const uint32_t languages[] = {English, French, German};
    for (int i = 0; i < 3; ++i) {
      auto* package = static_cast<LocalizationPackage*>(ObjectFactory::Create<LocalizationPackage>(7100 + i, nullptr));
      ASSERT_TRUE(Read(StoredPackage(languages[i], texts[i]), *package));
      manager->SupportedPackages.PushBack(SharedPtr())->FromObject(package);
    }
  }
  void TearDown() override {
    if (manager) DestroyManagedObject(manager);
    HandleManager::Instance().ProcessDestructionQueue();
    vortagen::SetCurrentLanguage(savedLanguage);
  }
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }
  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
  LocalizationManager* manager = nullptr;
  uint32_t savedLanguage = 0;
};

TEST_F(LocalizationManagerTest, TextsComeByEitherIdInTheCurrentLanguage) {
  EXPECT_EQ(LocalizationManager::GetInstance(), manager);
  EXPECT_EQ(manager->GetLanguage(), 0u);
  EXPECT_EQ(Text(manager->GetString(10)), u"");  // no current package yet
  manager->SetLanguage(French);
  EXPECT_EQ(manager->GetLanguage(), French);
  EXPECT_EQ(Text(manager->GetString(10)), u"Bonjour");
  EXPECT_EQ(Text(manager->GetStringBySecondId(100)), u"Bonjour");
  EXPECT_EQ(Text(manager->GetString(11)), u"");
  EXPECT_TRUE(manager->HasSecondId(101));
  // Ids no string carries, and the no-id value.
  EXPECT_EQ(Text(manager->GetString(999)), u"");
  EXPECT_EQ(Text(manager->GetStringBySecondId(LocalizationManager::kNoSecondId)), u"");
  EXPECT_FALSE(manager->HasSecondId(LocalizationManager::kNoSecondId));
  EXPECT_FALSE(manager->HasSecondId(555));
}

TEST_F(LocalizationManagerTest, ChangingLanguageKeepsTheOtherPackages) {
  manager->SetLanguage(German);
  EXPECT_EQ(Text(manager->GetString(10)), u"Hallo");
  EXPECT_EQ(manager->SupportedPackages.Count(), 3u);
  manager->SetLanguage(English);
  EXPECT_EQ(Text(manager->GetString(10)), u"Hello");
  manager->SetLanguage(English);  // already current: unchanged
  EXPECT_EQ(Text(manager->GetStringBySecondId(100)), u"Hello");
  manager->SetLanguage(13);  // no package offers it
  EXPECT_EQ(manager->GetLanguage(), 0u);
  EXPECT_EQ(Text(manager->GetString(10)), u"");
  EXPECT_FALSE(manager->HasSecondId(100));
  manager->SetLanguage(German);
  EXPECT_EQ(Text(manager->GetString(10)), u"Hallo");
}

TEST_F(LocalizationManagerTest, ALoadedManagerAppliesTheEngineLanguageAndClonesKeepIt) {
  vortagen::SetCurrentLanguage(German);
  Bytes b;
  U32(b, French);  // the stored active language: no package is known yet
  U32(b, 2);
  U32(b, 7101);
  U32(b, 7102);
  auto* loaded = static_cast<LocalizationManager*>(ObjectFactory::Create<LocalizationManager>(0, nullptr));
  ASSERT_TRUE(Read(b, *loaded));
  EXPECT_EQ(loaded->GetLanguage(), German);
  EXPECT_EQ(Text(loaded->GetString(10)), u"Hallo");
  auto* copy = static_cast<LocalizationManager*>(loaded->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Text(copy->GetStringBySecondId(100)), u"Hallo");
  EXPECT_EQ(copy->SupportedPackages.Count(), 2u);
  DestroyManagedObject(copy);
  DestroyManagedObject(loaded);
}

TEST_F(LocalizationManagerTest, DamagedPackagesFailCleanly) {
  const Bytes stored = StoredPackage(English, u"Hello there");
  std::mt19937 random(4403);
  for (int round = 0; round < 1500; ++round) {
    Bytes b = stored;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    auto* package = static_cast<LocalizationPackage*>(ObjectFactory::Create<LocalizationPackage>(0, nullptr));
    (void)Read(b, *package);
    DestroyManagedObject(package);
  }
}

}  // namespace
