#pragma once
// The front through which code outside the runtime opens files on the asynchronous device: a path
// (aliases allowed) is resolved by the device manager and must land on an asynchronous device.
#include <cstdint>

namespace Tolm {

class AsynchDeviceBase;
class AsynchFile;

class AsynchFileFront {
 public:
  // Expands aliases, finds the device that reads the path and opens the file there with the
  // separators of that device. Null when the manager is down (NotInitialized), when no device
  // reads the path or the one that does is not an asynchronous device (DeviceNotFound), or when
  // the device cannot open it (its own error).
  AsynchFile* Open(const char* path);
  // The same look-up without the open.
  AsynchDeviceBase* FindDevice(const char* path);
  // Closes a file opened here through its device.
  void Close(AsynchFile* file);

 private:
  AsynchDeviceBase* Resolve(const char* path, char* expanded, uint32_t* prefixLength);
};

// The published front; null while the runtime is down.
AsynchFileFront* GetAsynchFileFront();
void PublishAsynchFileFront(AsynchFileFront* front);

}  // namespace Tolm
