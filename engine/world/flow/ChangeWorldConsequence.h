#pragma once
// A data-defined action that moves the game to another world, entered through a given portal.
#include "engine/managed/ManagedObject.h"
#include "engine/reflection/ClassDescriptor.h"
#include "system/handles/Handle.h"

class BufferedReader;
class Scene;

// Seam: the logic layer's consequence, as far as this one needs it.
class Consequence : public ManagedObject {
  GLS_CLASS(Consequence)
  Consequence() = default;
  Consequence(const Consequence&) = delete;
  Consequence& operator=(const Consequence&) = delete;
  virtual void SetScene(Scene* scene) { m_scene = scene; }
  Scene* GetScene() const { return m_scene; }
  virtual void Execute() {}

 protected:
  Scene* m_scene = nullptr;
};

class ChangeWorldConsequence : public Consequence {
  GLS_CLASS(ChangeWorldConsequence)
  ChangeWorldConsequence() = default;
  ChangeWorldConsequence(const ChangeWorldConsequence&) = delete;
  ChangeWorldConsequence& operator=(const ChangeWorldConsequence&) = delete;

  // Stored form: the scene (a status byte: 1 or 2 then its object id, 3 none; a consequence never
  // holds its scene in place, so 0 is refused), then the target world's id and the portal's id.
  // False at the first failure.
  bool SerializeProperties(BufferedReader& reader) override;
  // The same scene, target and portal.
  Object* Clone(Object* target) const override;
  // Asks the mode holder for the change; nothing without a target world or a holder.
  void Execute() override;

  Handle TargetWorld;
  Handle Portal;
};
