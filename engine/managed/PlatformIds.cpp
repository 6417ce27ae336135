#include "engine/managed/PlatformIds.h"

#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"

namespace {

constexpr EnumEntry kPlatformEntries[] = {
    MakeEnumEntry("Platform_Xenon", 0), MakeEnumEntry("Platform_PC", 1),   MakeEnumEntry("Platform_PS3", 2),
    MakeEnumEntry("NbPlatforms", 3),    MakeEnumEntry("Platform_None", 4),
};
constexpr EnumEntry kRegionEntries[] = {
    MakeEnumEntry("Region_NorthAmerica", 0), MakeEnumEntry("Region_Europe", 1), MakeEnumEntry("Region_Asia", 2),
    MakeEnumEntry("Region_Other", 3),        MakeEnumEntry("Region_NbRegions", 4),
};
constexpr EnumEntry kLanguageEntries[] = {
    MakeEnumEntry("Language_None", 0),      MakeEnumEntry("Language_English", 1),
    MakeEnumEntry("Language_French", 2),    MakeEnumEntry("Language_Spanish", 3),
    MakeEnumEntry("Language_Polish", 4),    MakeEnumEntry("Language_German", 5),
    MakeEnumEntry("Language_Chinese", 6),   MakeEnumEntry("Language_Hungarian", 7),
    MakeEnumEntry("Language_Italian", 8),   MakeEnumEntry("Language_Japanese", 9),
    MakeEnumEntry("Language_Czech", 10),    MakeEnumEntry("Language_Korean", 11),
    MakeEnumEntry("Language_Russian", 12),  MakeEnumEntry("Language_Dutch", 13),
    MakeEnumEntry("Language_NbLanguages", 14),
};
constexpr EnumDescriptor kPlatformEnum = MakeEnum("Platform", kPlatformEntries);
constexpr EnumDescriptor kRegionEnum = MakeEnum("Region", kRegionEntries);
constexpr EnumDescriptor kLanguageEnum = MakeEnum("Language", kLanguageEntries);

constexpr const char* kPlatformNames[] = {"360", "PC", "PS3"};
constexpr const char* kLanguageNames[] = {"None",      "English", "French",   "Spanish", "Polish",
                                          "German",    "Chinese", "Hungarian", "Italian", "Japanese",
                                          "Czech",     "Korean",  "Russian",  "Dutch"};
static_assert(sizeof kLanguageNames / sizeof kLanguageNames[0] == Language_NbLanguages);

uint32_t g_platformIdsPlatform = Platform_PC;
uint32_t g_language = Language_None;

const EnumDescriptor* Register(const EnumDescriptor& descriptor) {
  ClassManager* classes = ClassManager::GetInstance();
  return classes ? classes->RegisterEnum(&descriptor, true) : nullptr;
}

}  // namespace

namespace PlatformIds {

const EnumDescriptor* RegisterPlatformEnum() { return Register(kPlatformEnum); }
const EnumDescriptor* RegisterRegionEnum() { return Register(kRegionEnum); }
const EnumDescriptor* RegisterLanguageEnum() { return Register(kLanguageEnum); }

const char* GetPlatformName(uint32_t platform) { return platform < NbPlatforms ? kPlatformNames[platform] : ""; }
const char* GetLanguageName(uint32_t language) {
  return language < Language_NbLanguages ? kLanguageNames[language] : "";
}

bool GetLanguagesOfMask(uint32_t mask, EngineArray<uint32_t>& out) {
  for (uint32_t bit = 0; bit < Language_NbLanguages; ++bit)
    if ((mask >> bit) & 1u)
      if (!out.PushBack(bit)) return false;
  return true;
}

uint32_t GetCurrentPlatform() { return g_platformIdsPlatform; }
void SetCurrentPlatform(uint32_t platform) { g_platformIdsPlatform = platform; }
uint32_t GetCurrentLanguage() { return g_language; }
void SetCurrentLanguage(uint32_t language) { g_language = language; }

}  // namespace PlatformIds
