#pragma once
// The storage device as the request queue drives it: it pushes a request's own action and carries out
// the file actions. An interface so that each platform brings its own storage rules.
#include <vector>

#include "engine/managed/saves/SaveLoadTypes.h"

class IORequest;

class SaveActionDevice {
 public:
  virtual ~SaveActionDevice() = default;
  // Pushes {unprocessed, the request's action type, 0}.
  virtual void PushRequestAction(IORequest& request, std::vector<SaveLoadAction>& stack) = 0;
  virtual void BeginAction(SaveLoadAction& /*action*/) {}
  // Carries out the action for the request, setting its status (and error in its parameter).
  virtual void ProcessAction(SaveLoadAction& action, IORequest& request) = 0;
  virtual void CompleteAction(SaveLoadAction& /*action*/) {}
  virtual void ReleaseAction(SaveLoadAction& /*action*/) {}
};

// This platform's device: saves are files reached through the save device's aliases. A failed
// file action carries its error as the action's parameter.
class FileActionDevice : public SaveActionDevice {
 public:
  void PushRequestAction(IORequest& request, std::vector<SaveLoadAction>& stack) override;
  void ProcessAction(SaveLoadAction& action, IORequest& request) override;
};
