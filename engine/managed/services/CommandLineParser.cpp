#include "engine/managed/services/CommandLineParser.h"

#include "engine/reflection/StringId.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsLowered(const std::string& a, const char* b) {
  if (!b) return false;
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return i == a.size() && b[i] == '\0';
}

bool IsPrintable(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == 0x91 || c == 0x92 || c >= 0xA0; }
bool IsWhiteSpace(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

void SkipSpaces(const char*& cursor) {
  while (*cursor == ' ') ++cursor;
}

void ParseValues(const char*& cursor, CommandLineOption& option) {
  SkipSpaces(cursor);
  if (*cursor != ':') return;
  ++cursor;
  SkipSpaces(cursor);
  std::string value;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*cursor);
    if (c == '\0' || !IsPrintable(c) || IsWhiteSpace(c) || c == '/') break;
    ++cursor;
    if (c == ',') {
      option.AddValue(value.c_str());
      value.clear();
      SkipSpaces(cursor);
      continue;
    }
    if (value.size() < CommandLineParser::kMaxTextLength) value.push_back(static_cast<char>(c));
  }
  option.AddValue(value.c_str());
  SkipSpaces(cursor);
}

}  // namespace

std::unique_ptr<CommandLineOption> CommandLineOption::Clone() const {
  return std::make_unique<CommandLineOption>(m_name, m_handler);
}

void CommandLineOption::Invoke() {
  if (m_handler) m_handler(*this);
}

bool CommandLineOption::HasValue(const char* text) const {
  for (const std::string& value : m_values)
    if (EqualsLowered(value, text)) return true;
  return false;
}

bool CommandLineOption::NameEquals(const char* text) const { return EqualsLowered(m_name, text); }

namespace CommandLineParser {

uint32_t MakeKey(const char* name) {
  if (!name) return 0;
  std::string lowered(name);
  for (char& c : lowered) c = Lower(c);
  return Crc32::Compute(lowered.data(), lowered.size());
}

CommandLineOptions& AddOption(const char* name, CommandLineOptions& options, CommandLineHandler handler) {
  const uint32_t key = MakeKey(name);
  if (options.find(key) == options.end())
    options.emplace(key, std::make_unique<CommandLineOption>(name ? name : "", std::move(handler)));
  return options;
}

bool HasOption(const CommandLineOptions& options, const char* name) { return options.count(MakeKey(name)) != 0; }

void RemoveOption(CommandLineOptions& options, const char* name) { options.erase(MakeKey(name)); }

std::unique_ptr<CommandLineOption> GetOption(const CommandLineOptions& options, const char* name) {
  const auto it = options.find(MakeKey(name));
  return it == options.end() ? nullptr : it->second->Clone();
}

void ParseArgument(const CommandLineOptions& options, const char*& cursor) {
  while (*cursor == ' ' || *cursor == '/') ++cursor;
  if (*cursor == '\0') return;
  SkipSpaces(cursor);
  std::string name;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*cursor);
    if (c == '\0' || !IsPrintable(c) || IsWhiteSpace(c) || c == ':') break;
    ++cursor;
    if (name.size() < kMaxTextLength) name.push_back(static_cast<char>(c));
  }
  if (name.empty() && *cursor != ':') {
    // A character that can neither start a name nor separate arguments (a tab, a line break, a
    // control byte): step over it as a separator, or the parse would never move on.
    ++cursor;
    return;
  }
  const auto it = options.find(MakeKey(name.c_str()));
  std::unique_ptr<CommandLineOption> option =
      it != options.end() ? it->second->Clone()
                          : std::make_unique<CommandLineOption>(name, [](CommandLineOption& unknown) {
                              (void)UnknownArgumentText(unknown.GetName());
                            });
  ParseValues(cursor, *option);
  option->Invoke();
}

void Parse(const CommandLineOptions& options, const char* text) {
  if (!text) return;
  const char* cursor = text;
  while (*cursor != '\0') ParseArgument(options, cursor);
}

void Clear(CommandLineOptions& options) { CommandLineOptions().swap(options); }

std::string UnknownArgumentText(const std::string& name) {
  return "Command line argument <" + name + "> is not recognized by the command line option parser.";
}

}  // namespace CommandLineParser
