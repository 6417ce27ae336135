#pragma once
// Seam of the missions and scenes subsystem: the base of scene actors (the mask of clip kinds an
// actor accepts, its clips, its scene and checkpoint), and the logic actor, which accepts the
// condition, event, effect and interface clips. The missions subsystem completes the base here
// (its stored form, clips and scene operations); until then it stores nothing of its own.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

enum ClipType : uint32_t {
  Clip_UNDEFINED_TYPE = 0,
  Clip_Condition = 1,
  Clip_Camera = 2,
  Clip_Sound = 4,
  Clip_AI_and_Position = 8,
  Clip_Acting = 16,
  Clip_Events = 32,
  Clip_Crowd = 64,
  Clip_FX = 128,
  Clip_UI = 256,
  ClipType_Count = 10,
};

class SceneActor : public ManagedObject {
  GLS_CLASS(SceneActor)
  SceneActor() = default;
  SceneActor(const SceneActor&) = delete;
  SceneActor& operator=(const SceneActor&) = delete;

  Object* Clone(Object* target) const override;

  bool AcceptsClipType(uint32_t type) const { return (SupportedClipTypes & type) != 0; }

  uint32_t SupportedClipTypes = Clip_UNDEFINED_TYPE;
  EngineArray<ManagedObject*> Clips;  // not owned by the seam
  Handle SceneRef;
  Handle CheckpointRef;
};

// The actor of a scene's logic side; nothing of its own beyond its clip mask.
class LogicActor : public SceneActor {
  GLS_CLASS(LogicActor)
  static constexpr uint32_t kSupportedClipTypes = Clip_Condition | Clip_Events | Clip_FX | Clip_UI;
  LogicActor() { SupportedClipTypes = kSupportedClipTypes; }
  Object* Clone(Object* target) const override;
};
