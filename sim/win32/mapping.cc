// File mappings backed by POSIX shared memory, named after the machine root
// so that every process of the machine shares a named section. The first
// page of each object is a header holding the section's size and how many
// handles and views of it exist in all processes; the object is unlinked
// when that count drops to zero, so the next creation starts fresh. Header
// changes happen under the machine's cross-process lock.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"

namespace simwin::detail {
namespace {

// Checked by CreateFileMappingA before it trusts the header of an object that already exists.
constexpr uint32_t kMagic = 0x5357494e;  // "SWIN"
constexpr DWORD kErrorInvalidAddress = 487;
constexpr DWORD kPageReadonly = 0x02;

// Lies at offset 0 of the shared object. The creator writes it with refs at 1, and later changes
// go through adjust_refs.
struct SectionHeader {
  uint32_t magic;
  uint32_t refs;  // handles and views, in every process
  uint64_t size;
};

// A whole page, because mmap offsets must be page multiples. With 4096-byte pages, section offset
// 0 is at object offset 4096.
size_t header_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

// Shared by the mapping object and its views, so the descriptor stays open until the last of them
// in this process is gone. The destructor closes only the descriptor; the count across processes
// is lowered separately, by release.
struct Section {
  int fd = -1;
  std::string shm_name;
  std::string root;
  uint64_t size = 0;
  ~Section() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Adds `delta` to the section's count; unlinks it at zero. Caller holds the machine lock.
void adjust_refs(const Section& section, int delta) {
  void* page = ::mmap(nullptr, header_size(), PROT_READ | PROT_WRITE, MAP_SHARED, section.fd, 0);
  if (page == MAP_FAILED) return;
  auto* header = static_cast<SectionHeader*>(page);
  // Widened to signed 64 bits so that a delta of -1 subtracts: 1 + -1 gives 0, which marks the
  // last reference.
  header->refs = static_cast<uint32_t>(static_cast<int64_t>(header->refs) + delta);
  bool last = header->refs == 0;
  ::munmap(page, header_size());
  // Unlinking removes only the name; memory that is still mapped stays valid until it is unmapped.
  if (last) ::shm_unlink(section.shm_name.c_str());
}

void release(const std::shared_ptr<Section>& section) {
  with_machine_lock(section->root, [&] { adjust_refs(*section, -1); });
}

// Its closed() gives back the reference CreateFileMappingA took for the handle. Views hold
// references of their own, so they outlast it.
struct MappingObject : Object {
  static constexpr Kind kKind = Kind::kMapping;
  MappingObject() : Object(kKind) {}
  std::shared_ptr<Section> section;
  void closed() override { release(section); }
};

std::string object_name(const std::string& root, const char* name) {
  std::string text;
  if (name == nullptr || *name == '\0') {
    unsigned n;
    {
      std::lock_guard lock(process().mu);
      // The process id keeps unnamed sections of different processes apart, and the counter those
      // of one process: a counter at 3 in process 1200 gives "anon-1200-4".
      n = ++process().next_unnamed_section;
    }
    text = "anon-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  } else {
    // Slashes are replaced because a portable POSIX shared memory name has one only at its start.
    for (const char* c = name; *c != '\0'; ++c) text += *c == '/' ? '_' : *c;
  }
  return shm_prefix(root) + text;
}

}  // namespace
}  // namespace simwin::detail

using namespace simwin::detail;

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD size_high,
                                 DWORD size_low, LPCSTR name) {
  bool descriptor = security != nullptr && security->lpSecurityDescriptor != nullptr;
  // Recorded before any check, so calls that fail are listed too.
  record("CreateFileMappingA " + std::string(name != nullptr && *name != '\0' ? name : "(unnamed)") +
         " security=" + (descriptor ? "descriptor" : "default"));
  std::string root = current_root();
  if (load_shared(root).fail_mapping) {
    set_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (file != INVALID_HANDLE_VALUE) {  // sections of the paging file only
    set_error(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (protect != PAGE_READWRITE && protect != kPageReadonly) {
    set_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 0x1000 give 0x100001000.
  uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;
  auto section = std::make_shared<Section>();
  section->root = root;
  section->shm_name = object_name(root, name);
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  // The lock covers creation and the header write together, so another process taking it cannot
  // find an object whose header is not yet written.
  with_machine_lock(root, [&] {
    // O_EXCL makes creation fail with EEXIST if the name is taken, which separates creating a
    // section from opening one.
    int fd = ::shm_open(section->shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Size zero is refused only when creating; opening an existing section never looks at the
      // requested size. Both failure paths unlink the name so that no headerless object is left
      // behind.
      if (size == 0 || ::ftruncate(fd, static_cast<off_t>(header_size() + size)) != 0) {
        ::close(fd);
        ::shm_unlink(section->shm_name.c_str());
        error = size == 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY;
        return;
      }
      SectionHeader header{kMagic, 1, size};
      if (::pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        ::close(fd);
        ::shm_unlink(section->shm_name.c_str());
        error = ERROR_NOT_ENOUGH_MEMORY;
        return;
      }
      section->fd = fd;
      section->size = size;
      return;
    }
    if (errno != EEXIST) {
      error = ERROR_ACCESS_DENIED;
      return;
    }
    fd = ::shm_open(section->shm_name.c_str(), O_RDWR | O_CLOEXEC, 0600);
    SectionHeader header{};
    if (fd < 0 || ::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        header.magic != kMagic) {
      if (fd >= 0) ::close(fd);
      error = ERROR_ACCESS_DENIED;
      return;
    }
    section->fd = fd;
    // The size comes from the header, so views are checked against what the creator asked for.
    section->size = header.size;
    existed = true;
    adjust_refs(*section, +1);
  });
  if (error != ERROR_SUCCESS) {
    set_error(error);
    return nullptr;
  }
  auto object = std::make_shared<MappingObject>();
  object->section = section;
  HANDLE handle = add_handle(object);
  // Set last, because an existing section still returns a valid handle and only the error code
  // tells the caller it was not new.
  set_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T size) {
  auto object = find_handle_as<MappingObject>(mapping);
  if (!object) {
    set_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const Section& section = *object->section;
  if (load_shared(section.root).fail_map_view) {
    set_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
  // An offset equal to the size passes here but is refused below, where the length comes out as
  // zero or the end lies past the section.
  if (offset % header_size() != 0 || offset > section.size) {
    set_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Size zero means the rest of the section: with size 10000 and offset 4096 the view is 5904
  // bytes long.
  uint64_t length = size == 0 ? section.size - offset : size;
  if (length == 0 || offset + length > section.size) {
    set_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int prot = (access & FILE_MAP_WRITE) != 0 ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view = ::mmap(nullptr, static_cast<size_t>(length), prot, MAP_SHARED, section.fd,
                      static_cast<off_t>(header_size() + offset));
  if (view == MAP_FAILED) {
    set_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The view takes its own reference only once mmap has succeeded, so the failures above have
  // nothing to undo.
  with_machine_lock(section.root, [&] { adjust_refs(section, +1); });
  {
    std::lock_guard lock(process().mu);
    // Keyed by the address UnmapViewOfFile will be given. Holding the section here keeps its name
    // and root available after the mapping handle is closed.
    process().views[view] = View{static_cast<size_t>(length), object->section};
  }
  set_error(ERROR_SUCCESS);
  return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID address) {
  View view;
  {
    Process& p = process();
    std::lock_guard lock(p.mu);
    // Only the exact address MapViewOfFile returned is found, not one inside the view.
    auto it = p.views.find(address);
    if (it == p.views.end()) {
      set_error(kErrorInvalidAddress);
      return FALSE;
    }
    // Copied out so that the process lock is dropped before release takes the machine lock.
    view = it->second;
    p.views.erase(it);
  }
  ::munmap(const_cast<void*>(address), view.length);
  release(view.section);
  return TRUE;
}

}  // extern "C"
