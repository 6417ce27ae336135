#include "engine/effects/FXWorldOperator.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kFXWorldOperatorElementProperties[] = {
    MakeProperty(0x1, "BeginTime", 0, TypeCode::Kind(ValueKind::Float), offsetof(FXElement, BeginTime)),
    MakeProperty(0x1, "EndTime", 0, TypeCode::Kind(ValueKind::Float), offsetof(FXElement, EndTime)),
    MakeProperty(0x1, "FXProperties", StringId("FXProperty"), TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
                 offsetof(FXElement, FXProperties)),
};
PropertyRecord kOperatorProperties[] = {
    MakeProperty(0x1, "FXElement", FXElement::kClassId, TypeCode::Kind(ValueKind::ObjectPtr),
                 offsetof(FXElementOperator, Element)),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(FXElement, ManagedObject, .properties = PropertyTable(kFXWorldOperatorElementProperties))
GLS_REGISTER_CLASS(FXWorld, FXElement)
GLS_REGISTER_CLASS(FXElementOperator, ManagedObject, .flags = ClassFlag::Abstract,
                   .properties = PropertyTable(kOperatorProperties))
GLS_REGISTER_CLASS(FXWorldOperator, FXElementOperator)

static_assert(FXWorldOperator::kClassId == 0x22577E49u && FXWorld::kClassId == 0x67FEDCFDu &&
              StringId("BeginTime") == 0x276C9C42u && StringId("EndTime") == 0x3BF1D260u &&
              StringId("FXProperties") == 0x4DE2B27Fu && StringId("FXElement") == 0xDED33E8Bu);

Object* FXElementOperator::Clone(Object* target) const {
  auto* copy = dynamic_cast<FXElementOperator*>(target);
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->Payload = Payload;
  CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->Element), Element);
  return copy;
}

FXElement* FXWorldOperator::CreateElement() {
  // Not registered: the caller owns the element.
  auto* element = static_cast<FXWorld*>(ClassDetail::CreateObject<FXWorld>(0, nullptr));
  if (!element) return nullptr;
  element->BeginTime = 0.0f;
  element->EndTime = 1.0f;
  return element;
}

Object* FXWorldOperator::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<FXWorldOperator*>(target)
                      : static_cast<FXWorldOperator*>(ClassDetail::CreateObject<FXWorldOperator>(0, nullptr));
  if (!copy || copy == this) return copy;
  return FXElementOperator::Clone(copy);
}
