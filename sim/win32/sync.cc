// Handles, events and waits, last error, time, version, local memory and the
// interlocked operations.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "internal.h"

namespace simwin::detail {
namespace {

// Keeps a table of handles for the simulated process and builds waiting, closing and last-error
// calls on it. Handles map to shared objects; add_handle stores them, the lookups copy the pointer
// out, and CloseHandle takes it away. One mutex, p.mu, guards the table, the event flags and the
// APC queues, and one condition variable wakes the waiters, which then check their own condition
// again. Waits on events and alertable sleeps meet in wait_for. Plain sleeps are cut to this cap,
// so a program's long delays cost next to no real time.
constexpr DWORD kSleepCapMs = 5;

// Sleep(2) stays 2 ms, while 60000 and INFINITE both become 5 ms.
std::chrono::milliseconds capped(DWORD ms) { return std::chrono::milliseconds(ms < kSleepCapMs ? ms : kSleepCapMs); }

// Version 4.10 on the 9x branch gives (4 << 24) | (10 << 16) | 1998, or 0x040A07CE, so a caller
// must mask the low word to get 1998. On NT the plain number is returned, and a major version
// other than 4 or 5 gets 6000.
DWORD build_number(DWORD platform, DWORD major, DWORD minor) {
  if (platform == VER_PLATFORM_WIN32_NT) {
    if (major == 4) return 1381;
    if (major == 5) return minor == 0 ? 2195 : minor == 1 ? 2600 : 3790;
    return 6000;
  }
  // The 9x family keeps the version in the high word of the build number.
  DWORD build = minor >= 90 ? 3000 : minor >= 10 ? 1998 : 950;
  return (major << 24) | (minor << 16) | build;
}

}  // namespace

HANDLE add_handle(std::shared_ptr<Object> object) {
  std::string root = current_root();
  Process& p = process();
  std::lock_guard lock(p.mu);
  // The root marks which machine the handle belongs to; close_machine_handles selects by it.
  object->root = root;
  uintptr_t value = p.next_handle;
  p.next_handle += 4;
  p.handles[value] = std::move(object);
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> find_handle(HANDLE handle) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  auto it = p.handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == p.handles.end() ? nullptr : it->second;
}

void close_object(const std::shared_ptr<Object>& object) {
  if (object) object->closed();
}

void close_machine_handles(const std::string& root) {
  Process& p = process();
  std::vector<std::shared_ptr<Object>> closing;
  {
    std::lock_guard lock(p.mu);
    for (auto it = p.handles.begin(); it != p.handles.end();) {
      if (it->second->root == root) {
        closing.push_back(std::move(it->second));
        it = p.handles.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& object : closing) close_object(object);
}

// Takes no lock itself, while wait_for reads the queue under p.mu, so the caller must already hold
// that mutex.
void queue_apc(const std::shared_ptr<ApcQueue>& queue, const Apc& apc) {
  queue->items.push_back(apc);
  process().cv.notify_all();
}

void signal_event(const std::shared_ptr<Event>& event) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  event->signaled = true;
  p.cv.notify_all();
}

// Returns when an APC has run, the event is signalled or the time is up. A null event leaves only
// APCs and the timeout.
DWORD wait_for(const std::shared_ptr<Event>& event, DWORD milliseconds, bool alertable) {
  Process& p = process();
  std::shared_ptr<ApcQueue> queue = thread().apcs;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock lock(p.mu);
  for (;;) {
    // APCs come before the event: if both are ready, the event stays signalled for the next wait.
    if (alertable && !queue->items.empty()) {
      std::deque<Apc> ready;
      // The batch is swapped out and run unlocked, so a routine may itself signal, wait or queue.
      // What it queues is left for the next alertable wait.
      ready.swap(queue->items);
      lock.unlock();
      for (const Apc& apc : ready) apc.routine(apc.error, apc.bytes, apc.overlapped);
      return WAIT_IO_COMPLETION;
    }
    if (event && event->signaled) {
      // An auto-reset event lets one waiter through: the first to get the lock clears the flag,
      // and the others go back to waiting.
      if (!event->manual) event->signaled = false;
      return WAIT_OBJECT_0;
    }
    if (milliseconds == INFINITE) {
      p.cv.wait(lock);
    } else if (p.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Something may have arrived just as the time ran out, so both conditions are checked once
      // more before reporting a timeout.
      if (alertable && !queue->items.empty()) continue;
      if (event && event->signaled) continue;
      return WAIT_TIMEOUT;
    }
  }
}

}  // namespace simwin::detail

using namespace simwin::detail;

extern "C" {

DWORD WINAPI GetLastError(void) { return thread().last_error; }

void WINAPI SetLastError(DWORD code) { thread().last_error = code; }

void WINAPI Sleep(DWORD milliseconds) {
  record("Sleep " + std::to_string(milliseconds));
  std::this_thread::sleep_for(capped(milliseconds));
}

DWORD WINAPI SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    std::this_thread::sleep_for(capped(milliseconds));
    return 0;
  }
  // INFINITE is kept here, since only an APC may end such a sleep; a finite time is capped.
  DWORD limit = milliseconds == INFINITE ? INFINITE : static_cast<DWORD>(capped(milliseconds).count());
  return wait_for(nullptr, limit, true) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  frequency->QuadPart = current_shared().performance_frequency;
  return TRUE;
}

BOOL WINAPI GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SharedState s = current_shared();
  if (s.fail_version) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = s.major;
  info->dwMinorVersion = s.minor;
  info->dwPlatformId = s.platform;
  info->dwBuildNumber = build_number(s.platform, s.major, s.minor);
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

// The entry leaves the table under the lock, so a second close of the same value fails with
// ERROR_INVALID_HANDLE. A waiter holding its own shared pointer keeps the object alive.
BOOL WINAPI CloseHandle(HANDLE handle) {
  Process& p = process();
  std::shared_ptr<Object> object;
  {
    std::lock_guard lock(p.mu);
    auto it = p.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it != p.handles.end()) {
      object = std::move(it->second);
      p.handles.erase(it);
    }
  }
  if (!object) {
    set_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  close_object(object);
  return TRUE;
}

// The name is ignored, so two calls with the same name make two separate events.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  auto event = std::make_shared<Event>();
  event->manual = manual_reset != FALSE;
  event->signaled = initial_state != FALSE;
  HANDLE handle = add_handle(event);
  set_error(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI SetEvent(HANDLE handle) {
  auto event = find_handle_as<Event>(handle);
  if (!event) {
    set_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  signal_event(event);
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  auto event = find_handle_as<Event>(handle);
  if (!event) {
    set_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(process().mu);
  event->signaled = false;
  return TRUE;
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  std::shared_ptr<Object> object = find_handle(handle);
  if (!object) {
    set_error(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  auto event = object_as<Event>(object);
  if (!event) {
    // Files and devices count as signalled: their I/O is waited for through events.
    if (alertable && wait_for(nullptr, 0, true) == WAIT_IO_COMPLETION) return WAIT_IO_COMPLETION;
    return WAIT_OBJECT_0;
  }
  return wait_for(event, milliseconds, alertable != FALSE);
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObjectEx(handle, milliseconds, FALSE);
}

LONG WINAPI InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG WINAPI InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T size) {
  if ((flags & ~LMEM_ZEROINIT) != 0) {  // only fixed memory here
    set_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A request for zero bytes still gets a block, so null means failure only.
  size_t n = size == 0 ? 1 : size;
  void* memory = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, n) : std::malloc(n);
  if (memory == nullptr) set_error(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

}  // extern "C"
