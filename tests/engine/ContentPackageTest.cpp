#include "engine/data/ContentPackage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/managed/ObjectManager.h"
#include "engine/streams/DataSource.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

class PackageElement : public ContentElement {
 public:
  bool CanActivate() override { return canActivate; }
  void OnLoaded() override { ++loads; }
  void OnUnloaded() override { ++unloads; }
  void OnAvailabilityChanged(bool available) override { told.push_back(available); }
  Object* Clone(Object* target) const override {
    return ContentElement::Clone(target ? target : Tolm::New<PackageElement>(nullptr));
  }
  bool canActivate = true;
  int loads = 0, unloads = 0;
  std::vector<bool> told;
};

// The data source as packages see it: opening a package's file on its medium, closing it again.
class FakeLoader : public DataSource {
 public:
  bool MountOnMedium(Medium* medium, const char* name, bool defer, uint32_t* id) override {
    ++requests;
    lastMedium = medium;
    lastName = name;
    EXPECT_FALSE(defer);  // a deferred open would never be reopened on this path
    if (refuse) return false;
    *id = nextId++;
    return true;
  }
  void UnmountArchive(uint32_t id) override { released.push_back(id); }
  int requests = 0;
  bool refuse = false;
  uint32_t nextId = 40;
  Medium* lastMedium = nullptr;
  std::string lastName;
  std::vector<uint32_t> released;
};

class ContentPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package = Tolm::New<ContentPackage>(nullptr);
    disc = CountedRef<Medium>(Tolm::New<Medium>(nullptr));
    other = CountedRef<Medium>(Tolm::New<Medium>(nullptr));
  }
  void TearDown() override {
    if (package) DestroyManagedObject(package);
    for (PackageElement* e : elements) DestroyManagedObject(e);
  }
  PackageElement* AddElement() {
    auto* e = Tolm::New<PackageElement>(nullptr);
    elements.push_back(e);
    EXPECT_TRUE(package->AddElement(e));
    return e;
  }

  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  FakeLoader loader;
  ScopedDataSource scopedSource{&loader};
  ContentPackage* package = nullptr;
  CountedRef<Medium> disc, other;
  std::vector<PackageElement*> elements;
};

TEST_F(ContentPackageTest, TwoElementsShareOneLoadOfThePackage) {
  package->AddSource({"levels/peak", disc.Get(), 0x2});
  PackageElement* a = AddElement();
  PackageElement* b = AddElement();
  EXPECT_TRUE(a->Activate());
  EXPECT_TRUE(b->Activate());
  EXPECT_TRUE(a->Activate());  // already loaded: no second load
  EXPECT_EQ(loader.requests, 1);
  EXPECT_EQ(loader.lastMedium, disc.Get());
  EXPECT_EQ(loader.lastName, "levels/peak");
  EXPECT_EQ(package->GetLoadCount(), 2u);
  EXPECT_EQ(a->GetRequestId(), 40u);
  EXPECT_EQ(a->loads + b->loads, 2);

  // The first release leaves the package loaded and its medium chosen.
  EXPECT_TRUE(a->Unload());
  EXPECT_TRUE(loader.released.empty());
  EXPECT_EQ(package->GetMedium(), disc.Get());
  EXPECT_TRUE(b->Unload());
  EXPECT_EQ(loader.released, std::vector<uint32_t>{40});
  EXPECT_EQ(package->GetMedium(), nullptr);
  EXPECT_EQ(package->GetRequestId(), ContentPackage::kNoRequest);
  EXPECT_FALSE(a->loaded);
  EXPECT_TRUE(package->ReleaseLoad());  // beyond the last load: nothing happens
  EXPECT_EQ(loader.released.size(), 1u);
}

TEST_F(ContentPackageTest, AcquireFailuresLeaveTheCountAtZero) {
  struct Case {
    const char* what;
    bool addSource, present, refuse;
    int requests;
  } cases[] = {
      {"no source", false, true, false, 0},
      {"medium absent", true, false, false, 0},
      {"the archive cannot be opened", true, true, true, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    ContentPackage* p = Tolm::New<ContentPackage>(nullptr);
    CountedRef<Medium> m(Tolm::New<Medium>(nullptr));
    m->SetPresent(t.present);
    if (t.addSource) p->AddSource({"pkg", m.Get(), 0});
    loader.requests = 0;
    loader.refuse = t.refuse;
    EXPECT_FALSE(p->AcquireLoad());
    EXPECT_EQ(p->GetLoadCount(), 0u);
    EXPECT_EQ(loader.requests, t.requests);
    DestroyManagedObject(p);
    EXPECT_EQ(m->GetListenerCount(), 0u);
  }
}

TEST_F(ContentPackageTest, MediumThatGoesAwayLeavesTheSources) {
  for (bool current : {true, false}) {
    SCOPED_TRACE(current);
    ContentPackage* p = Tolm::New<ContentPackage>(nullptr);
    auto* e = Tolm::New<PackageElement>(nullptr);
    p->AddElement(e);
    CountedRef<Medium> first(Tolm::New<Medium>(nullptr)), second(Tolm::New<Medium>(nullptr));
    p->AddSource({"pkg", first.Get(), 0});
    p->AddSource({"pkg", second.Get(), 0});
    ASSERT_TRUE(e->Load());
    ASSERT_EQ(p->GetMedium(), first.Get());
    Medium* leaving = current ? first.Get() : second.Get();
    leaving->SetPresent(false);
    EXPECT_EQ(p->GetSourceCount(), 1u);
    if (current) {
      EXPECT_EQ(e->told, std::vector<bool>{true});  // the other medium is still there
      EXPECT_EQ(p->GetMedium(), nullptr);
    } else {
      EXPECT_TRUE(e->told.empty());
      EXPECT_EQ(p->GetMedium(), first.Get());  // still in use by the load
    }
    EXPECT_EQ(leaving->GetRefCount(), 2u);  // the test's and the package's listening reference
    EXPECT_EQ(leaving->GetListenerCount(), 1u);
    e->Unload();
    DestroyManagedObject(p);
    DestroyManagedObject(e);
    EXPECT_EQ(leaving->GetRefCount(), 1u);
    EXPECT_EQ(leaving->GetListenerCount(), 0u);
  }
}

TEST_F(ContentPackageTest, SourcesAreCountedListenedOnceAndLeftOnDestruction) {
  const std::string longName(300, 'x');
  package->AddSource({"first", disc.Get(), 0x1});
  package->AddSource({longName.c_str(), disc.Get(), 0x4});
  EXPECT_EQ(package->GetSourceCount(), 1u);
  EXPECT_EQ(disc->GetListenerCount(), 1u);
  EXPECT_EQ(package->GetSourceFlags(), 0x5);
  EXPECT_EQ(std::strlen(package->GetPackageName()), 254u);
  EXPECT_EQ(disc->GetRefCount(), 3u);  // the test, the sources, the listened media
  AddElement()->Load();
  EXPECT_EQ(disc->GetRefCount(), 4u);  // and the chosen medium
  elements.back()->Unload();
  DestroyManagedObject(package);
  package = nullptr;
  EXPECT_EQ(disc->GetListenerCount(), 0u);
  EXPECT_EQ(disc->GetRefCount(), 1u);
  disc->SetPresent(false);  // no listener left to reach the destroyed package
}

TEST_F(ContentPackageTest, CloneCopiesFieldsAndClonesElements) {
  package->value64 = 0x123456789ull;
  package->label.Resize(4);
  std::memcpy(package->label.text, "peak", 4);
  package->loadSetting1 = 7;
  PackageElement* e = AddElement();
  e->option = 1;
  package->elements.PushBack(nullptr);
  auto* copy = static_cast<ContentPackage*>(package->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->value64, 0x123456789ull);
  EXPECT_STREQ(copy->label.text, "peak");
  EXPECT_EQ(copy->loadSetting1, 7u);
  EXPECT_EQ(copy->loadSetting2, 0x20000u);
  ASSERT_EQ(copy->elements.Count(), 2u);
  auto* cloned = static_cast<PackageElement*>(copy->elements[0]);
  ASSERT_NE(cloned, nullptr);
  EXPECT_NE(cloned, e);
  EXPECT_EQ(cloned->option, 1);
  EXPECT_EQ(cloned->ResolvePackage(), package);  // the handle is copied as it is
  EXPECT_EQ(copy->elements[1], nullptr);
  package->elements.SetCount(1);
  DestroyManagedObject(cloned);
  copy->elements.SetCount(0);
  DestroyManagedObject(copy);
}

TEST_F(ContentPackageTest, RemovedElementLosesItsPackage) {
  package->AddSource({"pkg", disc.Get(), 0});
  PackageElement* e = AddElement();
  EXPECT_EQ(e->ResolvePackage(), package);
  package->RemoveElement(e);
  EXPECT_EQ(package->elements.Count(), 0u);
  EXPECT_EQ(e->ResolvePackage(), nullptr);
  EXPECT_FALSE(e->Activate());  // no package: the load fails
  EXPECT_FALSE(e->Unload());
  EXPECT_EQ(loader.requests, 0);
}

TEST(ContentPackageClassTest, DescriptorsCarryTheirIds) {
  EXPECT_EQ(ContentElement::s_descriptor.classId, 0xD29C8852u);
  EXPECT_EQ(ContentElement::s_descriptor.create, nullptr);
  EXPECT_EQ(ContentPackage::s_descriptor.classId, 0x4DB4B1FEu);
  EXPECT_EQ(ContentPackage::s_descriptor.flags & ~ClassFlag::AlwaysInherited, 0x4001u);  // validation adds inherited bits
  EXPECT_NE(ContentPackage::s_descriptor.create, nullptr);
  EXPECT_NE(ClassInfo::FindProperty(&ContentPackage::s_descriptor, StringId("Elements")), nullptr);
  EXPECT_NE(ClassInfo::FindProperty(&ContentElement::s_descriptor, 0x831A1DF8u), nullptr);
}

// Membership by class: a small registry of its own in which "ContentElement" is described by hand,
// so the test does not depend on the classes the program registers.
class ContentMemberOther : public Object {
  GLS_CLASS(ContentMemberOther)
};
struct HandDescribedContentElement {
  static constexpr uint32_t kClassId = StringId("ContentElement");
};
class ContentMemberItem : public Object {
  GLS_CLASS(ContentMemberItem)
};
GLS_REGISTER_CLASS(ContentMemberOther, Object)
GLS_REGISTER_CLASS(ContentMemberItem, HandDescribedContentElement)

class ContentElementMembershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    contentElement.name = "ContentElement";
    contentElement.classId = HandDescribedContentElement::kClassId;
    contentElement.parentId = ClassId::Object;
    contentElement.size = sizeof(Object);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ContentMemberOther::GetStaticDescriptor(),
                               ContentMemberItem::GetStaticDescriptor(), &contentElement})
      classes.RegisterClass(d);
    classes.Validate();
  }

  ClassDescriptor contentElement{};
  ClassManager classes;
  ContentMemberOther other;
  ContentMemberItem item;
};

TEST_F(ContentElementMembershipTest, ContentElementsAreCollectedInOrder) {
  EXPECT_TRUE(IsContentElement(&item));
  EXPECT_FALSE(IsContentElement(&other));
  EXPECT_FALSE(IsContentElement(nullptr));
  ContentMemberItem second;
  ContentMemberOther third;
  EngineArray<Object*> objects;
  for (Object* o : {static_cast<Object*>(&other), static_cast<Object*>(&item), static_cast<Object*>(&third),
                    static_cast<Object*>(&second)})
    objects.PushBack(o);
  EngineArray<Object*> out;
  Tolm::ReadWriteLock lock;
  CollectContentElements(lock, objects, out);
  ASSERT_EQ(out.Count(), 2u);
  EXPECT_EQ(out[0], &item);
  EXPECT_EQ(out[1], &second);
  EXPECT_EQ(lock.GetState(), 0);
}

}  // namespace
