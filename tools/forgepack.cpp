// forgepack: packs the files of a folder into an engine archive, or lists an archive.
//
//   forgepack [options] <folder> <archive.forge>
//   forgepack --list <archive.forge>
//
// Every regular file below the folder becomes one entry, in path order. Its id is the number
// when the file's name starts with "0x" and 1 to 8 hex digits (for example "0x1A2B3C4D.bin"),
// else the CRC-32 of its path relative to the folder with '/' between names.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/archives/Archive.h"
#include "engine/archives/ArchiveDescription.h"
#include "engine/archives/ArchiveWriter.h"
#include "engine/reflection/StringId.h"
#include "engine/archives/TaggedValueList.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDefaultDescriptionId = StringId("description");

void Usage() {
  std::fputs(
      "usage: forgepack [options] <folder> <archive.forge>\n"
      "       forgepack --list <archive.forge>\n"
      "options:\n"
      "  --version N          format version, 23 to 26 (default 26)\n"
      "  --per-table N        entries per index table (default 1000)\n"
      "  --text KEY=TEXT      description text under KEY (repeatable)\n"
      "  --value KEY=NUMBER   description value under KEY (repeatable)\n"
      "  --description-id ID  id of the description entry (default CRC-32 of \"description\")\n",
      stderr);
}

bool ParseU32(const char* text, uint32_t* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != 0 || v > 0xFFFFFFFFull || text[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// "0x" and 1 to 8 hex digits at the start of the name, up to its first '.' or its end.
bool IdFromName(const std::string& name, uint32_t* id) {
  if (name.size() < 3 || name[0] != '0' || (name[1] != 'x' && name[1] != 'X')) return false;
  size_t end = name.find('.');
  std::string digits = name.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *id = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

struct Input {
  std::string relative;
  fs::path path;
  uint32_t id;
  uintmax_t size;
};

// Archives are opened by the runtime's file layer, whose devices are named by absolute roots.
std::string OnDisk(const char* path) {
  std::error_code ignored;
  const fs::path absolute = fs::absolute(path, ignored);
  return absolute.empty() ? std::string(path) : absolute.string();
}

int List(const char* archive) {
  ArchiveReader reader;
  if (!reader.Open(archive)) {
    std::fprintf(stderr, "forgepack: %s: %s\n", archive, Archive::ErrorText(reader.GetError()));
    return 1;
  }
  const BigFileHeader& header = reader.GetHeader();
  BigFileIndex* index = reader.GetIndex();
  std::printf("version %u, %u table(s) of %u, description 0x%08X\n", header.version, index->GetTableCount(),
              index->GetDataHeader().entriesPerTable, header.descriptionId);
  for (uint32_t t = 0; t < index->GetTableCount(); ++t) {
    const BigFileFatDescription& d = index->GetTable(t);
    for (uint32_t j = 0; j < d.m_MaxFile; ++j) {
      uint32_t i = d.m_FirstIndex + j;
      uint64_t offset = reader.GetEntryOffset(i);
      if (offset == Archive::kNoPosition)
        std::printf("%10u  0x%08X  (no data)\n", i, reader.GetEntryId(i));
      else
        std::printf("%10u  0x%08X  %10u bytes at %" PRIu64 "\n", i, reader.GetEntryId(i), reader.GetEntrySize(i),
                    offset);
    }
  }
  if (reader.HasDescription()) {
    BigFileDescription* description = reader.GetDescription();
    for (uint32_t key = 1; key <= 15; ++key) {
      const TaggedValue* slot = description->GetSlot(key);
      if (!slot) continue;
      if (slot->type == TaggedValue::kText && slot->area.text[0])
        std::printf("description %u: \"%s\"\n", key, slot->area.text);
      else if (slot->type == TaggedValue::kValue && slot->area.value)
        std::printf("description %u: %u\n", key, slot->area.value);
    }
  }
  return 0;
}

int Pack(const fs::path& folder, const char* archive, const ArchiveWriter::Options& options,
         const std::vector<std::pair<uint32_t, std::string>>& texts,
         const std::vector<std::pair<uint32_t, uint32_t>>& values, uint32_t descriptionId) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "forgepack: %s is not a folder\n", folder.c_str());
    return 1;
  }
  std::vector<Input> inputs;
  std::map<uint32_t, std::string> ids;
  bool bad = false;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::directory_entry& entry = *it;
    if (entry.is_symlink(error)) {
      std::fprintf(stderr, "forgepack: skipping link %s\n", entry.path().c_str());
      continue;
    }
    if (!entry.is_regular_file(error)) continue;
    Input input;
    input.relative = fs::relative(entry.path(), folder, error).generic_string();
    input.path = entry.path();
    input.size = entry.file_size(error);
    if (error || input.size > 0xFFFFFFFFu) {
      std::fprintf(stderr, "forgepack: %s: cannot be packed (too large or unreadable)\n", input.relative.c_str());
      bad = true;
      continue;
    }
    if (!IdFromName(entry.path().filename().string(), &input.id)) input.id = Crc32::ComputeText(input.relative.c_str());
    if (input.id == 0 || input.id == descriptionId) {
      std::fprintf(stderr, "forgepack: %s: id 0x%08X is reserved\n", input.relative.c_str(), input.id);
      bad = true;
      continue;
    }
    auto [where, fresh] = ids.emplace(input.id, input.relative);
    if (!fresh) {
      std::fprintf(stderr, "forgepack: %s and %s share the id 0x%08X\n", where->second.c_str(),
                   input.relative.c_str(), input.id);
      bad = true;
      continue;
    }
    inputs.push_back(std::move(input));
  }
  if (error) {
    std::fprintf(stderr, "forgepack: %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  if (bad) return 1;
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.relative < b.relative; });

  ArchiveWriter writer;
  if (!writer.Open(archive, options)) {
    std::fprintf(stderr, "forgepack: %s: cannot be written\n", archive);
    return 1;
  }
  std::vector<char> data;
  for (const Input& input : inputs) {
    std::ifstream in(input.path, std::ios::binary);
    data.assign(static_cast<size_t>(input.size), 0);
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) {
      std::fprintf(stderr, "forgepack: %s: read failed\n", input.relative.c_str());
      return 1;
    }
    uint32_t index = 0;
    if (!writer.AddEntry(input.id, data.data(), static_cast<uint32_t>(data.size()), &index)) {
      std::fprintf(stderr, "forgepack: %s: %s\n", archive, Archive::ErrorText(writer.GetError()));
      return 1;
    }
    std::printf("%10u  0x%08X  %10ju  %s\n", index, input.id, input.size, input.relative.c_str());
  }
  if (!texts.empty() || !values.empty()) {
    TaggedValueWriter list;
    for (const auto& [key, text] : texts) list.WriteText(key, text.c_str());
    for (const auto& [key, value] : values) list.WriteValue(key, value);
    if (list.HasFailed() || !writer.AddDescription(descriptionId, list.GetData(), list.GetSize())) {
      std::fprintf(stderr, "forgepack: the description cannot be written\n");
      return 1;
    }
  }
  if (!writer.Finish()) {
    std::fprintf(stderr, "forgepack: %s: %s\n", archive, Archive::ErrorText(writer.GetError()));
    return 1;
  }
  std::printf("%s: %zu entries\n", archive, inputs.size());
  return 0;
}

int Run(int argc, char** argv) {
  ArchiveWriter::Options options;
  std::vector<std::pair<uint32_t, std::string>> texts;
  std::vector<std::pair<uint32_t, uint32_t>> values;
  uint32_t descriptionId = kDefaultDescriptionId;
  std::vector<const char*> positional;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto keyed = [&](const char* text, uint32_t* key, std::string* rest) {
      const char* eq = text ? std::strchr(text, '=') : nullptr;
      if (!eq) return false;
      *rest = eq + 1;
      return ParseU32(std::string(text, eq).c_str(), key) && *key != 0;
    };
    if (arg == "--list") {
      list = true;
    } else if (arg == "--version") {
      if (!ParseU32(next(), &options.version)) return Usage(), 2;
    } else if (arg == "--per-table") {
      if (!ParseU32(next(), &options.entriesPerTable) || options.entriesPerTable == 0) return Usage(), 2;
    } else if (arg == "--description-id") {
      if (!ParseU32(next(), &descriptionId) || descriptionId == 0) return Usage(), 2;
    } else if (arg == "--text") {
      uint32_t key = 0;
      std::string rest;
      if (!keyed(next(), &key, &rest)) return Usage(), 2;
      texts.emplace_back(key, rest);
    } else if (arg == "--value") {
      uint32_t key = 0, value = 0;
      std::string rest;
      if (!keyed(next(), &key, &rest) || !ParseU32(rest.c_str(), &value)) return Usage(), 2;
      values.emplace_back(key, value);
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "forgepack: unknown option %s\n", arg.c_str());
      return Usage(), 2;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (list) {
    if (positional.size() != 1) return Usage(), 2;
    return List(OnDisk(positional[0]).c_str());
  }
  if (positional.size() != 2) return Usage(), 2;
  if (options.version < ArchiveWriter::kMinVersion || options.version > Archive::kCurrentVersion) {
    std::fprintf(stderr, "forgepack: version %u cannot be written (23 to 26)\n", options.version);
    return 2;
  }
  return Pack(positional[0], OnDisk(positional[1]).c_str(), options, texts, values, descriptionId);
}

}  // namespace

int main(int argc, char** argv) {
  Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOff;
  Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
  // A tool leaves no files behind but the ones it was asked for: no memory-log file either.
  Tolm::g_Settings.memoryLogNameTemplate[0] = '\0';
  Tolm::StartUp();
  int result = Run(argc, argv);
  Tolm::Shutdown();
  return result;
}
