#pragma once
// A content element that stays out until something asks for it: activating its package leaves it
// inactive and its own update never brings it in; only an explicit load (ContentElement::Load)
// does.
#include "engine/data/ContentPackage.h"

class LoadOnDemandContentElement : public ContentElement {
  GLS_CLASS(LoadOnDemandContentElement)

  // The first flag byte is set, as for every element made to wait for an explicit load.
  LoadOnDemandContentElement() { option = 1; }
  LoadOnDemandContentElement(const LoadOnDemandContentElement&) = default;
  ~LoadOnDemandContentElement() override = default;

  void Serialize(Serializer& serializer) override;
  // Makes the copy when none is given; both flag bytes and the package handle are copied.
  Object* Clone(Object* target) const override;

  // Package activation passes it by; the automatic-activation test always says no.
  bool Activate() override { return false; }
  bool CanActivate() override { return false; }
  void OnAvailabilityChanged(bool /*available*/) override {}
  void OnPackageEvent() override {}
  void OnLoaded() override {}
  void OnUnloaded() override {}
};
