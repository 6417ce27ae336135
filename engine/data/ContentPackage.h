#pragma once
// Content packages: one loadable set of game content that the engine's loader brings in and
// drops as a whole. A package lists its elements, keeps the media on which it can be found, and
// counts the loads its elements hold: the first load opens the package's file on its chosen medium
// through the data source (the request id is that archive's id), the last release closes it.
//
// A package holds a counted reference to every medium in its sources and to the medium it chose,
// and listens to every medium it was given until it is finalised or destroyed. Media tell their
// listeners while they hold their own lock; whoever changes a medium's presence keeps a reference
// to it for the duration of the call.
//
// Threads: the element list and the sources are guarded by the package's reader-writer lock; the
// loads of one package come from one thread, so the load count and request id take no lock.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/streams/BinaryStream.h"
#include "engine/archives/MediaPath.h"
#include "runtime/tolm/threads/ReadWriteLock.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/handles/RefCounted.h"

class ContentPackage;

// Abstract base of the content elements; each refers to its package by handle.
class ContentElement : public ManagedObject {
  GLS_CLASS(ContentElement)

  ContentElement() = default;
  ContentElement(const ContentElement&) = default;
  ~ContentElement() override = default;

  // Opens the object, passes the stored fields (SerializeElementFields) and closes it. A derived
  // class extends the stored form by overriding SerializeElementFields rather than this.
  void Serialize(Serializer& serializer) override;
  // Copies both flags and the package handle into target (which a derived class supplies).
  Object* Clone(Object* target) const override;

  virtual void OnAvailabilityChanged(bool /*available*/) {}
  virtual void OnPackageEvent() {}
  // Loads when the element can activate and is not loaded yet; false when it cannot activate.
  virtual bool Activate();
  virtual bool CanActivate() { return false; }
  virtual void OnLoaded() = 0;
  virtual void OnUnloaded() = 0;

  // One load of the package; false without a package or when the package cannot be loaded.
  bool Load();
  // Gives the load back; false only without a package.
  bool Unload();
  // The package's request id; 0xFFFFFFFF without a package.
  uint32_t GetRequestId() const;
  // The package when this thread may reach it through the handle.
  ContentPackage* ResolvePackage() const;

  Handle package;
  uint8_t option = 0;  // the stored "critical" flag; what it means is the derived class's
  uint8_t loaded = 0;  // the element holds a load of its package

 protected:
  // The element's stored fields inside its object frame: the critical flag, the loaded flag and
  // the package handle. A derived class calls this first and passes its own fields after it only
  // when it answered true, so the base's bytes never change. False at the first failure.
  virtual bool SerializeElementFields(Serializer& serializer);
};

// The object's class derives from ContentElement by the class-index range (false while that class
// is not registered and numbered). Looked up by id, so a registry without this class answers false.
bool IsContentElement(const Object* object);
// Appends, in order and under the owner's read lock, each object of the list that is a content
// element.
void CollectContentElements(Tolm::ReadWriteLock& ownerLock, const EngineArray<Object*>& objects,
                            EngineArray<Object*>& out);

class ContentPackage : public ManagedObject, public MediumListener {
  GLS_CLASS(ContentPackage)

  static constexpr uint32_t kNoRequest = 0xFFFFFFFFu;
  static constexpr uint32_t kNameSize = 255;
  static constexpr uint32_t kDefaultSetting = 0x20000;

  struct Source {
    const char* name = nullptr;
    Medium* medium = nullptr;
    uint8_t flags = 0;
  };

  ContentPackage();
  ~ContentPackage() override;
  ContentPackage(const ContentPackage&) = delete;
  ContentPackage& operator=(const ContentPackage&) = delete;

  // The label, the value, the elements (each stored in place, so a package entry carries its
  // elements), then both load settings. The package holds an owning reference to each element a
  // read put in its list, so what the read made goes with the package (and an element the stream
  // named that existed already stays alive while the package lists it). Streams that name
  // elements by id read as before.
  void Serialize(Serializer& serializer) override;
  Object* Clone(Object* target) const override;
  // Leaves every medium's listeners, empties the sources, finalises every element, then itself.
  void Finalize() override;

  bool AcquireLoad();
  bool ReleaseLoad();
  bool IsAvailable();
  bool SelectMedium();
  bool DropMedium();
  void AddSource(const Source& source);
  void OnMediumChanged(Medium* medium, bool present) override;

  // Element list; AddElement points the element's handle at this package.
  bool AddElement(ContentElement* element);
  void RemoveElement(ContentElement* element);
  void ForEachElementNotify();
  void ActivateElements();
  // Appends to out, in list order and under the read lock, each element whose class is the given
  // class or derives from it by the class-index range (none while that class is not registered
  // and numbered). What out held stays in front.
  void CollectElementsOfClass(uint32_t classId, EngineArray<ContentElement*>& out);
  template <typename T>
  void CollectElements(EngineArray<T*>& out) {
    EngineArray<ContentElement*> found;
    CollectElementsOfClass(T::kClassId, found);
    for (ContentElement* element : found) out.PushBack(static_cast<T*>(element));
    found.Reset();
  }

  uint32_t GetLoadCount() const { return loadCount; }
  uint32_t GetRequestId() const { return requestId; }
  Medium* GetMedium() const { return medium.Get(); }
  uint32_t GetSourceCount();
  const char* GetPackageName() const { return packageName; }
  uint8_t GetSourceFlags() const { return sourceFlags; }

  uint64_t value64 = 0;
  SimpleString label;
  EngineArray<ContentElement*> elements;
  uint32_t loadSetting1 = kDefaultSetting;
  uint32_t loadSetting2 = kDefaultSetting;

 private:
  // Drops the counted references of sources and listened media and leaves the media's listeners.
  void LeaveMedia();

  Tolm::ReadWriteLock lock;
  uint32_t loadCount = 0;
  uint32_t requestId = kNoRequest;
  char packageName[kNameSize] = {};
  CountedRef<Medium> medium;
  EngineArray<Medium*> sources;    // each counted
  EngineArray<Medium*> listening;  // each counted; the media this package listens to
  EngineArray<SharedPtr> readElements;  // owning references to the elements reads put in the list
  uint8_t sourceFlags = 0;
};
