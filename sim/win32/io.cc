// Files on the machine's drives, devices served by simulated drivers,
// overlapped I/O and its completion, DOS device names, and the path calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal.h"

namespace simwin {
namespace detail {
namespace {

constexpr DWORD kOpenAlways = 4;
constexpr DWORD kTruncateExisting = 5;
constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr char kDeviceTarget[] = "\\Device\\";

// An open file on one of the machine's drives, owning its descriptor. The kKind tag is what
// object_as and find_handle_as compare before they cast, so it must match the tag given to Object.
struct FileObject : Object {
  static constexpr Kind kKind = Kind::kFile;
  FileObject() : Object(kKind) {}
  int fd = -1;
  std::string host_path;
  bool delete_on_close = false;
  DWORD flags = 0;

  void closed() override {
    if (fd >= 0) ::close(fd);
    // Marks the descriptor as closed, so the destructor does not close the same number again after
    // the system may have given it to another file.
    fd = -1;
    if (delete_on_close) ::unlink(host_path.c_str());
  }
  // Covers an object dropped without closed(), for example if adding the handle throws. It
  // releases the descriptor but does not delete the file.
  ~FileObject() override {
    if (fd >= 0) ::close(fd);
  }
};

struct DeviceObject : Object {
  static constexpr Kind kKind = Kind::kDevice;
  DeviceObject() : Object(kKind) {}
  std::unique_ptr<DeviceHandle> handle;
  DWORD flags = 0;
  std::string dynamic_driver;  // upper-case file name of a 9x dynamic driver, else empty

  // Undoes what open_device set up. The driver's close() runs before the mutex is taken, so it may
  // call complete_io, which locks the same non-recursive mutex.
  void closed() override {
    handle->close();
    if (!dynamic_driver.empty()) {
      Process& p = process();
      std::lock_guard lock(p.mu);
      auto it = p.dynamic.find(dynamic_driver);
      if (it != p.dynamic.end() && it->second.opens > 0) --it->second.opens;
    }
  }
};

DWORD errno_to_error(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Sets the last error and yields the value CreateFileA returns on failure, so the helpers below
// can leave with a single return.
HANDLE fail(DWORD error) {
  set_error(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE open_device(const std::shared_ptr<Device>& device, DWORD access, DWORD share, DWORD flags,
                   const std::string& dynamic_driver) {
  DWORD error = ERROR_GEN_FAILURE;
  std::unique_ptr<DeviceHandle> handle = device->open(access, share, flags, &error);
  // A driver that returns null but leaves *error at ERROR_SUCCESS is reported as a general
  // failure, so a refused open does not look like success.
  if (!handle) return fail(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
  auto object = std::make_shared<DeviceObject>();
  object->handle = std::move(handle);
  object->flags = flags;
  object->dynamic_driver = dynamic_driver;
  if (!dynamic_driver.empty()) {
    Process& p = process();
    std::lock_guard lock(p.mu);
    // Counted only after the driver has accepted the open, and taken back in
    // DeviceObject::closed(). dynamic_driver_loaded reads this count.
    ++p.dynamic[dynamic_driver].opens;
  }
  HANDLE result = add_handle(object);
  set_error(ERROR_SUCCESS);
  return result;
}

// "\\.\" + NAME: a DOS device name, a registered device, or the path of a
// 9x dynamic driver's file.
HANDLE create_device(const std::string& name, DWORD access, DWORD share, DWORD flags) {
  Process& p = process();
  // A backslash or colon marks a file path: C:\DIR\X.VXD is looked up on disk, while a plain NAME
  // goes on to the device names below.
  if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) {
    std::optional<WindowsPath> path = parse_windows_path(name);
    if (!path) return fail(ERROR_FILE_NOT_FOUND);
    ResolvedPath resolved = resolve_path(current_root(), *path);
    struct stat st;
    if (!resolved.exists || ::stat(resolved.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail(ERROR_FILE_NOT_FOUND);
    }
    std::shared_ptr<Device> device;
    // The key is the name found on disk and not the one the caller typed, so a short 8.3 path
    // leads to the driver registered under the file's full name.
    std::string key = upper(resolved.file_name);
    {
      // The lock covers just the lookup; open_device takes the same mutex later, and the
      // shared_ptr keeps the device alive in between.
      std::lock_guard lock(p.mu);
      auto it = p.dynamic.find(key);
      if (it != p.dynamic.end()) device = it->second.device;
    }
    if (!device) return fail(ERROR_FILE_NOT_FOUND);
    return open_device(device, access, share, flags, key);
  }
  std::string target_name = name;
  {
    std::lock_guard lock(p.mu);
    auto it = p.dos_devices.find(upper(name));
    // The newest definition counts. Its target must start with \Device\, compared without regard
    // to case, and the 8 characters of that prefix are cut off: \Device\NAME gives NAME. A name
    // with no definition is looked up unchanged.
    if (it != p.dos_devices.end() && !it->second.empty()) {
      const std::string& target = it->second.back();
      if (upper(target).rfind(upper(kDeviceTarget), 0) != 0) return fail(ERROR_FILE_NOT_FOUND);
      target_name = target.substr(std::strlen(kDeviceTarget));
    }
  }
  std::optional<DeviceEntry> entry = find_device(target_name);
  if (!entry) return fail(ERROR_FILE_NOT_FOUND);
  return open_device(entry->device, access, share, flags, "");
}

HANDLE create_file(const std::string& name, DWORD access, DWORD disposition, DWORD flags) {
  std::optional<WindowsPath> path = parse_windows_path(name);
  if (!path || path->parts.empty()) return fail(ERROR_PATH_NOT_FOUND);
  ResolvedPath resolved = resolve_path(current_root(), *path);
  // A missing directory is reported as a bad path, which keeps it apart from a missing file,
  // reported further down according to the disposition.
  if (!resolved.parent_exists) return fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (resolved.exists && ::stat(resolved.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(ERROR_ACCESS_DENIED);
  }
  // GENERIC_ALL counts as both read and write. An access of 0, or one with none of the tested
  // write bits, opens read-only.
  int mode = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0 ? ((access & (GENERIC_READ | GENERIC_ALL)) != 0 ? O_RDWR : O_WRONLY)
                                                           : O_RDONLY;
  int oflags = mode | O_CLOEXEC;
  bool existed = resolved.exists;
  switch (disposition) {
    case CREATE_NEW:
      if (existed) return fail(ERROR_FILE_EXISTS);
      // O_EXCL repeats the existence test inside the kernel: if another process creates the file
      // after resolve_path looked, open fails with EEXIST, which again becomes ERROR_FILE_EXISTS.
      oflags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      oflags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      if (!existed) return fail(ERROR_FILE_NOT_FOUND);
      break;
    case kOpenAlways:
      oflags |= O_CREAT;
      break;
    case kTruncateExisting:
      if (!existed) return fail(ERROR_FILE_NOT_FOUND);
      oflags |= O_TRUNC;
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER);
  }
  // POSIX leaves O_TRUNC together with O_RDONLY unspecified, so the descriptor is opened for
  // reading and writing when a read-only caller asks for truncation.
  if ((oflags & O_TRUNC) != 0 && mode == O_RDONLY) oflags = (oflags & ~O_ACCMODE) | O_RDWR;
  int fd = ::open(resolved.host.c_str(), oflags, 0644);
  if (fd < 0) return fail(errno_to_error(errno));
  auto object = std::make_shared<FileObject>();
  object->fd = fd;
  object->host_path = resolved.host;
  object->delete_on_close = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  object->flags = flags;
  HANDLE handle = add_handle(object);
  // Windows says so when CREATE_ALWAYS / OPEN_ALWAYS found the file already there.
  set_error(existed && (disposition == CREATE_ALWAYS || disposition == kOpenAlways) ? ERROR_ALREADY_EXISTS
                                                                                     : ERROR_SUCCESS);
  return handle;
}

// Internal holds the Win32 error code itself, because GetOverlappedResult hands it back as the
// last error.
void fill_overlapped(LPOVERLAPPED overlapped, DWORD error, DWORD bytes) {
  overlapped->Internal = error;
  overlapped->InternalHigh = bytes;
}

// Gives null when there is no OVERLAPPED or its hEvent is not an event handle; callers then have
// nothing to signal.
std::shared_ptr<Event> overlapped_event(LPOVERLAPPED overlapped) {
  return overlapped == nullptr ? nullptr : find_handle_as<Event>(overlapped->hEvent);
}

// Synchronous I/O on a plain file. An OVERLAPPED gives the offset and gets
// the result, as on a handle without FILE_FLAG_OVERLAPPED.
BOOL file_io(const std::shared_ptr<FileObject>& file, bool write, void* buffer, DWORD size, LPDWORD bytes,
             LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  ssize_t n;
  if (overlapped != nullptr) {
    // The high half is widened before the shift, or its bits would be lost: OffsetHigh 1 and
    // Offset 16 give 4294967312. pread and pwrite leave the file position alone, so calls with and
    // without an OVERLAPPED do not disturb each other's place.
    off_t offset = static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
    n = write ? ::pwrite(file->fd, buffer, size, offset) : ::pread(file->fd, buffer, size, offset);
  } else {
    n = write ? ::write(file->fd, buffer, size) : ::read(file->fd, buffer, size);
  }
  if (n < 0) {
    // errno is read first, before another call can overwrite it.
    DWORD error = errno_to_error(errno);
    if (overlapped != nullptr) fill_overlapped(overlapped, error, 0);
    set_error(error);
    return FALSE;
  }
  DWORD done = static_cast<DWORD>(n);
  if (bytes != nullptr) *bytes = done;
  if (overlapped != nullptr) {
    fill_overlapped(overlapped, ERROR_SUCCESS, done);
    // A completion routine and an event exclude each other: with a routine, hEvent is ignored. The
    // routine does not run here but waits in this thread's queue for an alertable wait, and
    // queue_apc needs the mutex held.
    if (routine != nullptr) {
      std::lock_guard lock(process().mu);
      queue_apc(thread().apcs, Apc{routine, ERROR_SUCCESS, done, overlapped});
    } else if (auto event = overlapped_event(overlapped)) {
      signal_event(event);
    }
  }
  set_error(ERROR_SUCCESS);
  return TRUE;
}

// Hands a request to the device's driver with Windows' overlapped rules.
BOOL device_io(const std::shared_ptr<DeviceObject>& device, IoRequest request, LPDWORD bytes, LPOVERLAPPED overlapped,
               LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  Process& p = process();
  bool ex = routine != nullptr;
  // Both parts are needed. On a handle opened without FILE_FLAG_OVERLAPPED the request runs
  // synchronously even with an OVERLAPPED, and the driver gets a null `pending`.
  bool asynchronous = overlapped != nullptr && (device->flags & FILE_FLAG_OVERLAPPED) != 0;
  if (ex && !asynchronous) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With neither place given, the byte count could not be reported.
  if (overlapped == nullptr && bytes == nullptr) {
    set_error(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::shared_ptr<Event> event = ex ? nullptr : overlapped_event(overlapped);
  PendingIoRef pending;
  if (asynchronous) {
    // All of this must be in place before the driver sees the request, since another thread may
    // complete it before io() even returns. The shared pointers keep the event and the calling
    // thread's queue alive until then, even if the caller closes its event handle.
    request.overlapped = overlapped;
    pending = std::make_shared<PendingIo>();
    pending->request = request;
    pending->event = event;
    pending->routine = routine;
    pending->queue = thread().apcs;
    std::lock_guard lock(p.mu);
    // Clears a signal left from an earlier request, which would otherwise end a wait on this one
    // too soon.
    if (event) event->signaled = false;
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    p.in_flight[overlapped] = pending;
  }
  DWORD transferred = 0;
  // Called without the mutex, because the driver may call complete_io from inside io().
  DWORD error = device->handle->io(request, &transferred, pending);
  // From here on the OVERLAPPED belongs to complete_io, which may already have filled it, so this
  // path neither reads nor writes it.
  if (error == ERROR_IO_PENDING && asynchronous) {
    set_error(ERROR_IO_PENDING);
    // The Ex forms report a started request as TRUE, not as FALSE with ERROR_IO_PENDING.
    if (ex) {
      set_error(ERROR_SUCCESS);
      return TRUE;
    }
    return FALSE;
  }
  if (error == ERROR_IO_PENDING) error = ERROR_GEN_FAILURE;  // a synchronous request cannot pend
  if (pending) {
    std::lock_guard lock(p.mu);
    // The driver answered at once. Setting done turns a later complete_io on the same request into
    // a no-op, so the result is not delivered twice.
    pending->done = true;
    auto it = p.in_flight.find(overlapped);
    // The entry is removed only if it is still this request; the caller may have reused the
    // OVERLAPPED for a newer one, which replaces the map entry.
    if (it != p.in_flight.end() && it->second == pending) p.in_flight.erase(it);
  }
  if (overlapped != nullptr) {
    fill_overlapped(overlapped, error, transferred);
    // A failed Ex call does not queue its routine; the caller learns of the error from the FALSE
    // return.
    if (error == ERROR_SUCCESS && ex) {
      std::lock_guard lock(p.mu);
      queue_apc(thread().apcs, Apc{routine, ERROR_SUCCESS, transferred, overlapped});
    }
    if (event) signal_event(event);
  }
  if (bytes != nullptr) *bytes = transferred;
  set_error(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL read_or_write(HANDLE handle, bool write, void* buffer, DWORD size, LPDWORD bytes, LPOVERLAPPED overlapped,
                   LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  std::shared_ptr<Object> object = find_handle(handle);
  // Both casts check the object's kind tag, so an unknown handle, an event or a mapping ends in
  // ERROR_INVALID_HANDLE below.
  if (auto file = object_as<FileObject>(object)) {
    if (routine != nullptr && overlapped == nullptr) {
      set_error(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return file_io(file, write, buffer, size, bytes, overlapped, routine);
  }
  auto device = object_as<DeviceObject>(object);
  if (!device) {
    set_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  IoRequest request;
  request.kind = write ? IoRequest::kWrite : IoRequest::kRead;
  // Just one direction is filled in; the other pointer and size keep their null and zero defaults.
  if (write) {
    request.in = buffer;
    request.in_size = size;
  } else {
    request.out = buffer;
    request.out_size = size;
  }
  return device_io(device, request, bytes, overlapped, routine);
}

// For a text of 5 characters, a size of 5 returns 6 and copies nothing, while a size of 6 copies
// the text with its NUL and returns 5.
DWORD copy_out(const std::string& text, LPSTR buffer, DWORD size) {
  // Windows' rule for path calls: on success the length without the NUL,
  // else the size needed including it.
  if (size <= text.size() || buffer == nullptr) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // namespace

std::optional<DeviceEntry> find_device(const std::string& name) {
  Process& p = process();
  DeviceEntry entry;
  {
    std::lock_guard lock(p.mu);
    auto it = p.devices.find(upper(name));
    if (it == p.devices.end()) return std::nullopt;
    entry = it->second;
  }
  // The entry was copied under the lock and `present` is asked after its release, so the callback
  // is free to use calls that take the process mutex.
  if (entry.present && !entry.present()) return std::nullopt;
  return entry;
}

}  // namespace detail

using namespace detail;

void complete_io(const PendingIoRef& io, DWORD error, DWORD transferred) {
  // A driver gets a null reference for a synchronous request, and completing that does nothing.
  if (!io) return;
  Process& p = process();
  {
    std::lock_guard lock(p.mu);
    // The first completion wins; a second one must not write to an OVERLAPPED the caller may have
    // reused since.
    if (io->done) return;
    io->done = true;
    LPOVERLAPPED overlapped = io->request.overlapped;
    fill_overlapped(overlapped, error, transferred);
    auto it = p.in_flight.find(overlapped);
    if (it != p.in_flight.end() && it->second == io) p.in_flight.erase(it);
    // Goes to the queue of the thread that started the request, not of the thread running this
    // function.
    if (io->routine != nullptr) queue_apc(io->queue, Apc{io->routine, error, transferred, overlapped});
    if (io->event) io->event->signaled = true;
    // Wakes all waiters, since they share one condition variable while waiting for different
    // events, requests or queues.
    p.cv.notify_all();
  }
}

// The reference lives as long as the PendingIo. The request in it is a copy, but its buffer
// pointers are still the caller's.
const IoRequest& pending_request(const PendingIoRef& io) { return io->request; }

void register_device(const std::string& name, std::shared_ptr<Device> device, std::function<bool()> present) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  // Registering a name again, in whatever case, replaces the earlier entry. An empty `present`
  // means the device can be opened until it is unregistered.
  p.devices[upper(name)] = DeviceEntry{std::move(device), std::move(present)};
}

void unregister_device(const std::string& name) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  p.devices.erase(upper(name));
}

void register_kernel_driver(const std::string& service, const std::string& device_name,
                            std::shared_ptr<Device> device) {
  // The lambda keeps its own copy of the service name and reads the shared state at each open.
  // Stopping the service therefore hides the device from new opens, while device_io does not check
  // handles that are already open.
  register_device(device_name, std::move(device), [service] {
    SharedState state = current_shared();
    ServiceConfig* config = find_service(state, service);
    return config != nullptr && config->state == SERVICE_RUNNING;
  });
}

void register_dynamic_driver(const std::string& file_name, std::shared_ptr<Device> device) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  DynamicDriver& driver = p.dynamic[upper(file_name)];
  // Assigns the device alone, so registering again does not reset the count of open handles.
  driver.device = std::move(device);
}

bool dynamic_driver_loaded(const std::string& file_name) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  // Uses find and not operator[], so that asking about an unknown driver does not add an entry.
  auto it = p.dynamic.find(upper(file_name));
  return it != p.dynamic.end() && it->second.opens > 0;
}

}  // namespace simwin

using namespace simwin;
using namespace simwin::detail;

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE) {
  if (name == nullptr) return fail(ERROR_INVALID_PARAMETER);
  // Recorded before the outcome is known, so failed opens appear among the calls as well.
  record("CreateFileA " + std::string(name) + " access=" + hex(access) + " share=" + hex(share) +
         " disposition=" + std::to_string(disposition) + " flags=" + hex(flags));
  std::string text = name;
  if (text.rfind(kDevicePrefix, 0) == 0) return create_device(text.substr(4), access, share, flags);
  return create_file(text, access, disposition, flags);
}

BOOL WINAPI DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                            LPDWORD bytes_returned, LPOVERLAPPED overlapped) {
  auto device = find_handle_as<DeviceObject>(handle);
  if (!device) {
    // A valid handle of another kind, such as a file, gets a different error from a handle that is
    // not in the table.
    set_error(find_handle(handle) ? kErrorInvalidFunction : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  IoRequest request;
  request.kind = IoRequest::kIoctl;
  request.code = code;
  request.in = in;
  request.in_size = in_size;
  request.out = out;
  request.out_size = out_size;
  return device_io(device, request, bytes_returned, overlapped, nullptr);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  if (overlapped == nullptr && bytes_read == nullptr) {
    set_error(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  return read_or_write(file, false, buffer, size, bytes_read, overlapped, nullptr);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD bytes_written, LPOVERLAPPED overlapped) {
  if (overlapped == nullptr && bytes_written == nullptr) {
    set_error(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The const_cast is needed because reads and writes share one helper; on the write path the
  // buffer goes to write, pwrite or the request's const `in` pointer.
  return read_or_write(file, true, const_cast<void*>(buffer), size, bytes_written, overlapped, nullptr);
}

BOOL WINAPI ReadFileEx(HANDLE file, LPVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                       LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (overlapped == nullptr || routine == nullptr) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // No byte count pointer is passed: the count arrives through the OVERLAPPED and the routine's
  // arguments.
  return read_or_write(file, false, buffer, size, nullptr, overlapped, routine);
}

BOOL WINAPI WriteFileEx(HANDLE file, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                        LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (overlapped == nullptr || routine == nullptr) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return read_or_write(file, true, const_cast<void*>(buffer), size, nullptr, overlapped, routine);
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait) {
  if (!find_handle(file)) {
    set_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped == nullptr) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Process& p = process();
  std::shared_ptr<PendingIo> pending;
  {
    std::lock_guard lock(p.mu);
    auto it = p.in_flight.find(overlapped);
    // A request missing from in_flight has already finished, and its result can be read from the
    // OVERLAPPED without waiting.
    if (it != p.in_flight.end() && !it->second->done) pending = it->second;
  }
  if (pending) {
    if (!wait) {
      set_error(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    if (auto event = overlapped_event(overlapped)) {
      // As Windows does: wait on the caller's event (an auto-reset one is consumed).
      while (wait_for(event, INFINITE, false) != WAIT_OBJECT_0) {
      }
    }
    std::unique_lock lock(p.mu);
    // The event alone does not prove completion, since it may be absent or set by something else,
    // so `done` decides. complete_io sets it under this mutex and then notifies.
    p.cv.wait(lock, [&] { return pending->done; });
  }
  DWORD error;
  DWORD transferred;
  {
    // Read under the mutex that complete_io holds while it writes both fields, so the two values
    // belong together.
    std::lock_guard lock(p.mu);
    error = static_cast<DWORD>(overlapped->Internal);
    transferred = static_cast<DWORD>(overlapped->InternalHigh);
  }
  if (bytes != nullptr) *bytes = transferred;
  if (error != ERROR_SUCCESS) {
    set_error(error);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD size) {
  Process& p = process();
  std::string text;  // one or more NUL-terminated strings, then one more NUL
  {
    std::lock_guard lock(p.mu);
    if (device == nullptr) {
      for (const auto& [name, targets] : p.dos_devices) {
        // Each name keeps its own NUL and one more closes the list: names A and B give 5
        // characters, and that full count is returned.
        if (!targets.empty()) text += name + '\0';
      }
    } else {
      auto it = p.dos_devices.find(upper(device));
      if (it == p.dos_devices.end() || it->second.empty()) {
        set_error(ERROR_FILE_NOT_FOUND);
        return 0;
      }
      text = it->second.back() + '\0';
    }
  }
  text += '\0';
  if (target == nullptr || size < text.size()) {
    set_error(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(target, text.data(), text.size());
  set_error(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

BOOL WINAPI DefineDosDeviceA(DWORD flags, LPCSTR device, LPCSTR target) {
  if (device == nullptr || *device == '\0') {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Process& p = process();
  std::lock_guard lock(p.mu);
  // operator[] creates an empty list for an unknown name, even on removal. Lookups treat an empty
  // list as undefined, and the removal paths below erase it.
  std::vector<std::string>& definitions = p.dos_devices[upper(device)];
  if ((flags & DDD_REMOVE_DEFINITION) == 0) {
    if (target == nullptr || *target == '\0') {
      set_error(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Added on top of older definitions, which stay below and show again once this one is removed.
    definitions.push_back(target);
    return TRUE;
  }
  // Removal: the newest definition, or the newest one matching the target
  // (exactly, or as a prefix without DDD_EXACT_MATCH_ON_REMOVE).
  for (auto it = definitions.rbegin(); it != definitions.rend(); ++it) {
    bool match = target == nullptr || ((flags & DDD_EXACT_MATCH_ON_REMOVE) != 0
                                           ? iequals(*it, target)
                                           : upper(*it).rfind(upper(target), 0) == 0);
    if (match) {
      // A reverse iterator's base() points one past its element, so the next one's base() is the
      // element itself: for the last of three, base() is the end and next(it).base() is the third.
      definitions.erase(std::next(it).base());
      // Erasing the map entry destroys the list that `definitions` refers to, so nothing may use
      // it after this.
      if (definitions.empty()) p.dos_devices.erase(upper(device));
      return TRUE;
    }
  }
  if (definitions.empty()) p.dos_devices.erase(upper(device));
  set_error(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

// The module handle is ignored: each caller gets the path configured for the machine.
DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR name, DWORD size) {
  std::string path = current_shared().module_path;
  if (size == 0 || name == nullptr) {
    set_error(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Strictly less, to leave room for the NUL: with size 10, a path of 9 characters fits and one of
  // 10 is cut to 9.
  if (path.size() < size) {
    std::memcpy(name, path.c_str(), path.size() + 1);
    set_error(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
  }
  // Too small: cut to size - 1 characters and a NUL, return size.
  std::memcpy(name, path.data(), size - 1);
  name[size - 1] = '\0';
  set_error(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

DWORD WINAPI GetShortPathNameA(LPCSTR long_path, LPSTR short_path, DWORD size) {
  if (long_path == nullptr) {
    set_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<WindowsPath> path = parse_windows_path(long_path);
  if (!path) {
    set_error(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  ResolvedPath resolved = resolve_path(current_root(), *path);
  // The short form is known only for a path that exists, so there is nothing to return otherwise.
  if (!resolved.exists) {
    set_error(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  set_error(ERROR_SUCCESS);
  // The last error is already ERROR_SUCCESS here, so a caller notices a buffer that is too small
  // by a result larger than the size it passed.
  return copy_out(resolved.short_path, short_path, size);
}

}  // extern "C"
