#pragma once
// Seam of the video playback subsystem: the content element of one video file, as the content
// manager's start-up pass registers the videos it finds. The playback subsystem completes it in
// place (play requests, its video id); until then it only records what was found.
#include <cstdint>

#include "engine/data/ContentPackage.h"

class VideoContentElement : public ContentElement {
  GLS_CLASS(VideoContentElement)

  enum Kind : uint32_t {
    Video_Startup = 0,
    Video_AttractMode = 1,
    Video_Menu = 2,
    Video_Normal = 3,
  };
  static constexpr uint32_t kNameSize = 256;

  VideoContentElement() = default;
  VideoContentElement(const VideoContentElement&) = default;
  ~VideoContentElement() override = default;

  Object* Clone(Object* target) const override;
  bool CanActivate() override { return false; }
  void OnLoaded() override {}
  void OnUnloaded() override {}

  // Keeps at most kNameSize - 1 characters of the name.
  void Set(const char* name, uint32_t videoKind, bool isLocalized);

  char fileName[kNameSize] = {};
  uint32_t kind = Video_Normal;
  uint8_t localized = 0;
};
