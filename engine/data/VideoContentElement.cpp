#include "engine/data/VideoContentElement.h"

#include <cstring>

#include "engine/managed/ClassRegistration.h"
#include "runtime/tolm/memory/Memory.h"

static_assert(VideoContentElement::kClassId == 0x50329258u);

GLS_REGISTER_CLASS(VideoContentElement, ContentElement)

Object* VideoContentElement::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<VideoContentElement*>(target) : Tolm::New<VideoContentElement>(nullptr);
  if (!copy) return nullptr;
  if (copy != this) {
    std::memcpy(copy->fileName, fileName, sizeof(fileName));
    copy->kind = kind;
    copy->localized = localized;
  }
  return ContentElement::Clone(copy);
}

void VideoContentElement::Set(const char* name, uint32_t videoKind, bool isLocalized) {
  const size_t n = name ? strnlen(name, kNameSize - 1) : 0;
  if (n) std::memcpy(fileName, name, n);
  fileName[n] = '\0';
  kind = videoKind;
  localized = isLocalized ? 1 : 0;
}
