#include "engine/core/pads/PadDeviceList.h"

#include "runtime/tolm/memory/Memory.h"

PadDeviceList::PadDeviceList()
    : pads{Pad(this, 0), Pad(this, 1), Pad(this, 2), Pad(this, 3), Pad(this, 4), Pad(this, 5), Pad(this, 6),
           Pad(this, 7)} {}

PadDeviceList::~PadDeviceList() {
  // Finalize always comes before the destructor; the members' destructors follow.
  for (Pad& pad : pads) pad.Finalize();
}

void PadDeviceList::Destroy(PadDeviceList* list) { Tolm::Delete(list); }

PadMappingGroup* PadDeviceList::FindGroup(int32_t key) {
  for (PadMappingGroup& group : groups) {
    if (group.key == key) return &group;
  }
  return nullptr;
}
