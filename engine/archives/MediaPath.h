#pragma once
// Media: places game data can come from (a drive, a disc) that may be present or absent. A medium
// carries an alias of its own ("game:" until it is bound to a drive), a use count whose first
// acquisition mounts it and whose last release unmounts it, a present flag and the listeners told
// when that flag changes.
//
// On this platform a drive is named by its mount folder: the drive text given to AttachDrive is
// that folder, and the root is the folder with a trailing '/'.
#include <cstdint>

#include "runtime/tolm/files/PathAlias.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/RefCounted.h"

class Medium;

class MediumListener {
 public:
  virtual ~MediumListener() = default;
  virtual void OnMediumChanged(Medium* medium, bool present) = 0;
};

class Medium : public RefCountedObject {
 public:
  static constexpr uint32_t kTextSize = 1024;

  Medium();
  // Leaves the root in the "game:" locations (DetachDrive takes it out); unregisters the alias.
  ~Medium() override;
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  // Empty in a plain medium; other kinds of media may give them meaning.
  virtual void Notify(uint32_t /*first*/, uint32_t /*second*/) {}
  virtual bool Query() { return false; }
  // The first acquisition mounts; false refuses the acquisition.
  virtual bool Mount() { return true; }
  // The last release and a medium that goes away unmount.
  virtual bool Unmount() { return true; }

  // Appends the drive's root to the locations of the device that serves "game:" and registers
  // "<name>:" for that root. False, with nothing changed, when no device serves "game:", the texts
  // do not fit or the location list would pass 1,024 bytes.
  bool AttachDrive(const char* drive, const char* name);
  // Takes every location equal to the root out of the "game:" device's list; the alias stays.
  bool DetachDrive();

  // One more user; the first mounts the medium.
  bool Acquire();
  // One user less; the last unmounts the medium and gives Unmount's answer. Beyond the last
  // acquisition it changes nothing and answers true. (Release itself drops a counted reference.)
  bool ReleaseUse();
  // Records that the medium came or went, telling every listener under the lock; a medium that
  // goes away is unmounted at once whatever its use count.
  void SetPresent(bool present);
  void AddListener(MediumListener* listener);
  void RemoveListener(MediumListener* listener);

  const char* GetAliasName() const { return aliasName; }
  const char* GetRoot() const { return root; }
  const char* GetRootPath() const { return rootPath; }
  bool IsPresent();
  uint32_t GetUseCount();
  uint32_t GetListenerCount();
  const Tolm::PathAlias& GetAlias() const { return alias; }

 private:
  // The device whose names are the "game:" locations; null when none serves "game:".
  static Tolm::Device* FindGameDevice();

  Tolm::PathAlias alias;
  Tolm::CriticalSection lock{Tolm::kDefaultSpinCount};
  uint32_t useCount = 0;
  uint8_t present = 1;
  char root[kTextSize] = {};
  char rootPath[kTextSize] = {};
  char aliasName[kTextSize] = "game:";
  EngineArray<MediumListener*> listeners;
};
