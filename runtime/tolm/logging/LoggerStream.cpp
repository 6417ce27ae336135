#include "runtime/tolm/logging/LoggerStream.h"

#include <unistd.h>

#include <cstring>

#include "runtime/tolm/logging/CallStack.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {

LogStreamList* g_logStreamList = nullptr;

thread_local uint32_t t_threadId = 0;

}  // namespace

uint32_t CurrentLogThreadId() {
  uint32_t id = t_threadId;
  if (id == 0) t_threadId = id = static_cast<uint32_t>(gettid());
  return id;
}

LogStreamList* GetLogStreamList() { return g_logStreamList; }
void PublishLogStreamList(LogStreamList* list) { g_logStreamList = list; }

// ---------------------------------------------------------------------------------------------
// Name templates

bool ExpandLogName(const char* pattern, char* out, size_t size, const char* executable) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!pattern) return false;

  // The executable's file name up to its first '.', at most kLogExecutableNameLimit characters.
  char exeName[kLogExecutableNameLimit + 1] = {};
  bool haveExeName = false;
  auto exeNameText = [&]() -> const char* {
    if (haveExeName) return exeName;
    haveExeName = true;
    char path[1024];
    const char* source = executable;
    if (!source) {
      GetExecutablePath(path, sizeof(path));
      source = path;
    }
    const char* base = source;
    for (const char* c = source; *c; ++c)
      if (*c == '/' || *c == '\\') base = c + 1;
    size_t n = 0;
    while (n < kLogExecutableNameLimit && base[n]) ++n;
    std::memcpy(exeName, base, n);
    exeName[n] = '\0';
    if (char* dot = std::strchr(exeName, '.')) *dot = '\0';
    return exeName;
  };

  size_t length = 0;
  auto append = [&](const char* text, size_t n) {
    if (length + n >= size) return false;
    std::memcpy(out + length, text, n);
    length += n;
    return true;
  };

  for (const char* c = pattern; *c; ++c) {
    bool ok;
    if (*c == '$' && (c[1] == 'N' || c[1] == 'n')) {
      const char* name = exeNameText();
      ok = append(name, std::strlen(name));
      ++c;
    } else if (*c == '$' && (c[1] == 'P' || c[1] == 'p')) {
      ok = append("linux", 5);
      ++c;
    } else {
      // '$' with any other character (or at the end) is copied as it stands.
      ok = append(c, 1);
    }
    if (!ok) {
      out[0] = '\0';
      return false;
    }
  }
  out[length] = '\0';
  return true;
}

// ---------------------------------------------------------------------------------------------
// LogStream

LogStream::LogStream(LogStreamList* list) : m_lock(&m_lockStorage) {
  if (!list) list = GetLogStreamList();
  if (list) list->Register(this);
}

LogStream::LogStream(void* area, uint32_t size, LogStreamList* list) : m_lock(&m_lockStorage) {
  SetBuffers(area, size);
  if (!list) list = GetLogStreamList();
  if (list) list->Register(this);
}

LogStream::~LogStream() {
  if (m_list) m_list->Unregister(this);
  m_lock->Destroy();
}

void LogStream::SetBuffers(void* area, uint32_t size) {
  if (!area || size < 2) {
    m_bufferA = m_bufferB = m_currentBuffer = m_writePosition = nullptr;
    m_bufferSize = m_freeBytes = 0;
    return;
  }
  m_bufferA = static_cast<uint8_t*>(area);
  m_bufferSize = size / 2;
  m_bufferB = m_bufferA + m_bufferSize;
  m_currentBuffer = m_writePosition = m_bufferA;
  m_freeBytes = m_bufferSize;
}

bool LogStream::Lock() {
  if (IsOwnerThread()) return false;
  m_lock->Enter();
  ++m_busyCount;
  return true;
}

void LogStream::Unlock(bool taken) {
  if (!taken) return;
  --m_busyCount;
  m_lock->Leave();
}

void LogStream::SetCallbacks(LogHandOverFunction handOver, LogWaitFunction wait, LogOpenFunction open,
                             uintptr_t context) {
  m_handOver = handOver;
  m_wait = wait;
  m_open = open;
  m_callbackContext = context;
}

void LogStream::Wait() {
  if (m_wait) m_wait(m_callbackContext, this);
}

void LogStream::HandOver(uint32_t bytes) {
  Wait();
  if (m_writePosition) {
    m_lastHandOver = LogHandOver{this, m_currentBuffer, bytes};
    if (m_handOver) m_handOver(m_callbackContext, m_lastHandOver);
  }
  m_currentBuffer = (m_writePosition && m_currentBuffer != m_bufferB) ? m_bufferB : m_bufferA;
  m_writePosition = m_currentBuffer;
  m_freeBytes = m_currentBuffer ? m_bufferSize : 0;
}

void LogStream::Flush() {
  HandOver(GetFilledBytes());
  Wait();
}

void LogStream::SwapBuffers() { HandOver(m_bufferSize); }

void LogStream::Close() {}

uint32_t LogStream::Write(const void* data, uint32_t size) {
  if (size == 0 || !data) return 0;
  const uint8_t* from = static_cast<const uint8_t*>(data);
  uint32_t written = 0;
  while (written < size) {
    if (!m_writePosition || m_freeBytes == 0) {
      SwapBuffers();
      if (!m_writePosition || m_freeBytes == 0) break;  // no buffers to write into
    }
    uint32_t chunk = size - written;
    if (chunk > m_freeBytes) chunk = m_freeBytes;
    std::memcpy(m_writePosition, from + written, chunk);
    m_writePosition += chunk;
    m_freeBytes -= chunk;
    written += chunk;
    if (m_freeBytes == 0) SwapBuffers();
  }
  return written;
}

uint32_t LogStream::Write16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Write(bytes, 2);
}

uint32_t LogStream::Write32(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return Write(bytes, 4);
}

uint32_t LogStream::Write64(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return Write(bytes, 8);
}

uint32_t LogStream::WriteText(const char* text) {
  if (!text) return 0;
  const size_t n = std::strlen(text);
  uint32_t written = 0;
  // Texts past 4 GiB go in slices so the 32-bit count never wraps.
  for (size_t done = 0; done < n;) {
    const uint32_t slice = n - done > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n - done);
    const uint32_t w = Write(text + done, slice);
    written += w;
    if (w != slice) break;
    done += slice;
  }
  return written;
}

uint32_t LogStream::WriteWideText(const char16_t* text) {
  if (!text) return 0;
  uint32_t written = 0;
  for (const char16_t* c = text; *c; ++c) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(*c), static_cast<uint8_t>(*c >> 8)};
    const uint32_t w = Write(bytes, 2);
    written += w;
    if (w != 2) break;
  }
  return written;
}

bool LogStream::WriteGather(const Piece* pieces, uint32_t count) {
  if (!pieces && count) {
    SetLastError(BadParameter);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (Write(pieces[i].data, pieces[i].size) != pieces[i].size) {
      SetLastError(Overflow);
      return false;
    }
  }
  return true;
}

bool LogStream::SetOutputName(const char* pattern) {
  char name[kLogOutputNameSize];
  const bool expanded = ExpandLogName(pattern, name, sizeof(name));
  LogOpenFunction open;
  uintptr_t context;
  {
    LogStreamLock guard(this);
    std::memcpy(m_outputName, name, sizeof(name));
    open = m_open;
    context = m_callbackContext;
  }
  // The writer takes its own locks to open the file; the stream's is not held meanwhile.
  if (open) open(context, this);
  return expanded;
}

void LogStream::CopyOutputName(char* out, size_t size) {
  if (!out || size == 0) return;
  LogStreamLock guard(this);
  const size_t n = strnlen(m_outputName, size - 1);
  std::memcpy(out, m_outputName, n);
  out[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// LogStreamList

LogStreamList::~LogStreamList() {
  while (LogStream* s = m_streams.PopFront()) {
    s->m_registered = 0;
    s->m_list = nullptr;
  }
  m_lock.Destroy();
}

bool LogStreamList::Register(LogStream* stream) {
  if (!stream) {
    SetLastError(BadParameter);
    return false;
  }
  ScopedLock lock(&m_lock);
  if (stream->m_registered || stream->m_list) {
    SetLastError(AlreadyExist);
    return false;
  }
  m_streams.PushBack(stream);
  stream->m_registered = 1;
  stream->m_list = this;
  if (m_addHook) m_addHook(m_addContext, stream);
  return true;
}

void LogStreamList::Unregister(LogStream* stream) {
  if (!stream) return;
  ScopedLock lock(&m_lock);
  if (stream->m_list == this) {
    m_streams.Remove(stream);
    stream->m_list = nullptr;
  }
  if (stream->m_registered) {
    stream->Close();
    stream->m_registered = 0;
  }
  if (m_removeHook) m_removeHook(m_removeContext, stream);
}

void LogStreamList::Clear() {
  ScopedLock lock(&m_lock);
  while (LogStream* s = m_streams.Head()) Unregister(s);
}

void LogStreamList::SetAddHook(LogStreamHook hook, uintptr_t context) {
  ScopedLock lock(&m_lock);
  m_addHook = hook;
  m_addContext = context;
}

void LogStreamList::SetRemoveHook(LogStreamHook hook, uintptr_t context) {
  ScopedLock lock(&m_lock);
  m_removeHook = hook;
  m_removeContext = context;
}

void LogStreamList::ForEach(LogStreamHook function, uintptr_t context) {
  ScopedLock lock(&m_lock);
  for (LogStream* s = m_streams.Head(); s;) {
    LogStream* next = s->m_next;
    function(context, s);
    s = next;
  }
}

uint32_t LogStreamList::GetCount() {
  ScopedLock lock(&m_lock);
  uint32_t n = 0;
  for (LogStream* s = m_streams.Head(); s; s = s->m_next) ++n;
  return n;
}

}  // namespace Tolm
