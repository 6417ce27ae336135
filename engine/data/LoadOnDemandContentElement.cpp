#include "engine/data/LoadOnDemandContentElement.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"

static_assert(LoadOnDemandContentElement::kClassId == 0x192B3F82u);

GLS_REGISTER_CLASS(LoadOnDemandContentElement, ContentElement)

void LoadOnDemandContentElement::Serialize(Serializer& serializer) { ContentElement::Serialize(serializer); }

Object* LoadOnDemandContentElement::Clone(Object* target) const {
  Object* copy = target ? target : Tolm::New<LoadOnDemandContentElement>(nullptr);
  return ContentElement::Clone(copy);
}
