#pragma once
// Start-up switches: "name[:value,value...]" arguments, separated by spaces or '/', matched by a
// case-insensitive name key. Each parsed argument gets its own record handed to the handler and
// dropped afterwards; the registered records never change.
//
// Mapping of older names: Register = AddOption, ParseNext = ParseArgument, CommandLineSwitch =
// CommandLineOption.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CommandLineOption;
// A plain function or a member function bound to its object (a capturing lambda).
using CommandLineHandler = std::function<void(CommandLineOption&)>;

class CommandLineOption {
 public:
  CommandLineOption(std::string name, CommandLineHandler handler)
      : m_name(std::move(name)), m_handler(std::move(handler)) {}
  virtual ~CommandLineOption() = default;

  // Same name and handler, no values.
  virtual std::unique_ptr<CommandLineOption> Clone() const;
  virtual void Invoke();

  void AddValue(const char* value) { m_values.emplace_back(value ? value : ""); }
  // Case-insensitive; false when there are no values.
  bool HasValue(const char* text) const;
  bool NameEquals(const char* text) const;

  const std::string& GetName() const { return m_name; }
  const std::vector<std::string>& GetValues() const { return m_values; }

 private:
  std::string m_name;
  std::vector<std::string> m_values;
  CommandLineHandler m_handler;
};

using CommandLineOptions = std::map<uint32_t, std::unique_ptr<CommandLineOption>>;

namespace CommandLineParser {

constexpr size_t kMaxTextLength = 255;  // of a name and of a value; longer ones are cut

// CRC-32 of the ASCII-lowered name; 0 for the empty name.
uint32_t MakeKey(const char* name);

// The first registration of a key stays. Returns the registry.
CommandLineOptions& AddOption(const char* name, CommandLineOptions& options, CommandLineHandler handler);
bool HasOption(const CommandLineOptions& options, const char* name);
void RemoveOption(CommandLineOptions& options, const char* name);
// A copy of the registered record (no values), or null.
std::unique_ptr<CommandLineOption> GetOption(const CommandLineOptions& options, const char* name);

// Parses one argument at the cursor, runs its handler and advances the cursor. Always advances
// unless the cursor is at the terminator.
void ParseArgument(const CommandLineOptions& options, const char*& cursor);
void Parse(const CommandLineOptions& options, const char* text);
void Clear(CommandLineOptions& options);

// The text an unknown argument yields (shown nowhere: an unknown argument has no effect).
std::string UnknownArgumentText(const std::string& name);

}  // namespace CommandLineParser
