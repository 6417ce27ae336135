#pragma once
// The object ids and names of the demo data set, shared by its generator and the program's run.
#include <cstdint>

namespace DemoIds {
constexpr const char* kArchive = "DataPC.forge";
constexpr uint32_t kRootPackage = 0x00D00001u;
// The game bootstrap (an entry of linked objects with the singletons it carries) and the root
// package's element that names it.
constexpr uint32_t kBootstrap = 0x00D00002u;
constexpr uint32_t kBootstrapElement = 0x00D00003u;
// The languages the demo's game configuration supports (the engine's language numbers of English
// and French); the first is its default.
constexpr uint32_t kLanguages[] = {1, 2};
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
