#include "engine/data/ContentPackage.h"

#include <cstddef>
#include <cstring>

#include "engine/managed/CloneScope.h"
#include "engine/reflection/ClassManager.h"
#include "engine/streams/DataSource.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"
#include "engine/managed/ClassRegistration.h"

// ---- reflection ----

namespace {

constexpr uint32_t kGetterOnly = 0x10u | PropertyFlag::HasGetter | 0x1u;

void GetRequestIdValue(const void* instance, void* value) {
  const uint32_t id = static_cast<const ContentElement*>(instance)->GetRequestId();
  std::memcpy(value, &id, 4);
}
void GetEnabledValue(const void* instance, void* value) {
  // Whether the element would activate now.
  *static_cast<uint8_t*>(value) = const_cast<ContentElement*>(static_cast<const ContentElement*>(instance))->CanActivate();
}

constexpr PropertyRecord ContentPackageField(uint32_t flags, uint32_t id, uint32_t typeId, ValueKind kind, uint32_t offset,
                               PropertyGetter getter = nullptr, PropertySetter setter = nullptr) {
  return PropertyRecord{flags, id, typeId, TypeCode::Kind(kind), LayoutWord::Make(offset), getter, setter, 0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kContentPackageElementProperties[] = {
    ContentPackageField(0x1, StringId("Package"), ContentPackage::kClassId, ValueKind::Handle, offsetof(ContentElement, package)),
    ContentPackageField(0x1, 0x831A1DF8u, 0, ValueKind::Bool, offsetof(ContentElement, option)),
    ContentPackageField(0x1, 0x8F08CD8Du, 0, ValueKind::Bool, offsetof(ContentElement, loaded)),
    ContentPackageField(kGetterOnly, 0x247F740Au, 0, ValueKind::U32, 0, &GetRequestIdValue),
    ContentPackageField(kGetterOnly, StringId("Enabled"), 0, ValueKind::Bool, 0, &GetEnabledValue),
};
PropertyRecord kContentPackagePackageProperties[] = {
    ContentPackageField(0x1, 0xBE81124Bu, 0, ValueKind::U64, offsetof(ContentPackage, value64)),
    ContentPackageField(0x1, 0xA28457A0u, 0, ValueKind::String, offsetof(ContentPackage, label)),
    // Owned: written in place.
    PropertyRecord{0x1 | 0x4000 | PropertyFlag::HasGetter | PropertyFlag::HasSetter, StringId("Elements"), ContentElement::kClassId,
                   TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
                   LayoutWord::Make(offsetof(ContentPackage, elements)), nullptr, nullptr, 0},
    ContentPackageField(0x1, 0x92502EB0u, 0, ValueKind::U32, offsetof(ContentPackage, loadSetting1)),
    ContentPackageField(0x1, 0xA4FB8EACu, 0, ValueKind::U32, offsetof(ContentPackage, loadSetting2)),
};
#pragma GCC diagnostic pop

static_assert(ContentElement::kClassId == 0xD29C8852u && ContentPackage::kClassId == 0x4DB4B1FEu);

}  // namespace

GLS_REGISTER_CLASS(ContentElement, ManagedObject, .flags = ClassFlag::Abstract,
                   .properties = PropertyTable(kContentPackageElementProperties))
GLS_REGISTER_CLASS(ContentPackage, ManagedObject, .flags = 0x4001, .properties = PropertyTable(kContentPackagePackageProperties))

// ---- ContentElement ----

void ContentElement::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  (void)SerializeElementFields(s);
  s.EndObject();
}

bool ContentElement::SerializeElementFields(Serializer& s) {
  // Stops at the first property that cannot be passed.
  return s.SerializeBoolValue(&kContentPackageElementProperties[1], reinterpret_cast<bool*>(&option)) &&
         s.SerializeBoolValue(&kContentPackageElementProperties[2], reinterpret_cast<bool*>(&loaded)) &&
         s.SerializeHandleValue(ContentPackage::kClassId, &package, &kContentPackageElementProperties[0]);
}

Object* ContentElement::Clone(Object* target) const {
  auto* copy = dynamic_cast<ContentElement*>(target);
  if (!copy) return nullptr;  // abstract: the derived class makes the copy
  copy->option = option;
  copy->loaded = loaded;
  copy->package = package;
  CloneContext::RecordClone(this, copy);
  return copy;
}

ContentPackage* ContentElement::ResolvePackage() const {
  return dynamic_cast<ContentPackage*>(package.Get());
}

bool ContentElement::Load() {
  ContentPackage* owner = ResolvePackage();
  if (!owner || !owner->AcquireLoad()) return false;
  OnLoaded();
  loaded = 1;
  return true;
}

bool ContentElement::Unload() {
  ContentPackage* owner = ResolvePackage();
  if (!owner) return false;
  owner->ReleaseLoad();
  OnUnloaded();
  loaded = 0;
  return true;
}

uint32_t ContentElement::GetRequestId() const {
  ContentPackage* owner = ResolvePackage();
  return owner ? owner->GetRequestId() : ContentPackage::kNoRequest;
}

bool ContentElement::Activate() {
  const bool can = CanActivate();
  if (!can || loaded) return can;
  return Load();
}

// ---- ContentPackage ----

ContentPackage::ContentPackage() = default;

ContentPackage::~ContentPackage() {
  LeaveMedia();
  elements.Reset();
  readElements.Reset();
  medium.Release();
  label.Free();
}

void ContentPackage::LeaveMedia() {
  lock.LockWrite();
  for (Medium* m : sources) m->Release();
  sources.Reset();
  EngineArray<Medium*> left;
  for (Medium* m : listening) left.PushBack(m);
  listening.Reset();
  lock.UnlockWrite();
  for (Medium* m : left) {
    m->RemoveListener(this);
    m->Release();
  }
  left.Reset();
}

void ContentPackage::Finalize() {
  if (IsFinalized()) return;
  LeaveMedia();
  for (ContentElement* element : elements)
    if (element) element->Finalize();
  ManagedObject::Finalize();
}

void ContentPackage::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  s.SerializeStringValue(&kContentPackagePackageProperties[1], &label);
  s.SerializeU64Value(&kContentPackagePackageProperties[0], &value64);
  // Count and pointers; a read takes the storage from the load-time block when one is active.
  const bool reading = s.IsReading() && !s.IsWalking();
  EngineArray<ContentElement*> before;
  if (reading)
    for (ContentElement* element : elements) before.PushBack(element);
  s.SerializeValueByKind(&elements, &kContentPackagePackageProperties[2], false);
  // A new object in the list right after a read was read in place (a stored id is linked later,
  // and only to an object someone else owns).
  if (reading)
    for (ContentElement* element : elements)
      if (element && !before.Find(element))
        if (SharedPtr* owner = readElements.PushBack(SharedPtr())) owner->FromObject(element);
  before.Reset();
  s.SerializeScalarValue(&kContentPackagePackageProperties[3], &loadSetting1);
  s.SerializeScalarValue(&kContentPackagePackageProperties[4], &loadSetting2);
  s.EndObject();
}

Object* ContentPackage::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<ContentPackage*>(target) : Tolm::New<ContentPackage>(nullptr);
  if (!copy) return nullptr;
  CloneContext::RecordClone(this, copy);
  if (copy == this) return copy;
  copy->label.Free();
  if (label.text) {
    const uint32_t n = label.Length();
    if (copy->label.Resize(n)) std::memcpy(copy->label.text, label.text, n);
  }
  copy->value64 = value64;
  const uint32_t n = elements.Count();
  if (copy->elements.Resize(n)) {
    for (uint32_t i = 0; i < n; ++i)
      copy->elements[i] = elements[i] ? dynamic_cast<ContentElement*>(elements[i]->Clone(nullptr)) : nullptr;
  }
  copy->loadSetting1 = loadSetting1;
  copy->loadSetting2 = loadSetting2;
  return copy;
}

bool ContentPackage::AcquireLoad() {
  if (loadCount == 0) {
    if (!SelectMedium()) return false;
    // Opened at once: a deferred open waits for a reopen that only the loading thread may do.
    DataSource* source = GetDataSource();
    uint32_t id = kNoRequest;
    if (source && source->MountOnMedium(medium.Get(), packageName, false, &id)) requestId = id;
  }
  if (requestId == kNoRequest) return false;
  ++loadCount;
  return true;
}

bool ContentPackage::ReleaseLoad() {
  if (loadCount == 0) return true;
  --loadCount;
  // The medium stays chosen while other loads still use the package.
  if (loadCount != 0) return true;
  if (requestId != kNoRequest) {
    if (DataSource* source = GetDataSource()) source->UnmountArchive(requestId);
    requestId = kNoRequest;
  }
  DropMedium();
  return true;
}

bool ContentPackage::IsAvailable() {
  lock.LockRead();
  bool available = false;
  for (Medium* m : sources)
    if (m->IsPresent()) {
      available = true;
      break;
    }
  lock.UnlockRead();
  return available;
}

bool ContentPackage::SelectMedium() {
  lock.LockRead();
  Medium* chosen = nullptr;
  for (Medium* m : sources)
    if (m->IsPresent()) {
      chosen = m;
      break;
    }
  if (chosen && chosen != medium.Get()) medium.Assign(chosen);
  lock.UnlockRead();
  return chosen != nullptr;
}

bool ContentPackage::DropMedium() {
  if (!medium) return false;
  medium.Release();
  return true;
}

void ContentPackage::AddSource(const Source& source) {
  sourceFlags |= source.flags;
  if (source.name) {
    const size_t n = strnlen(source.name, kNameSize - 1);
    std::memcpy(packageName, source.name, n);
    packageName[n] = 0;
  }
  if (!source.medium) return;
  lock.LockWrite();
  const bool listened = listening.Find(source.medium) != nullptr;
  if (!listened && listening.PushBack(source.medium)) source.medium->AddRef();
  if (!sources.Find(source.medium) && sources.PushBack(source.medium)) source.medium->AddRef();
  lock.UnlockWrite();
  if (!listened) source.medium->AddListener(this);
}

void ContentPackage::OnMediumChanged(Medium* changed, bool present) {
  const bool current = changed && changed == medium.Get();
  if (current) {
    // Availability is taken before the read hold: the lock takes no second read hold.
    const bool available = IsAvailable();
    lock.LockRead();
    for (ContentElement* element : elements)
      if (element) element->OnAvailabilityChanged(available);
    lock.UnlockRead();
  }
  if (present) return;
  lock.LockWrite();
  const bool removed = changed && sources.FindAndErase(changed);
  lock.UnlockWrite();
  if (removed) changed->Release();  // the caller of the change still holds the medium
  // Another medium going away leaves the chosen one to the loads that use it.
  if (current) DropMedium();
}

bool ContentPackage::AddElement(ContentElement* element) {
  if (!element) return false;
  lock.LockWrite();
  const bool added = elements.PushBack(element) != nullptr;
  lock.UnlockWrite();
  if (added) element->package.FromObject(this);
  return added;
}

void ContentPackage::RemoveElement(ContentElement* element) {
  if (!element) return;
  lock.LockWrite();
  element->package.Reset();
  elements.FindAndErase(element);
  lock.UnlockWrite();
}

void ContentPackage::ForEachElementNotify() {
  lock.LockRead();
  for (ContentElement* element : elements)
    if (element) element->OnPackageEvent();
  lock.UnlockRead();
}

void ContentPackage::ActivateElements() {
  // Activation loads the package, which reads the sources under the lock again: the elements are
  // taken under the read hold and activated after it.
  EngineArray<ContentElement*> current;
  lock.LockRead();
  for (ContentElement* element : elements)
    if (element) current.PushBack(element);
  lock.UnlockRead();
  for (ContentElement* element : current) element->Activate();
  current.Reset();
}

void ContentPackage::CollectElementsOfClass(uint32_t classId, EngineArray<ContentElement*>& out) {
  const ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* wanted = classes ? classes->FindClass(classId) : nullptr;
  if (!wanted || !wanted->IsNumbered()) return;
  lock.LockRead();
  for (ContentElement* element : elements)
    if (element && element->IsKindOfClass(wanted)) out.PushBack(element);
  lock.UnlockRead();
}

uint32_t ContentPackage::GetSourceCount() {
  lock.LockRead();
  const uint32_t n = sources.Count();
  lock.UnlockRead();
  return n;
}

bool IsContentElement(const Object* object) {
  static constexpr uint32_t kContentElementId = StringId("ContentElement");
  const ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* contentElement = classes ? classes->FindClass(kContentElementId) : nullptr;
  if (!object || !contentElement || !contentElement->IsNumbered()) return false;
  const ClassDescriptor* d = object->GetClassInfo();
  return d && d->IsNumbered() && d->IsKindOf(contentElement);
}

void CollectContentElements(Tolm::ReadWriteLock& ownerLock, const EngineArray<Object*>& objects,
                            EngineArray<Object*>& out) {
  ownerLock.LockRead();
  for (Object* object : objects)
    if (IsContentElement(object)) out.PushBack(object);
  ownerLock.UnlockRead();
}
