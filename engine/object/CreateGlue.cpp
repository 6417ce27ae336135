#include "engine/object/CreateGlue.h"

namespace ObjectFactory {

namespace Detail {
void EndMemoryTag() {
  if (Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface()) chain->PopTag();
}
}  // namespace Detail

uint32_t GetOrCreateObjectID(void* object) {
  ObjectManager* manager = ObjectManager::GetInstance();
  return manager ? manager->GetObjectID(object, true) : 0;
}

}  // namespace ObjectFactory
