#include "engine/data/config/EngineConfig.h"

#include <cstring>

#include "engine/data/config/IniFile.h"
#include "runtime/tolm/logging/Debug.h"

namespace {
EngineConfig* g_engineConfigInstance = nullptr;
char g_fileName[255] = {};
}  // namespace

void EngineConfig::SetFileName(const char* name) {
  const size_t length = name ? std::strlen(name) : 0;
  const size_t kept = length < sizeof g_fileName - 1 ? length : sizeof g_fileName - 1;
  if (kept) std::memcpy(g_fileName, name, kept);
  g_fileName[kept] = '\0';
}

const char* EngineConfig::GetFileName() { return g_fileName; }

EngineConfig::EngineConfig(const std::string& fileName) {
  g_engineConfigInstance = this;
  if (fileName.empty()) return;
  IniFile file(fileName);
  if (!file.Parse()) {
    // The run goes on with defaults; say where the file went wrong.
    m_problem = file.GetLastError();
    if (file.GetLastResult().status != IniStatus::OpenFailed)
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Configuration: %s\n", m_problem.c_str());
    return;
  }
  struct Key {
    std::optional<std::string>* field;
    const char* section;
    const char* key;
    const char* fallback;
  };
  const Key keys[] = {
      {&m_gameName, "GAMEINFO", "Name", ""},
      {&m_animationPath, "GAMEINFO", "AnimationPath", ""},
      {&m_onlineUserName, "ONLINE", "username", "Player"},
      {&m_onlinePassword, "ONLINE", "password", ""},
      {&m_defaultArchive, "BIGFILE", "Default", ""},
      {&m_keyServerName, "KEYMANAGER", "SERVERNAME", ""},
      {&m_keyRoot, "KEYMANAGER", "KEYROOT", ""},
      {&m_audioDataPath, "SOUND", "BAOPATH", "BinaryOutput\\"},
  };
  for (const Key& k : keys) *k.field = file.GetValue(k.section, k.key, k.fallback);
}

EngineConfig::~EngineConfig() {
  if (g_engineConfigInstance == this) g_engineConfigInstance = nullptr;
}

EngineConfig* EngineConfig::GetInstance() { return g_engineConfigInstance; }

std::string EngineConfig::Describe() const {
  auto line = [](const char* name, const std::optional<std::string>& field) {
    return std::string(name) + ": " + (field ? "\"" + *field + "\"" : std::string("(none)")) + "\n";
  };
  std::string text;
  text += line("game name", m_gameName);
  text += line("animation path", m_animationPath);
  text += line("online user name", m_onlineUserName);
  // Never the password itself: logs are shared and kept.
  text += std::string("online password: ") + (!m_onlinePassword ? "(none)" : m_onlinePassword->empty() ? "(empty)" : "(set)") + "\n";
  text += line("default archive", m_defaultArchive);
  text += line("key server", m_keyServerName);
  text += line("key root", m_keyRoot);
  text += line("audio data path", m_audioDataPath);
  return text;
}
