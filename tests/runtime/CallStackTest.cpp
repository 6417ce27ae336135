#include "runtime/tolm/logging/CallStack.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/logging/Symbols.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace CallStackTestFile {

// A known chain of calls. The functions have external linkage and stay out of line, so that each
// keeps a frame of its own and the loader can name them when the executable exports its symbols.
// Every level does work after its call so that no call becomes a jump.
namespace callstack_chain {

// Keeps the chain from being folded away; per thread, like the return addresses below.
thread_local volatile int g_sink = 0;
// Per thread: the look-up test runs the chain on several threads at once.
thread_local uintptr_t g_returnIntoLevel2 = 0;
thread_local uintptr_t g_returnIntoLevel1 = 0;

enum ContextMode { kNoContext, kContextAtCaller, kContextForeign };
constexpr uint64_t kForeignPc = 0x1234;

constexpr uint32_t kLevelsFirstLine = __LINE__;
__attribute__((noinline)) int Level3(Tolm::CallStack& stack, int mode) {
  g_returnIntoLevel2 = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  Tolm::RegisterContext context;
  context.programCounter = mode == kContextForeign ? kForeignPc : g_returnIntoLevel2;
  Tolm::CaptureStack(stack, mode == kNoContext ? nullptr : &context);
  return g_sink + 1;
}

__attribute__((noinline)) int Level2(Tolm::CallStack& stack, int mode) {
  g_returnIntoLevel1 = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const int r = Level3(stack, mode);
  g_sink = r;
  return r + 1;
}

__attribute__((noinline)) int Level1(Tolm::CallStack& stack, int mode) {
  const int r = Level2(stack, mode);
  g_sink = r;
  return r + 1;
}
constexpr uint32_t kLevelsLastLine = __LINE__;

__attribute__((noinline)) int Recurse(Tolm::CallStack& stack, int depth) {
  const int r = depth == 0 ? Level1(stack, kNoContext) : Recurse(stack, depth - 1);
  g_sink = r;
  return r + 1;
}

Tolm::CallStack g_signalStack;
Tolm::RegisterContext g_signalContext;
std::atomic<bool> g_signalContextRead{false};

void OnSignal(int, siginfo_t*, void* ucontext) {
  g_signalContextRead = Tolm::GetSignalContext(ucontext, &g_signalContext);
  Tolm::CaptureStack(g_signalStack, &g_signalContext);
}

__attribute__((noinline)) int RaiseHere() {
  raise(SIGUSR2);
  g_sink = g_sink + 1;
  return g_sink;
}

}  // namespace callstack_chain

using namespace callstack_chain;

constexpr uint64_t kSentinel = 0xAAAAAAAAAAAAAAAAull;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
template <typename F>
uintptr_t FunctionAddress(F* f) {
  return reinterpret_cast<uintptr_t>(f);
}

// True when the return address lies in the body of the function starting at `start`.
bool InFunction(uint64_t address, uintptr_t start) { return address > start && address < start + 4096; }

void Fill(Tolm::CallStack& stack, uint32_t max, uint32_t skip) {
  stack.count = 0xDEAD;
  stack.max = max;
  stack.skip = skip;
  for (uint64_t& f : stack.frames) f = kSentinel;
}

std::string FilePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  Tolm::GetExecutablePath(path, sizeof(path));
  return path;
}

uint64_t LibraryFunction(const char* name) {
  void* f = dlsym(RTLD_DEFAULT, name);
  EXPECT_NE(f, nullptr) << name;
  return Address(f);
}

struct Module {
  std::string name;
  uint64_t base;
  uint64_t size;
  bool Contains(uint64_t a) const { return a >= base && a < base + size; }
};

class ModuleList final : public Tolm::ModuleListener {
 public:
  void OnModule(const char* name, uint64_t base, uint64_t size) override { modules.push_back({name, base, size}); }
  const Module* Holding(uint64_t address) const {
    for (const Module& m : modules)
      if (m.Contains(address)) return &m;
    return nullptr;
  }
  std::vector<Module> modules;
};

// ---------------------------------------------------------------------------------------------
// Capture

TEST(CallStackCapture, KnownChainWithSkipAndLimits) {
  struct Case {
    const char* what;
    uint32_t max;
    uint32_t skip;
    uint32_t expectCount;  // 0xFFFFFFFF: whatever lies above the chain, at least 1
    int firstLevel;        // 3 = the capture point in Level3, 2 = the return into Level2, 1 into Level1
    bool terminator;
  };
  const Case cases[] = {
      {"room for exactly three", 3, 0, 3, 3, false},
      {"skip one, room for two", 2, 1, 2, 2, false},
      {"skip two, plenty of room", 64, 2, 0xFFFFFFFFu, 1, true},
      {"skip deeper than the stack", 8, 100000, 0, 0, true},
      {"no room", 0, 0, 0, 0, false},
      {"room beyond the record", 1000, 0, 0xFFFFFFFFu, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tolm::CallStack stack;
    Fill(stack, c.max, c.skip);
    Level1(stack, kNoContext);
    if (c.expectCount == 0xFFFFFFFFu)
      EXPECT_GE(stack.count, 1u);
    else
      EXPECT_EQ(stack.count, c.expectCount);
    ASSERT_LE(stack.count, Tolm::kCallStackCapacity);
    const uint64_t expected[] = {0, g_returnIntoLevel1, g_returnIntoLevel2, 0};
    for (uint32_t i = 0; i < stack.count && c.firstLevel - int(i) >= 1; ++i) {
      const int level = c.firstLevel - int(i);
      if (level == 3)
        EXPECT_TRUE(InFunction(stack.frames[i], FunctionAddress(&Level3))) << std::hex << stack.frames[i];
      else
        EXPECT_EQ(stack.frames[i], expected[level]) << "frame " << i;
    }
    for (uint32_t i = 0; i < stack.count; ++i) EXPECT_NE(stack.frames[i], 0u);
    if (c.terminator)
      EXPECT_EQ(stack.frames[stack.count], 0u);
    else
      EXPECT_EQ(stack.frames[stack.count], kSentinel) << "nothing may be written past the room";
    EXPECT_EQ(stack.max, c.max);
  }
}

TEST(CallStackCapture, DeepStackFillsTheRecordAndNoMore) {
  Tolm::CallStack stack;
  Fill(stack, 1000, 0);
  Recurse(stack, 2 * Tolm::kCallStackCapacity);
  EXPECT_EQ(stack.count, Tolm::kCallStackCapacity);
  EXPECT_EQ(stack.frames[Tolm::kCallStackCapacity], 0u);
  EXPECT_TRUE(InFunction(stack.frames[0], FunctionAddress(&Level3)));

  // The walk's reach ends the capture before a skip this deep.
  Fill(stack, 4, Tolm::kCallStackWalkLimit + 10);
  Recurse(stack, Tolm::kCallStackWalkLimit + 20);
  EXPECT_EQ(stack.count, 0u);
  EXPECT_EQ(stack.frames[0], 0u);
}

TEST(CallStackCapture, KeepsErrno) {
  Tolm::CallStack stack;
  Fill(stack, 8, 0);
  errno = ERANGE;
  Level1(stack, kNoContext);
  EXPECT_EQ(errno, ERANGE);
}

TEST(CallStackCapture, FromAContext) {
  Tolm::CallStack stack;
  Fill(stack, 2, 0);
  Level1(stack, kContextAtCaller);  // the walk starts at the return into Level2
  ASSERT_EQ(stack.count, 2u);
  EXPECT_EQ(stack.frames[0], g_returnIntoLevel2);
  EXPECT_EQ(stack.frames[1], g_returnIntoLevel1);

  // A program counter that is not on this stack is all there is to store.
  Fill(stack, 8, 0);
  Level1(stack, kContextForeign);
  ASSERT_EQ(stack.count, 1u);
  EXPECT_EQ(stack.frames[0], kForeignPc);
  EXPECT_EQ(stack.frames[1], 0u);

  Fill(stack, 8, 1);
  Level1(stack, kContextForeign);
  EXPECT_EQ(stack.count, 0u);
  EXPECT_EQ(stack.frames[0], 0u);

  Tolm::RegisterContext copy;
  const Tolm::RegisterContext from{1, 2, 3};
  Tolm::CopyContext(&copy, &from);
  EXPECT_EQ(copy.programCounter, 1u);
  EXPECT_EQ(copy.framePointer, 2u);
  EXPECT_EQ(copy.stackPointer, 3u);
  Tolm::CopyContext(nullptr, &from);  // ignored
}

TEST(CallStackCapture, FromASignalHandlerStartsAtTheInterruptedCode) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  Fill(g_signalStack, 32, 0);
  RaiseHere();
  sigaction(SIGUSR2, &previous, nullptr);

  ASSERT_TRUE(g_signalContextRead.load());
  ASSERT_GE(g_signalStack.count, 2u);
  EXPECT_EQ(g_signalStack.frames[0], g_signalContext.programCounter) << "no frame of the handler";
  EXPECT_NE(g_signalContext.stackPointer, 0u);
  bool throughRaiseHere = false;
  for (uint32_t i = 1; i < g_signalStack.count; ++i)
    throughRaiseHere |= InFunction(g_signalStack.frames[i], FunctionAddress(&RaiseHere));
  EXPECT_TRUE(throughRaiseHere);

  Tolm::RegisterContext unused;
  EXPECT_FALSE(Tolm::GetSignalContext(nullptr, &unused));
}

TEST(CallStackCapture, MachineType) {
#if defined(__x86_64__)
  EXPECT_EQ(Tolm::GetMachineType(), 62u);
#endif
  EXPECT_NE(Tolm::GetMachineType(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Modules

TEST(CallStackModules, ListsTheProgramFirstAndLibc) {
  ModuleList list;
  const uint32_t count = Tolm::EnumerateLoadedModules(list);
  ASSERT_EQ(count, list.modules.size());
  ASSERT_GE(count, 2u);

  EXPECT_EQ(list.modules[0].name, ExecutablePath());
  EXPECT_TRUE(list.modules[0].Contains(FunctionAddress(&Level1)));

  const Module* libc = list.Holding(LibraryFunction("gnu_get_libc_version"));
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(FilePart(libc->name).rfind("libc.so", 0), 0u) << libc->name;
  EXPECT_EQ(libc->name[0], '/') << "libraries are named by their full path";

  for (size_t i = 0; i < list.modules.size(); ++i)
    for (size_t j = i + 1; j < list.modules.size(); ++j) {
      const Module& a = list.modules[i];
      const Module& b = list.modules[j];
      EXPECT_TRUE(a.base + a.size <= b.base || b.base + b.size <= a.base) << a.name << " overlaps " << b.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Symbols (the engine keeps its search path on the main heap, so the runtime is up)

class CallStackSymbols : public RuntimeFixture {
 protected:
  void TearDown() override {
    Tolm::SetSymbolPathConfiguration(nullptr, nullptr);
    RuntimeFixture::TearDown();
  }
  std::string SearchPath(Tolm::SymbolEngine& engine) {
    char text[4096];
    engine.GetSearchPath(text, sizeof(text));
    return text;
  }
};

TEST(CallStackDemangle, Names) {
  struct Case {
    const char* name;
    size_t size;
    const char* expected;
    bool demangled;
  };
  const Case cases[] = {
      {"_ZN3foo3barEi", 64, "foo::bar(int)", true},
      {"_ZSt9terminatev", 64, "std::terminate()", true},
      {"_ZN3foo3barEi", 6, "foo::", true},  // cut to the buffer
      {"main", 64, "main", false},
      {"i", 64, "i", false},  // a type code, not a symbol
      {"_Zgarbage", 64, "_Zgarbage", false},
      {"gnu_get_libc_version", 4, "gnu", false},
      {nullptr, 64, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    char out[64];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(Tolm::DemangleName(c.name, out, c.size), c.demangled);
    EXPECT_STREQ(out, c.expected);
  }
  char one = 'x';
  EXPECT_FALSE(Tolm::DemangleName("_ZN3foo3barEi", &one, 0));
  EXPECT_EQ(one, 'x');
}

TEST_F(CallStackSymbols, ModuleNamesAndSymbols) {
  Tolm::SymbolEngine engine;
  EXPECT_EQ(engine.GetHeap(), heap_);
  EXPECT_EQ(engine.GetProcess(), static_cast<uint32_t>(getpid()));

  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const uint64_t libcVersion = LibraryFunction("gnu_get_libc_version");
  const uint64_t terminate = LibraryFunction("_ZSt9terminatev");

  struct Case {
    const char* what;
    uint64_t address;
    size_t size;
    bool found;
    std::string module;
    const char* symbol;  // null: not checked here
    uint64_t displacement;
    uint64_t start;
  };
  const std::string program = FilePart(ExecutablePath());
  const Case cases[] = {
      {"a C function", libcVersion, 128, true, "libc.so.6", "gnu_get_libc_version", 0, libcVersion},
      {"inside it", libcVersion + 3, 128, true, "libc.so.6", "gnu_get_libc_version", 3, libcVersion},
      {"a C++ function", terminate, 128, true, "libstdc++.so.6", "std::terminate()", 0, terminate},
      {"cut to the buffer", terminate, 5, true, "libs", "std:", 0, terminate},
      {"the program", FunctionAddress(&Level1), 128, true, program, nullptr, 0, 0},
      {"in no module", Address(page) + 16, 128, false, "", "", 0, 0},
      {"address 0", 0, 128, false, "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char module[128];
    char symbol[128];
    std::memset(module, 'x', sizeof(module));
    std::memset(symbol, 'x', sizeof(symbol));
    uint64_t displacement = 99;
    uint64_t start = 99;
    Tolm::ClearLastError();
    EXPECT_EQ(engine.GetModuleFileName(c.address, module, c.size), c.found);
    EXPECT_EQ(module, c.module);
    if (!c.found) {
      EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
    }
    const bool named = engine.GetSymbol(c.address, symbol, c.size, &displacement, &start);
    if (c.symbol) {
      EXPECT_EQ(named, c.symbol[0] != '\0');
      EXPECT_STREQ(symbol, c.symbol);
      EXPECT_EQ(displacement, c.displacement);
      EXPECT_EQ(start, c.start);
    } else if (named) {  // the program's own functions are named only when it exports them
      EXPECT_NE(std::strstr(symbol, "Level1"), nullptr) << symbol;
      EXPECT_EQ(start, FunctionAddress(&Level1));
    } else {
      EXPECT_STREQ(symbol, "");
      EXPECT_EQ(displacement, 0u);
      EXPECT_EQ(start, 0u);
    }
    uint32_t line = 7;
    char file[16] = "x";
    const bool lined = engine.GetLine(c.address, &line, file, sizeof(file));
    if (!c.found) {  // no module, so no debug information
      EXPECT_FALSE(lined);
      EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
    }
    EXPECT_EQ(lined, line != 0);
    EXPECT_EQ(lined, file[0] != '\0');
  }
  munmap(page, 4096);
}

struct ResolvedFrame {
  uint64_t address;
  std::string module;
  std::string symbol;
  uint64_t displacement;
  std::string file;
  uint32_t line;
};

// Records the three calls per frame and checks they come in order.
class FrameRecorder final : public Tolm::StackListener {
 public:
  void OnModuleName(uint64_t address, const char* name) override {
    EXPECT_EQ(next_, 0);
    next_ = 1;
    frames.push_back({address, name, "", 0, "", 0});
  }
  void OnSymbol(uint64_t address, const char* name, uint64_t displacement) override {
    EXPECT_EQ(next_, 1);
    next_ = 2;
    EXPECT_EQ(frames.back().address, address);
    frames.back().symbol = name;
    frames.back().displacement = displacement;
  }
  void OnLine(uint64_t address, const char* file, uint32_t line) override {
    EXPECT_EQ(next_, 2);
    next_ = 0;
    EXPECT_EQ(frames.back().address, address);
    frames.back().file = file;
    frames.back().line = line;
  }
  std::vector<ResolvedFrame> frames;

 private:
  int next_ = 0;
};

TEST_F(CallStackSymbols, ResolveStackHandsEachFrameToTheListener) {
  Tolm::SymbolEngine engine;
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const uint64_t libcVersion = LibraryFunction("gnu_get_libc_version");

  Tolm::CallStack stack;
  Fill(stack, 8, 0);
  stack.count = 2;
  stack.frames[0] = libcVersion + 1;
  stack.frames[1] = Address(page);
  stack.frames[2] = 0;
  Tolm::SetLastError(Tolm::Corrupted);
  FrameRecorder recorder;
  engine.ResolveStack(stack, recorder);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Corrupted) << "failed look-ups leave the caller's last error";
  ASSERT_EQ(recorder.frames.size(), 2u);
  EXPECT_EQ(recorder.frames[0].module, "libc.so.6");
  EXPECT_EQ(recorder.frames[0].symbol, "gnu_get_libc_version");
  EXPECT_EQ(recorder.frames[0].displacement, 1u);
  EXPECT_EQ(recorder.frames[0].file.empty(), recorder.frames[0].line == 0u);
  EXPECT_EQ(recorder.frames[1].module, "");
  EXPECT_EQ(recorder.frames[1].file, "");
  EXPECT_EQ(recorder.frames[1].line, 0u);
  EXPECT_EQ(recorder.frames[1].symbol, "");

  // A count beyond the frames stored: the walk ends at the first 0, and at the record's end.
  stack.count = 3;
  stack.frames[1] = 0;
  FrameRecorder shortList;
  engine.ResolveStack(stack, shortList);
  EXPECT_EQ(shortList.frames.size(), 1u);
  for (uint64_t& f : stack.frames) f = libcVersion;
  stack.count = 100000;
  FrameRecorder clamped;
  engine.ResolveStack(stack, clamped);
  EXPECT_EQ(clamped.frames.size(), Tolm::kCallStackCapacity);

  // A captured chain: the innermost frames are the program's.
  Fill(stack, 3, 0);
  Level1(stack, kNoContext);
  FrameRecorder chain;
  engine.ResolveStack(stack, chain);
  ASSERT_EQ(chain.frames.size(), 3u);
  const char* levels[] = {"Level3", "Level2", "Level1"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chain.frames[i].module, FilePart(ExecutablePath()));
    if (!chain.frames[i].symbol.empty()) {
      EXPECT_NE(chain.frames[i].symbol.find(levels[i]), std::string::npos) << chain.frames[i].symbol;
    }
  }
  engine.ResolveFrames(&stack);
  engine.ResolveFrames(nullptr);
  munmap(page, 4096);
}

#ifndef NDEBUG
// A Debug build carries debug information: each frame of a captured chain names this file and a
// line inside its own function, the innermost frame first.
TEST_F(CallStackSymbols, DebugBuildFramesHaveSourceLines) {
  Tolm::SymbolEngine engine;
  Tolm::CallStack stack;
  Fill(stack, 3, 0);
  Level1(stack, kNoContext);
  FrameRecorder chain;
  engine.ResolveStack(stack, chain);
  ASSERT_EQ(chain.frames.size(), 3u);
  uint32_t previous = 0;
  for (const ResolvedFrame& frame : chain.frames) {
    SCOPED_TRACE(frame.symbol);
    EXPECT_EQ(FilePart(frame.file), "CallStackTest.cpp") << frame.file;
    EXPECT_GT(frame.line, kLevelsFirstLine);
    EXPECT_LT(frame.line, kLevelsLastLine);
    EXPECT_GT(frame.line, previous) << "Level3 is written before Level2, Level2 before Level1";
    previous = frame.line;
  }

  // A cut buffer keeps the start of the name; the line does not depend on it.
  uint32_t line = 0;
  char file[8];
  ASSERT_TRUE(engine.GetLine(stack.frames[0], &line, file, sizeof(file)));
  EXPECT_EQ(line, chain.frames[0].line);
  EXPECT_EQ(std::string(file), chain.frames[0].file.substr(0, 7));
}
#endif

TEST_F(CallStackSymbols, LoadAndUnloadModules) {
  Tolm::SymbolEngine engine;
  ModuleList list;
  ASSERT_TRUE(engine.EnumerateModules(list));
  const Module* libc = list.Holding(LibraryFunction("gnu_get_libc_version"));
  ASSERT_NE(libc, nullptr);
  const std::string program = ExecutablePath();

  struct Case {
    const char* what;
    const char* name;
    uint64_t base;
    uint32_t result;
  };
  const Case cases[] = {
      {"by file name", "libc.so.6", 0, Tolm::Ok},
      {"by full path", program.c_str(), 0, Tolm::Ok},
      {"by name and base", "libc.so.6", libc->base, Tolm::Ok},
      {"by base alone", "", list.modules[0].base, Tolm::Ok},
      {"at another base", "libc.so.6", libc->base + 4096, Tolm::NotFound},
      {"not loaded", "nosuch.so", 0, Tolm::NotFound},
      {"a file name is not a path", "/nowhere/libc.so.6", 0, Tolm::NotFound},
      {"nothing named", nullptr, 0, Tolm::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tolm::ClearLastError();
    EXPECT_EQ(engine.LoadModule(c.name, c.base, 0), c.result);
    EXPECT_EQ(Tolm::GetLastError(), c.result);
  }
  EXPECT_TRUE(engine.UnloadModule(Tolm::kAllModules));
  EXPECT_TRUE(engine.UnloadModule(libc->base));
  EXPECT_FALSE(engine.UnloadModule(0x10));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
}

// Restores the current folder when a test leaves.
class CurrentFolder {
 public:
  explicit CurrentFolder(const char* to) {
    EXPECT_NE(getcwd(saved_, sizeof(saved_)), nullptr);
    EXPECT_EQ(chdir(to), 0);
  }
  ~CurrentFolder() { EXPECT_EQ(chdir(saved_), 0); }

 private:
  char saved_[PATH_MAX];
};

TEST_F(CallStackSymbols, DefaultSearchPath) {
  const std::string program = ExecutablePath();
  const std::string folder = "srv*" + program.substr(0, program.rfind('/')) + ";";
  CurrentFolder elsewhere("/tmp");
  Tolm::SymbolEngine engine;
  EXPECT_EQ(SearchPath(engine), "");

  ASSERT_TRUE(engine.BuildDefaultSearchPath());
  EXPECT_EQ(SearchPath(engine), folder) << "the current folder never joins the path";

  ASSERT_TRUE(Tolm::SetSymbolPathConfiguration("/sym/a", "/sym/b"));
  ASSERT_TRUE(engine.BuildDefaultSearchPath());
  EXPECT_EQ(SearchPath(engine), folder + "/sym/a;/sym/b;");

  ASSERT_TRUE(Tolm::SetSymbolPathConfiguration(nullptr, "/sym/b"));
  ASSERT_TRUE(engine.BuildDefaultSearchPath());
  EXPECT_EQ(SearchPath(engine), folder + "/sym/b;");

  const std::string tooLong(Tolm::kSymbolPathConfigLimit + 1, 'a');
  EXPECT_FALSE(Tolm::SetSymbolPathConfiguration(tooLong.c_str(), nullptr));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  const std::string longest(Tolm::kSymbolPathConfigLimit, 'a');
  ASSERT_TRUE(Tolm::SetSymbolPathConfiguration(longest.c_str(), nullptr));
  ASSERT_TRUE(engine.BuildDefaultSearchPath());
  EXPECT_EQ(SearchPath(engine), folder + longest + ";");
}

TEST_F(CallStackSymbols, SetAndAppendSearchPath) {
  Tolm::SymbolEngine engine;
  struct Step {
    bool set;
    const char* text;
    const char* expected;
  };
  const Step steps[] = {
      {true, "a", "a;"},     {false, "", "a;"},   {false, nullptr, "a;"}, {false, "b", "a;b;"},
      {false, "c;", "a;b;c;"}, {true, "x;", "x;"}, {true, nullptr, ""},    {false, "y", "y;"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.expected);
    EXPECT_TRUE(s.set ? engine.SetSearchPath(s.text) : engine.AppendSearchPath(s.text));
    EXPECT_EQ(SearchPath(engine), s.expected);
  }
  char small[2];
  EXPECT_EQ(engine.GetSearchPath(small, sizeof(small)), 2u);
  EXPECT_STREQ(small, "y");
}

TEST_F(CallStackSymbols, FindFileInPath) {
  const TempFolder root("callstack");
  ASSERT_TRUE(root.Ok());
  const std::string first = root.File("one");
  const std::string second = root.File("two");
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((first + "/folder.sym").c_str(), 0700), 0);
  auto write = [](const std::string& path, const char* bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(bytes, f);
    std::fclose(f);
  };
  write(first + "/probe.sym", "12345");
  write(second + "/probe.sym", "123");
  write(second + "/other.sym", "1");

  Tolm::SymbolEngine engine;
  ASSERT_TRUE(engine.SetSearchPath(("srv*/nonexistent*https://symbols.invalid/x*" + first + ";" + second + "/").c_str()));

  struct Case {
    const char* what;
    const char* name;
    uint64_t size;
    size_t outSize;
    std::string found;  // empty: not found
  };
  const Case cases[] = {
      {"first folder that holds it", "probe.sym", 0, 512, first + "/probe.sym"},
      {"folders of the name are dropped", "some/where\\probe.sym", 0, 512, first + "/probe.sym"},
      {"size matches", "probe.sym", 5, 512, first + "/probe.sym"},
      {"size picks the later one", "probe.sym", 3, 512, second + "/probe.sym"},
      {"plain folder entry", "other.sym", 0, 512, second + "/other.sym"},
      {"no size matches", "probe.sym", 4, 512, ""},
      {"a folder is not a file", "folder.sym", 0, 512, ""},
      {"missing", "missing.sym", 0, 512, ""},
      {"no room for the path", "probe.sym", 0, 8, ""},
      {"no name", "", 0, 512, ""},
      {"null name", nullptr, 0, 512, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char out[512];
    std::memset(out, 'x', sizeof(out));
    Tolm::ClearLastError();
    const uint32_t result = engine.FindFileInPath(c.name, c.size, out, c.outSize);
    if (c.found.empty()) {
      EXPECT_EQ(result, Tolm::LowLevelError);
      EXPECT_EQ(Tolm::GetLastError(), Tolm::LowLevelError);
      EXPECT_STREQ(out, "");
    } else {
      EXPECT_EQ(result, Tolm::Ok);
      EXPECT_EQ(out, c.found);
    }
  }
}

TEST_F(CallStackSymbols, LookUpsFromManyThreads) {
  Tolm::SymbolEngine engine;
  const uint64_t libcVersion = LibraryFunction("gnu_get_libc_version");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        char name[128];
        char module[128];
        uint64_t displacement = 0;
        uint64_t start = 0;
        if (!engine.GetSymbol(libcVersion + 2, name, sizeof(name), &displacement, &start) ||
            std::strcmp(name, "gnu_get_libc_version") != 0 || displacement != 2)
          ++wrong;
        if (!engine.GetModuleFileName(libcVersion, module, sizeof(module)) || std::strcmp(module, "libc.so.6") != 0)
          ++wrong;
        Tolm::CallStack stack;
        stack.max = 3;
        Level1(stack, kNoContext);
        if (stack.count != 3) ++wrong;
        char found[256];
        engine.FindFileInPath("nothing.sym", 0, found, sizeof(found));
      }
    });
  for (int i = 0; i < 300; ++i) {
    engine.SetSearchPath(i % 2 ? "/tmp;/nonexistent" : "srv*/usr");
    engine.AppendSearchPath("/var");
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace CallStackTestFile
