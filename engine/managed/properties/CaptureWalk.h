#pragma once
// The walk that captures the marked properties of an object, shared by the save games' property
// collector and the game-state snapshot. It goes through the property tables (ObjectVisitor),
// enters objects held in place and objects a pointer owns (shared references only when asked),
// and never follows handles nor pointers that do not own their object: those objects are
// captured on their own. A property carrying the mark marks everything below it. The walk keeps
// the path from the walked object to the current one, one step per entered object: the property
// that holds it and its element index (-1 when the property is no array).
#include <cstdint>
#include <vector>

#include "engine/managed/properties/ObjectVisitor.h"

class CaptureWalk : public ObjectVisitor {
 public:
  struct Step {
    const PropertyRecord* record = nullptr;
    int32_t index = -1;
  };

  // markFlag: the property flag that marks; excludedFlags: properties carrying any of these are
  // left out with everything below them.
  CaptureWalk(uint32_t markFlag, uint32_t excludedFlags, bool followReferences)
      : ObjectVisitor(false), m_markFlag(markFlag), m_excludedFlags(excludedFlags), m_followReferences(followReferences) {}

  bool OnValue(void* owner, void* value, const PropertyRecord& record, int32_t index) final;
  void AfterValue(void* owner, void* value, const PropertyRecord& record, int32_t index) final;
  bool EnterContainer(void* owner, void* container, const PropertyRecord& record) final;
  void OnAlreadyVisited(void* owner, void* value, const PropertyRecord& record, int32_t index) final;

  const std::vector<Step>& GetPath() const { return m_path; }

 protected:
  // A marked value that is no object and no handle (an element when index >= 0). value is null
  // for a property without storage (reached through its accessors).
  virtual void OnMarkedValue(void* owner, void* value, const PropertyRecord& record, int32_t index) = 0;
  // A marked handle (or sloppy handle); the handle's object is not entered.
  virtual void OnMarkedHandle(void* /*owner*/, const PropertyRecord& /*record*/, int32_t /*index*/) {}
  // An array whose elements are values (no objects, no handles): true walks its elements (each
  // then reaches OnMarkedValue when marked). The default walks marked arrays only.
  virtual bool OnValueArray(void* /*owner*/, const PropertyRecord& /*record*/, bool marked) { return marked; }
  // An object about to be entered (the step is already on the path); false leaves it out.
  virtual bool OnEnter(void* /*object*/, const PropertyRecord& /*record*/, int32_t /*index*/, bool /*marked*/) {
    return true;
  }
  // The object entered last is left (its step is still on the path).
  virtual void OnLeave() {}

  bool IsMarked(const PropertyRecord& record) const { return (record.flags & m_markFlag) != 0 || m_markedDepth != 0; }

 private:
  std::vector<Step> m_path;
  std::vector<bool> m_marked;  // per step: whether it opened a marked region
  uint32_t m_markedDepth = 0;
  uint32_t m_markFlag;
  uint32_t m_excludedFlags;
  bool m_followReferences;
};
