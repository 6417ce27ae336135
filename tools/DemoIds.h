#pragma once
// The object ids and names of the demo data set, shared by its generator and the program's run.
#include <cstdint>

namespace DemoIds {
constexpr const char* kArchive = "DataPC.forge";
constexpr uint32_t kRootPackage = 0x00D00001u;
constexpr uint32_t kWorld = 0x00D01000u;
constexpr uint32_t kFilterComponent = 0x00D01001u;
constexpr uint32_t kMetaData = 0x00D01002u;
// The world's division container, its one division, and the division's entities (consecutive
// ids), each holding one component stored in place under the entity's id plus kComponentIdOffset.
constexpr uint32_t kDivisionContainer = 0x00D01003u;
constexpr uint32_t kDivision = 0x00D01004u;
constexpr uint32_t kFirstEntity = 0x00D01100u;
constexpr uint32_t kEntityCount = 3;
constexpr uint32_t kComponentIdOffset = 0x80u;
// Seconds of frames the configured command line runs.
constexpr uint32_t kRunSeconds = 2;
}  // namespace DemoIds
