#pragma once
// Turning code addresses into module names, function names and source lines, and the symbol
// search path used to find symbol files.
//
// Names come from the dynamic loader's tables: a function is named when its module exports it to
// the dynamic symbol table (an executable must be linked with -rdynamic for its own functions).
// Source lines come from the modules' DWARF debug information (elfutils). Look-ups write only into
// the caller's buffers and never allocate through the memory interface.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/text/String.h"
#include "runtime/tolm/threads/Sync.h"

struct Dwfl;

namespace Tolm {

class Allocator;
class ModuleListener;
struct CallStack;

// Size of the texts ResolveStack hands to its listener, the terminator included.
constexpr uint32_t kResolvedTextSize = 128;
// Longest configured symbol path.
constexpr size_t kSymbolPathConfigLimit = 1024;
// UnloadModule's base that stands for every module.
constexpr uint64_t kAllModules = ~uint64_t(0);

// Readable form of a C++ symbol name ("_Z..."), cut to size; true when it was demangled. Any other
// name (C names, non-symbol texts) is copied unchanged and gives false.
bool DemangleName(const char* name, char* out, size_t size);

// The symbol path and alternate symbol path the default search path ends with. The process
// environment is never read for them: the host sets them here. Null or empty clears one. A text
// longer than kSymbolPathConfigLimit is refused (false, last error BadParameter) and changes
// nothing.
bool SetSymbolPathConfiguration(const char* symbolPath, const char* alternatePath);

class StackListener {
 public:
  virtual ~StackListener() = default;
  virtual void OnModuleName(uint64_t address, const char* moduleName) = 0;
  virtual void OnSymbol(uint64_t address, const char* name, uint64_t displacement) = 0;
  virtual void OnLine(uint64_t address, const char* fileName, uint32_t line) = 0;
};

// What a symbol reader offers. Texts are terminated and cut to the buffer size; a failed look-up
// gives empty texts and zeros.
class SymbolSource {
 public:
  SymbolSource() = default;
  virtual ~SymbolSource() = default;
  SymbolSource(const SymbolSource&) = delete;
  SymbolSource& operator=(const SymbolSource&) = delete;

  // Looks up every frame of the stack (a fresh capture of at most 12 frames when null) so that
  // later look-ups find what they need ready.
  virtual void ResolveFrames(const CallStack* stack) = 0;
  virtual void ReservedHookA() = 0;
  virtual void ReservedHookB() = 0;
  // The first file of that name (its directories dropped) in the search path's folders; with a
  // searchSize other than 0 the file must have that many bytes. Ok, or LowLevelError.
  virtual uint32_t FindFileInPath(const char* fileName, uint64_t searchSize, char* outPath, size_t outSize) = 0;
  // Ok when the image (a file name, or a full path when it holds a '/') is loaded in the process,
  // at that base unless the base is 0; NotFound otherwise.
  virtual uint32_t LoadModule(const char* imageName, uint64_t base, uint64_t size) = 0;
  virtual bool EnumerateModules(ModuleListener& listener) = 0;
  // kAllModules unloads every module.
  virtual bool UnloadModule(uint64_t base) = 0;
  // The file name (no folders) of the module holding the address.
  virtual bool GetModuleFileName(uint64_t address, char* out, size_t size) = 0;
  virtual bool GetSymbol(uint64_t address, char* name, size_t size, uint64_t* displacement,
                         uint64_t* symbolStart) = 0;
  virtual bool GetLine(uint64_t address, uint32_t* line, char* fileName, size_t size) = 0;
  virtual bool SetSearchPath(const char* text) = 0;

  // For every frame of the stack: its module name, symbol and line, each looked up into a buffer
  // of kResolvedTextSize characters and handed to the listener in that order.
  void ResolveStack(const CallStack& stack, StackListener& listener);
};

// The symbol engine of the process. Any thread may use it; the search path is kept under a lock.
class SymbolEngine final : public SymbolSource {
 public:
  explicit SymbolEngine(Allocator* heap = nullptr);  // null: the main heap
  ~SymbolEngine() override;

  void ResolveFrames(const CallStack* stack) override;
  void ReservedHookA() override {}
  void ReservedHookB() override {}
  uint32_t FindFileInPath(const char* fileName, uint64_t searchSize, char* outPath, size_t outSize) override;
  uint32_t LoadModule(const char* imageName, uint64_t base, uint64_t size) override;
  bool EnumerateModules(ModuleListener& listener) override;
  bool UnloadModule(uint64_t base) override;
  bool GetModuleFileName(uint64_t address, char* out, size_t size) override;
  bool GetSymbol(uint64_t address, char* name, size_t size, uint64_t* displacement, uint64_t* symbolStart) override;
  // The source file (as the debug information names it, cut to size) and line of the address. An
  // address without debug information gives 0, an empty name and last error NotFound. The first
  // call reads the process's module list; a module loaded later is picked up on its first miss.
  bool GetLine(uint64_t address, uint32_t* line, char* fileName, size_t size) override;
  // Clears the path, then appends the text.
  bool SetSearchPath(const char* text) override;

  // "srv*" and the executable's folder, then the configured symbol path and alternate symbol
  // path, each entry followed by ';'; applied with SetSearchPath. The current folder is never
  // part of it.
  bool BuildDefaultSearchPath();
  // Appends the text and a ';' unless it ends with one; an empty text changes nothing.
  bool AppendSearchPath(const char* text);
  // The search path into out (cut to size); its full length.
  size_t GetSearchPath(char* out, size_t size);

  Allocator* GetHeap() const { return m_heap; }
  uint32_t GetProcess() const { return m_process; }

 private:
  bool AppendLocked(const char* text);

  Allocator* m_heap;
  uint32_t m_process;
  String m_searchPath;
  CriticalSection m_lock;
  Dwfl* m_lines = nullptr;  // debug-information session, made on the first GetLine; under m_lock
};

}  // namespace Tolm
