#include "runtime/tolm/logging/Symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/tolm/logging/CallStack.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {
namespace {

// Frames and symbol length ResolveFrames looks at when it captures for itself.
constexpr uint32_t kWarmFrames = 12;
constexpr size_t kWarmNameSize = 64 + 1;

// Copies at most size - 1 characters and terminates; nothing happens when size is 0.
void CopyCut(char* out, size_t size, const char* text, size_t length) {
  if (!out || size == 0) return;
  if (length >= size) length = size - 1;
  if (length) std::memcpy(out, text, length);
  out[length] = '\0';
}
void CopyCut(char* out, size_t size, const char* text) { CopyCut(out, size, text, text ? std::strlen(text) : 0); }

const char* FilePart(const char* path) {
  const char* part = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') part = p + 1;
  return part;
}

// Keeps the caller's last error across a pass whose failures show as empty texts.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : m_saved(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(m_saved); }

 private:
  uint32_t m_saved;
};

struct SymbolPathConfig {
  CriticalSection lock{kDefaultSpinCount};
  char symbolPath[kSymbolPathConfigLimit + 1] = {};
  char alternatePath[kSymbolPathConfigLimit + 1] = {};
};

SymbolPathConfig& Config() {
  static SymbolPathConfig config;
  return config;
}

// Finds the loaded module that matches an image name and base.
class ModuleMatcher final : public ModuleListener {
 public:
  ModuleMatcher(const char* imageName, uint64_t base) : m_name(imageName), m_base(base) {
    m_fullPath = m_name && std::strchr(m_name, '/');
  }
  void OnModule(const char* name, uint64_t base, uint64_t) override {
    if (m_base != 0 && base != m_base) return;
    if (m_name && m_name[0]) {
      const char* mine = m_fullPath ? name : FilePart(name);
      if (std::strcmp(mine, m_name) != 0) return;
    }
    m_found = true;
  }
  bool Found() const { return m_found; }

 private:
  const char* m_name;
  uint64_t m_base;
  bool m_fullPath = false;
  bool m_found = false;
};

bool StartsWithNoCase(const char* text, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Looks for `name` in one folder given as a counted text.
bool ProbeFolder(const char* folder, size_t length, const char* name, uint64_t searchSize, char* outPath,
                 size_t outSize) {
  if (length == 0) return false;
  for (size_t i = 0; i + 2 < length; ++i)
    if (folder[i] == ':' && folder[i + 1] == '/' && folder[i + 2] == '/') return false;  // a server, not a folder
  char full[PATH_MAX];
  const size_t nameLength = std::strlen(name);
  const bool slash = folder[length - 1] == '/';
  const size_t total = length + (slash ? 0 : 1) + nameLength;
  if (total >= sizeof(full)) return false;
  std::memcpy(full, folder, length);
  size_t at = length;
  if (!slash) full[at++] = '/';
  std::memcpy(full + at, name, nameLength + 1);

  struct stat info;
  if (stat(full, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (searchSize != 0 && static_cast<uint64_t>(info.st_size) != searchSize) return false;
  if (total >= outSize) return false;
  std::memcpy(outPath, full, total + 1);
  return true;
}

}  // namespace

bool DemangleName(const char* name, char* out, size_t size) {
  if (!out || size == 0) return false;
  if (!name) {
    out[0] = '\0';
    return false;
  }
  // The demangler also reads type codes ("i" is "int"), so only symbol names go through it.
  if (name[0] == '_' && name[1] == 'Z') {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
      CopyCut(out, size, readable);
      std::free(readable);  // the demangler's own malloc block
      return true;
    }
    std::free(readable);
  }
  CopyCut(out, size, name);
  return false;
}

bool SetSymbolPathConfiguration(const char* symbolPath, const char* alternatePath) {
  const size_t a = symbolPath ? std::strlen(symbolPath) : 0;
  const size_t b = alternatePath ? std::strlen(alternatePath) : 0;
  if (a > kSymbolPathConfigLimit || b > kSymbolPathConfigLimit) {
    SetLastError(BadParameter);
    return false;
  }
  SymbolPathConfig& config = Config();
  ScopedLock guard(&config.lock);
  CopyCut(config.symbolPath, sizeof(config.symbolPath), symbolPath, a);
  CopyCut(config.alternatePath, sizeof(config.alternatePath), alternatePath, b);
  return true;
}

void SymbolSource::ResolveStack(const CallStack& stack, StackListener& listener) {
  LastErrorKeeper keep;
  const uint32_t count = stack.count < kCallStackCapacity ? stack.count : kCallStackCapacity;
  char module[kResolvedTextSize];
  char symbol[kResolvedTextSize];
  char file[kResolvedTextSize];
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t address = stack.frames[i];
    if (address == 0) break;
    uint64_t displacement = 0;
    uint64_t start = 0;
    uint32_t line = 0;
    GetModuleFileName(address, module, sizeof(module));
    GetSymbol(address, symbol, sizeof(symbol), &displacement, &start);
    GetLine(address, &line, file, sizeof(file));
    listener.OnModuleName(address, module);
    listener.OnSymbol(address, symbol, displacement);
    listener.OnLine(address, file, line);
  }
}

SymbolEngine::SymbolEngine(Allocator* heap)
    : m_heap(heap ? heap : GetMainHeap()),
      m_process(static_cast<uint32_t>(getpid())),
      m_searchPath(m_heap),
      m_lock(kDefaultSpinCount) {}

SymbolEngine::~SymbolEngine() {
  if (m_lines) dwfl_end(m_lines);
  m_searchPath.Release();
  m_lock.Destroy();
}

void SymbolEngine::ResolveFrames(const CallStack* stack) {
  LastErrorKeeper keep;
  CallStack captured;
  if (!stack) {
    captured.max = kWarmFrames;
    CaptureStack(captured);
    stack = &captured;
  }
  const uint32_t count = stack->count < kCallStackCapacity ? stack->count : kCallStackCapacity;
  char module[kResolvedTextSize];
  char name[kWarmNameSize];
  char file[kResolvedTextSize];
  for (uint32_t i = 0; i < count && stack->frames[i] != 0; ++i) {
    uint64_t displacement = 0;
    uint64_t start = 0;
    uint32_t line = 0;
    GetModuleFileName(stack->frames[i], module, sizeof(module));
    GetSymbol(stack->frames[i], name, sizeof(name), &displacement, &start);
    GetLine(stack->frames[i], &line, file, sizeof(file));
  }
}

uint32_t SymbolEngine::FindFileInPath(const char* fileName, uint64_t searchSize, char* outPath, size_t outSize) {
  if (outPath && outSize) outPath[0] = '\0';
  const char* name = fileName ? FilePart(fileName) : "";
  if (name[0] == '\0' || !outPath || outSize == 0) {
    SetLastError(LowLevelError);
    return LowLevelError;
  }
  ScopedLock guard(&m_lock);
  const char* path = m_searchPath.GetChars();
  const size_t length = m_searchPath.GetLength();
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && path[end] != ';') ++end;
    const char* entry = path + at;
    const size_t entryLength = end - at;
    if (StartsWithNoCase(entry, entryLength, "srv*")) {
      // A symbol-store entry: every '*'-separated part after the prefix that is a folder.
      size_t part = 4;
      while (part <= entryLength) {
        size_t stop = part;
        while (stop < entryLength && entry[stop] != '*') ++stop;
        if (ProbeFolder(entry + part, stop - part, name, searchSize, outPath, outSize)) return Ok;
        part = stop + 1;
      }
    } else if (ProbeFolder(entry, entryLength, name, searchSize, outPath, outSize)) {
      return Ok;
    }
    at = end + 1;
  }
  SetLastError(LowLevelError);
  return LowLevelError;
}

uint32_t SymbolEngine::LoadModule(const char* imageName, uint64_t base, uint64_t) {
  // Symbols come from the loader's own tables, so a module is ready once it is loaded.
  if ((imageName && imageName[0]) || base != 0) {
    ModuleMatcher matcher(imageName, base);
    EnumerateLoadedModules(matcher);
    if (matcher.Found()) return Ok;
  }
  SetLastError(NotFound);
  return NotFound;
}

bool SymbolEngine::EnumerateModules(ModuleListener& listener) {
  EnumerateLoadedModules(listener);
  return true;
}

bool SymbolEngine::UnloadModule(uint64_t base) {
  if (base == kAllModules) return true;  // nothing is held per module
  ModuleMatcher matcher(nullptr, base);
  if (base != 0) EnumerateLoadedModules(matcher);
  if (matcher.Found()) return true;
  SetLastError(NotFound);
  return false;
}

bool SymbolEngine::GetModuleFileName(uint64_t address, char* out, size_t size) {
  if (out && size) out[0] = '\0';
  Dl_info info{};
  link_map* map = nullptr;
  if (address == 0 || !dladdr1(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info,
                               reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) {
    SetLastError(NotFound);
    return false;
  }
  if (map && map->l_name && map->l_name[0] == '\0') {
    // The program itself: the loader names it by argv[0], which may be anything.
    char program[PATH_MAX];
    GetExecutablePath(program, sizeof(program));
    CopyCut(out, size, FilePart(program));
  } else {
    CopyCut(out, size, FilePart(info.dli_fname ? info.dli_fname : ""));
  }
  return true;
}

bool SymbolEngine::GetSymbol(uint64_t address, char* name, size_t size, uint64_t* displacement,
                             uint64_t* symbolStart) {
  if (name && size) name[0] = '\0';
  if (displacement) *displacement = 0;
  if (symbolStart) *symbolStart = 0;
  Dl_info info{};
  if (address == 0 || !dladdr(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info) ||
      !info.dli_sname || !info.dli_saddr) {
    SetLastError(NotFound);
    return false;
  }
  const uint64_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  DemangleName(info.dli_sname, name, size);
  if (displacement) *displacement = address - start;
  if (symbolStart) *symbolStart = start;
  return true;
}

namespace {

// Reports every module mapped in the process to the session; false when /proc cannot be read.
bool ReportProcessModules(Dwfl* session) {
  dwfl_report_begin(session);
  const bool ok = dwfl_linux_proc_report(session, getpid()) == 0;
  return dwfl_report_end(session, nullptr, nullptr) == 0 && ok;
}

}  // namespace

bool SymbolEngine::GetLine(uint64_t address, uint32_t* line, char* fileName, size_t size) {
  if (line) *line = 0;
  if (fileName && size) fileName[0] = '\0';
  ScopedLock guard(&m_lock);
  if (address != 0 && !m_lines) {
    static const Dwfl_Callbacks kCallbacks = {
        dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};
    m_lines = dwfl_begin(&kCallbacks);
    if (m_lines && !ReportProcessModules(m_lines)) {
      dwfl_end(m_lines);
      m_lines = nullptr;
    }
  }
  Dwfl_Module* module = m_lines && address ? dwfl_addrmodule(m_lines, address) : nullptr;
  if (!module && m_lines && address) {
    // A library loaded after the session was made: report the modules again, once per miss that
    // the loader knows.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info) && ReportProcessModules(m_lines))
      module = dwfl_addrmodule(m_lines, address);
  }
  Dwfl_Line* found = module ? dwfl_module_getsrc(module, address) : nullptr;
  int number = 0;
  const char* source = found ? dwfl_lineinfo(found, nullptr, &number, nullptr, nullptr, nullptr) : nullptr;
  if (!source || number <= 0) {
    SetLastError(NotFound);  // no debug information for that address
    return false;
  }
  if (line) *line = static_cast<uint32_t>(number);
  CopyCut(fileName, size, source);
  return true;
}

bool SymbolEngine::SetSearchPath(const char* text) {
  ScopedLock guard(&m_lock);
  m_searchPath.Release();
  return AppendLocked(text);
}

bool SymbolEngine::AppendSearchPath(const char* text) {
  ScopedLock guard(&m_lock);
  return AppendLocked(text);
}

bool SymbolEngine::AppendLocked(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length == 0) return true;
  if (length > UINT32_MAX - 1) {
    SetLastError(Overflow);
    return false;
  }
  const String before(m_searchPath);  // shares the buffer: a failed append restores it
  if (!m_searchPath.Append(text, static_cast<uint32_t>(length)) ||
      (text[length - 1] != ';' && !m_searchPath.Append(";", 1))) {
    m_searchPath = before;
    return false;
  }
  return true;
}

size_t SymbolEngine::GetSearchPath(char* out, size_t size) {
  ScopedLock guard(&m_lock);
  const size_t length = m_searchPath.GetLength();
  CopyCut(out, size, m_searchPath.GetChars(), length);
  return length;
}

bool SymbolEngine::BuildDefaultSearchPath() {
  String text(m_heap);
  bool ok = true;
  char program[PATH_MAX];
  const size_t length = GetExecutablePath(program, sizeof(program));
  if (length > 0) {
    const char* slash = std::strrchr(program, '/');
    if (slash) {
      const size_t folder = slash == program ? 1 : static_cast<size_t>(slash - program);
      ok = text.Append("srv*", 4) && text.Append(program, static_cast<uint32_t>(folder)) && text.Append(";", 1);
    }
  }
  {
    SymbolPathConfig& config = Config();
    ScopedLock guard(&config.lock);
    for (const char* entry : {config.symbolPath, config.alternatePath}) {
      const size_t n = std::strlen(entry);
      if (ok && n) ok = text.Append(entry, static_cast<uint32_t>(n)) && text.Append(";", 1);
    }
  }
  if (!ok) return false;
  return SetSearchPath(text.IsEmpty() ? "" : text.CStr());
}

}  // namespace Tolm
