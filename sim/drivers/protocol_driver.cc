/*
 * Simulates a packet-capture protocol driver and the network adapters under it, so that client
 * code can open devices, bind, query OIDs, send and read frames without a kernel. A handle
 * forwards its I/O to handle_io, which finds the handle's record by index, notes what was asked
 * and dispatches on the kind of request. Reads and requests that cannot finish at once are parked,
 * then completed by deliver, complete_pending_requests, the worker thread, a cancel or a close.
 * The driver's mutex_ guards its state and is taken before an adapter's own mutex_, never after
 * it. Parked I/O is completed after mutex_ is released. A handle must bind and then open an
 * adapter before it can read, send or make NDIS requests.
 */
#include "protocol_driver.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace simdrv {

using simwin::IoRequest;
using simwin::PendingIoRef;

namespace {

// A null pointer gives an empty result whatever size says, so callers can pass optional input
// buffers straight through.
Bytes copy_bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return p ? Bytes(p, p + size) : Bytes();
}

// The adapter name in a bind/open input: the bytes up to the first zero.
std::string name_from_input(const IoRequest& request) {
  // strnlen stops at in_size, so input without a terminator is still read within bounds. Six bytes
  // holding "AB", a zero and "CD" with its zero give "AB".
  const auto* p = static_cast<const char*>(request.in);
  if (!p) return {};
  return std::string(p, strnlen(p, request.in_size));
}

// Compares without regard to case. The size test must come first because std::equal reads as many
// characters of b as a has, and the unsigned char casts keep tolower defined for bytes above 127.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string default_device_name(Build build) {
  switch (build) {
    case Build::Nt4:
      return "ZARNPKT4";
    case Build::Win2k:
      return "ZARNPKT5";
    case Build::Vxd:
      return "ZARNPKT3.VXD";
    case Build::Win9xStatic:
      return "ZARNPKT3";
  }
  // Reached only when build holds a value outside the cases above.
  return {};
}

// ---- the miniport ------------------------------------------------------------

class StatsHandle : public simwin::DeviceHandle {
 public:
  // Holding a shared_ptr keeps the adapter alive for as long as a client has this handle open.
  explicit StatsHandle(std::shared_ptr<MiniportDevice> miniport) : miniport_(std::move(miniport)) {}
  DWORD io(const IoRequest& request, DWORD* transferred, const PendingIoRef&) override {
    return miniport_->query_global_stats(request, transferred);
  }

 private:
  std::shared_ptr<MiniportDevice> miniport_;
};

// The two names must be declared ahead of miniport_ in the class: members are initialised in
// declaration order, and the last initialiser here moves the argument's contents away.
MiniportDevice::MiniportDevice(Miniport miniport)
    : name_(miniport.name), device_name_(miniport.device_name), miniport_(std::move(miniport)) {}

// Returns a snapshot taken under the lock; later sends, sets or deliveries do not show in it.
Miniport MiniportDevice::state() const {
  std::lock_guard lock(mutex_);
  return miniport_;
}

void MiniportDevice::set_oid(DWORD oid, Bytes answer) {
  std::lock_guard lock(mutex_);
  miniport_.oids[oid] = std::move(answer);
}

// A failure overrides the stored answer without removing it, so passing NDIS_STATUS_SUCCESS brings
// the earlier answer back.
void MiniportDevice::fail_oid(DWORD oid, DWORD ndis_status) {
  std::lock_guard lock(mutex_);
  if (ndis_status == NDIS_STATUS_SUCCESS)
    miniport_.failing.erase(oid);
  else
    miniport_.failing[oid] = ndis_status;
}

std::optional<Bytes> MiniportDevice::oid(DWORD oid) const {
  std::lock_guard lock(mutex_);
  auto it = miniport_.oids.find(oid);
  if (it == miniport_.oids.end()) return std::nullopt;
  return it->second;
}

std::vector<DWORD> MiniportDevice::global_stats_queries() const {
  std::lock_guard lock(mutex_);
  return stats_queries_;
}

// shared_from_this needs the device to be owned by a shared_ptr already, which add_miniport
// arranges.
std::unique_ptr<simwin::DeviceHandle> MiniportDevice::open(DWORD, DWORD, DWORD, DWORD* error) {
  if (error) *error = ERROR_SUCCESS;
  return std::make_unique<StatsHandle>(shared_from_this());
}

// Answers from the same OID table that answer_ndis reads and writes, so a value set through the
// protocol driver is visible here too. Failures come back as Win32 errors, not as an NDIS status
// in a record.
DWORD MiniportDevice::query_global_stats(const IoRequest& request, DWORD* transferred) {
  *transferred = 0;
  if (request.kind != IoRequest::kIoctl || request.code != IOCTL_NDIS_QUERY_GLOBAL_STATS)
    return ERROR_INVALID_PARAMETER;
  if (!request.in || request.in_size < sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
  DWORD oid;
  std::memcpy(&oid, request.in, sizeof oid);
  std::lock_guard lock(mutex_);
  // Logged before the outcome is known, so global_stats_queries also lists OIDs that were refused;
  // malformed calls have already returned and are not listed.
  stats_queries_.push_back(oid);
  if (miniport_.failing.count(oid)) return ERROR_GEN_FAILURE;
  auto it = miniport_.oids.find(oid);
  if (it == miniport_.oids.end()) return ERROR_NOT_SUPPORTED;
  const Bytes& answer = it->second;
  // An empty answer succeeds even with no output buffer. For a 6-byte answer and a 4-byte buffer
  // the call fails and nothing is copied.
  if (request.out_size < answer.size() || (!request.out && !answer.empty())) return ERROR_INSUFFICIENT_BUFFER;
  if (!answer.empty()) std::memcpy(request.out, answer.data(), answer.size());
  *transferred = static_cast<DWORD>(answer.size());
  return ERROR_SUCCESS;
}

// ---- the protocol driver ----------------------------------------------------------

class DriverHandle : public simwin::DeviceHandle {
 public:
  // index is the position of this handle's record in opens_. Records are kept after a close, so
  // the index stays valid and tests can still inspect a closed handle.
  DriverHandle(std::shared_ptr<ProtocolDriver> driver, size_t index) : driver_(std::move(driver)), index_(index) {}
  ~DriverHandle() override { close(); }
  DWORD io(const IoRequest& request, DWORD* transferred, const PendingIoRef& pending) override {
    return driver_->handle_io(index_, request, transferred, pending);
  }
  void close() override {
    // close can run explicitly and again from the destructor; the flag makes the second call do
    // nothing, so live_handles_ drops once per handle.
    if (closed_) return;
    closed_ = true;
    driver_->handle_close(index_);
  }

 private:
  std::shared_ptr<ProtocolDriver> driver_;
  size_t index_;
  bool closed_ = false;
};

ProtocolDriver::ProtocolDriver(Build build) : build_(build) {
  timestamp_info_.NtFamily = is_9x() ? 0 : 1;
  timestamp_info_.Frequency = 3579545;
  // Started last, because the thread may run at once and uses the members set up before it.
  worker_ = std::thread([this] { worker(); });
}

ProtocolDriver::~ProtocolDriver() {
  {
    // stopping_ changes under the mutex so that the worker cannot test it, miss the notification
    // and then sleep for good, which would hang the join.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  worker_wake_.notify_all();
  worker_.join();
}

void ProtocolDriver::attach(std::shared_ptr<MiniportDevice> miniport) {
  std::lock_guard lock(mutex_);
  miniports_.push_back(std::move(miniport));
}

std::shared_ptr<MiniportDevice> ProtocolDriver::miniport(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const auto& m : miniports_)
    if (same_name(m->name(), name)) return m;
  return nullptr;
}

void ProtocolDriver::deliver(const Bytes& frame) {
  std::string name;
  {
    // The inner scope releases mutex_ before the other overload locks it again; the mutex is not
    // recursive. With no adapter attached the frame is dropped.
    std::lock_guard lock(mutex_);
    if (miniports_.empty()) return;
    name = miniports_.front()->name();
  }
  deliver(name, frame);
}

// Hands the frame to the oldest parked read on that adapter, or queues it on the adapter if none
// is waiting. One frame satisfies one read, even when several handles are open. A frame for an
// unknown adapter is dropped.
void ProtocolDriver::deliver(const std::string& adapter_name, const Bytes& frame) {
  std::vector<Completion> done;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<MiniportDevice> target;
    for (const auto& m : miniports_)
      if (same_name(m->name(), adapter_name)) target = m;
    if (!target) return;
    auto it = std::find_if(pending_reads_.begin(), pending_reads_.end(),
                           [&](const Pending& p) { return p.miniport == target; });
    if (it != pending_reads_.end()) {
      // The packet is filled while mutex_ is held, so a concurrent cancel or close cannot abort
      // the same read; only the completion waits until the lock is released.
      done.push_back({it->io, ERROR_SUCCESS, fill_packet(it->request, frame)});
      pending_reads_.erase(it);
    } else {
      std::lock_guard mlock(target->mutex_);
      target->miniport_.received.push_back(frame);
    }
  }
  // Wakes synchronous readers, which look in the adapter's queue themselves and go back to sleep
  // if there is nothing for them.
  frames_.notify_all();
  finish(done);
}

// Affects requests that arrive later; those already parked keep their deadline. Without a delay a
// request stays parked until complete_pending_requests or a close ends it.
void ProtocolDriver::pend_requests(bool pend, std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(mutex_);
  pend_requests_ = pend;
  pend_delay_ = delay;
}

size_t ProtocolDriver::complete_pending_requests() {
  std::vector<Completion> done;
  {
    std::lock_guard lock(mutex_);
    for (auto& p : pending_requests_) {
      // The private flag is worked out again from the control code, since it decides whether the
      // parked miniport pointer, null for private requests, is used.
      answer_request(p.open, p.request, p.miniport, p.request.code == IOCTL_Z32I_PRIVATE_REQUEST);
      done.push_back({p.io, ERROR_SUCCESS, Z32I_REQUEST_RECORD_SIZE});
    }
    // The two queues run in parallel, entry i of one belonging to entry i of the other, so they
    // must be cleared, pushed and erased together.
    pending_requests_.clear();
    request_deadlines_.clear();
  }
  const size_t completed = done.size();
  finish(done);
  return completed;
}

size_t ProtocolDriver::pending_requests() const {
  std::lock_guard lock(mutex_);
  return pending_requests_.size();
}

size_t ProtocolDriver::pending_reads() const {
  std::lock_guard lock(mutex_);
  return pending_reads_.size();
}

// Stays in force for later opens until set back to ERROR_SUCCESS. A refused open leaves no record
// and does not count as a live handle.
void ProtocolDriver::fail_open(DWORD error) {
  std::lock_guard lock(mutex_);
  open_error_ = error;
}

void ProtocolDriver::fail_sends(DWORD error) {
  std::lock_guard lock(mutex_);
  send_error_ = error;
}

void ProtocolDriver::fail_private_requests(DWORD ndis_status) {
  std::lock_guard lock(mutex_);
  private_failure_ = ndis_status;
}

void ProtocolDriver::set_unload_word(DWORD word) {
  std::lock_guard lock(mutex_);
  unload_word_ = word;
}

void ProtocolDriver::set_timestamp_info(const Z32I_TIMESTAMP_RECORD& record) {
  std::lock_guard lock(mutex_);
  timestamp_info_ = record;
}

void ProtocolDriver::reject_timestamp_info(DWORD ndis_status) {
  std::lock_guard lock(mutex_);
  timestamp_rejection_ = ndis_status;
}

void ProtocolDriver::set_pci_ids(WORD bus, WORD slot, WORD vendor, WORD device) {
  std::lock_guard lock(mutex_);
  pci_ids_[{bus, slot}] = {vendor, device};
}

void ProtocolDriver::set_refusal_code(DWORD code) {
  std::lock_guard lock(mutex_);
  refusal_code_ = code;
}

std::vector<OpenRecord> ProtocolDriver::opens() const {
  std::lock_guard lock(mutex_);
  // Copies the records into a vector, so the caller can examine them without the lock.
  return {opens_.begin(), opens_.end()};
}

OpenRecord ProtocolDriver::open_record(size_t index) const {
  std::lock_guard lock(mutex_);
  return opens_.at(index);
}

size_t ProtocolDriver::open_handles() const {
  std::lock_guard lock(mutex_);
  return live_handles_;
}

std::optional<LoopbackSetting> ProtocolDriver::loopback() const {
  std::lock_guard lock(mutex_);
  return loopback_;
}

std::optional<BYTE> ProtocolDriver::timestamp_resolution() const {
  std::lock_guard lock(mutex_);
  return timestamp_resolution_;
}

std::unique_ptr<simwin::DeviceHandle> ProtocolDriver::open(DWORD access, DWORD share, DWORD flags, DWORD* error) {
  std::lock_guard lock(mutex_);
  if (open_error_ != ERROR_SUCCESS) {
    if (error) *error = open_error_;
    return nullptr;
  }
  if (error) *error = ERROR_SUCCESS;
  OpenRecord record;
  record.access = access;
  record.share = share;
  record.flags = flags;
  opens_.push_back(std::move(record));
  ++live_handles_;
  // The index is taken after the push, under the same lock, so it names the record just added.
  return std::make_unique<DriverHandle>(shared_from_this(), opens_.size() - 1);
}

void ProtocolDriver::handle_close(size_t open) {
  std::vector<Completion> done;
  {
    std::lock_guard lock(mutex_);
    opens_[open].closed = true;
    --live_handles_;
    // Closing a handle cancels what is still outstanding on it.
    for (auto it = pending_reads_.begin(); it != pending_reads_.end();) {
      if (it->open == open) {
        done.push_back({it->io, ERROR_OPERATION_ABORTED, 0});
        it = pending_reads_.erase(it);
      } else {
        ++it;
      }
    }
    // Walks by index because both parallel queues must lose the same entry. After an erase the
    // next entry has moved into position i, so i stays put.
    for (size_t i = 0; i < pending_requests_.size();) {
      if (pending_requests_[i].open == open) {
        done.push_back({pending_requests_[i].io, ERROR_OPERATION_ABORTED, 0});
        pending_requests_.erase(pending_requests_.begin() + static_cast<std::ptrdiff_t>(i));
        request_deadlines_.erase(request_deadlines_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  // Lets a synchronous read blocked on this handle wake, see closed and return
  // ERROR_OPERATION_ABORTED.
  frames_.notify_all();
  finish(done);
}

// Runs under mutex_ up to the dispatch. Read, write, bind and cancel keep that lock, while the two
// request codes give it up first. The 9x builds read and send through control codes and the others
// through plain reads and writes, so the wrong form for the build is refused.
DWORD ProtocolDriver::handle_io(size_t open, const IoRequest& request, DWORD* transferred,
                                const PendingIoRef& pending) {
  DWORD ignored = 0;
  if (!transferred) transferred = &ignored;
  *transferred = 0;
  std::unique_lock lock(mutex_);
  OpenRecord& record = opens_[open];
  if (request.kind == IoRequest::kRead) {
    if (is_9x()) return ERROR_INVALID_PARAMETER;
    return read(open, request, request.out, transferred, pending, lock);
  }
  if (request.kind == IoRequest::kWrite) {
    if (is_9x()) return ERROR_INVALID_PARAMETER;
    return send(open, request, transferred);
  }

  record.codes.push_back(request.code);
  switch (request.code) {
    case IOCTL_Z32I_BIND_ADAPTER:
      return bind(open, request, false);
    case IOCTL_Z32I_OPEN_ADAPTER:
      return bind(open, request, true);
    case IOCTL_Z32I_NDIS_REQUEST:
      // request takes mutex_ itself, so holding it here would deadlock. The explicit this-> is
      // needed because the parameter named request hides the method.
      lock.unlock();
      return this->request(open, request, transferred, pending, false);
    case IOCTL_Z32I_PRIVATE_REQUEST:
      lock.unlock();
      return this->request(open, request, transferred, pending, true);
    case IOCTL_Z32I_READ_PACKET:
    case IOCTL_Z32I_READ_PACKET_EX: {
      if (!is_9x()) return ERROR_INVALID_PARAMETER;
      if (request.code == IOCTL_Z32I_READ_PACKET_EX && request.in && request.in_size >= Z32I_PACKET_HEADER_SIZE) {
        // The routine's address is only recorded for tests, and memcpy copes with a packet at any
        // alignment.
        uintptr_t routine = 0;
        std::memcpy(&routine, static_cast<const BYTE*>(request.in) + offsetof(Z32I_PACKET_BUFFER, CompletionRoutine),
                    sizeof routine);
        record.read_ex_routines.push_back(routine);
      }
      // The packet may come in either buffer; the output buffer wins when both are given. Its
      // address is also what a later cancel is matched against.
      return read(open, request, request.out ? request.out : request.in, transferred, pending, lock);
    }
    case IOCTL_Z32I_SEND_PACKET:
    case IOCTL_Z32I_SEND_PACKET_EX:
      if (!is_9x()) return ERROR_INVALID_PARAMETER;
      if (request.code == IOCTL_Z32I_SEND_PACKET_EX && request.overlapped)
        record.send_ex_offsets.push_back(request.overlapped->Offset);
      return send(open, request, transferred);
    case IOCTL_Z32I_CANCEL_READ:
      return cancel_read(open, request, transferred, lock);
    case IOCTL_Z32I_SET_BPF_PROGRAM:
      record.bpf_program = copy_bytes(request.in, request.in_size);
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Serves both steps. Binding stores the adapter's own spelling of the name, and opening succeeds
// only if the input names that same adapter. Called with mutex_ held.
DWORD ProtocolDriver::bind(size_t open, const IoRequest& request, bool open_adapter) {
  OpenRecord& record = opens_[open];
  (open_adapter ? record.open_input : record.bind_input) = copy_bytes(request.in, request.in_size);
  const std::string name = name_from_input(request);
  std::shared_ptr<MiniportDevice> found;
  for (const auto& m : miniports_)
    if (same_name(m->name(), name)) found = m;
  // Opening needs the adapter this handle is bound to.
  if (found && open_adapter && !same_name(record.adapter, found->name())) found = nullptr;

  // With an OVERLAPPED present, a 9x caller gets ERROR_SUCCESS either way and must read Offset: 0
  // means accepted, otherwise it holds refusal_code_.
  if (is_9x()) {
    // The 9x driver always completes the call and answers in the OVERLAPPED's Offset.
    if (!request.overlapped) return found ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
    request.overlapped->Offset = found ? 0 : refusal_code_;
  } else if (!found) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (found) {
    if (open_adapter)
      record.opened = true;
    else
      record.adapter = found->name();
  }
  return ERROR_SUCCESS;
}

// Logs the request, then parks it or answers it at once. ERROR_SUCCESS means only that the record
// was processed; the NDIS outcome is in the record's Status. Must be called without mutex_ held.
DWORD ProtocolDriver::request(size_t open, const IoRequest& request, DWORD* transferred, const PendingIoRef& pending,
                              bool private_request) {
  if (!request.in || request.in_size < Z32I_REQUEST_RECORD_SIZE || !request.out ||
      request.out_size < Z32I_REQUEST_RECORD_SIZE)
    return ERROR_INVALID_PARAMETER;
  std::unique_lock lock(mutex_);
  OpenRecord& record = opens_[open];
  std::shared_ptr<MiniportDevice> miniport;
  // Private requests concern the driver itself, so they need no bound or opened adapter and leave
  // miniport null.
  if (!private_request) {
    if (!record.opened) return ERROR_GEN_FAILURE;
    for (const auto& m : miniports_)
      if (same_name(m->name(), record.adapter)) miniport = m;
    if (!miniport) return ERROR_GEN_FAILURE;
  }

  Z32I_REQUEST_RECORD seen;
  std::memcpy(&seen, request.in, sizeof seen);
  RequestSeen entry;
  entry.private_request = private_request;
  entry.type = seen.RequestType;
  entry.oid = seen.Oid;
  entry.length = seen.InformationBufferLength;
  // The set data is copied now, because the caller's buffer may change once the call is over.
  if (seen.RequestType == NdisRequestSetInformation)
    entry.set_data = copy_bytes(seen.InformationBuffer, seen.InformationBufferLength);
  record.requests.push_back(std::move(entry));

  // Parking needs a pending reference to complete later, so a synchronous call is answered at once
  // even when pending is switched on.
  if (pend_requests_ && pending) {
    pending_requests_.push_back({open, request, pending, miniport, nullptr});
    // The latest possible time stands for "no deadline"; worker tests for this exact value.
    request_deadlines_.push_back(pend_delay_ ? std::chrono::steady_clock::now() + *pend_delay_
                                             : std::chrono::steady_clock::time_point::max());
    lock.unlock();
    // The worker may be in an untimed sleep, so it must be woken to take up the new deadline.
    worker_wake_.notify_all();
    return ERROR_IO_PENDING;
  }
  answer_request(open, request, miniport, private_request);
  *transferred = Z32I_REQUEST_RECORD_SIZE;
  return ERROR_SUCCESS;
}

void ProtocolDriver::answer_request(size_t, const IoRequest& request, const std::shared_ptr<MiniportDevice>& miniport,
                                    bool private_request) {
  Z32I_REQUEST_RECORD record;
  // The input is read when the request is answered, which for a parked one is later than its
  // submission, so the caller's buffers must stay valid until completion. Working on a local copy
  // also allows in and out to be the same memory.
  std::memcpy(&record, request.in, sizeof record);
  if (private_request)
    answer_private(record);
  else
    answer_ndis(record, *miniport);
  std::memcpy(request.out, &record, sizeof record);
}

// Runs with the driver's mutex_ held and then takes the adapter's, the order that deliver and read
// also follow.
void ProtocolDriver::answer_ndis(Z32I_REQUEST_RECORD& record, MiniportDevice& miniport) {
  std::lock_guard lock(miniport.mutex_);
  Miniport& m = miniport.miniport_;
  record.BytesWritten = 0;
  record.BytesNeeded = 0;
  // Checked first, so a failing OID refuses sets as well as queries and its stored answer does not
  // change.
  if (auto failing = m.failing.find(record.Oid); failing != m.failing.end()) {
    record.Status = failing->second;
    return;
  }
  if (record.RequestType == NdisRequestSetInformation) {
    // A set replaces the stored answer, so the next query of this OID returns what was written.
    m.oids[record.Oid] = copy_bytes(record.InformationBuffer, record.InformationBufferLength);
    record.BytesWritten = record.InformationBufferLength;
    record.Status = NDIS_STATUS_SUCCESS;
    return;
  }
  if (record.RequestType != NdisRequestQueryInformation) {
    record.Status = NDIS_STATUS_NOT_SUPPORTED;
    return;
  }
  auto it = m.oids.find(record.Oid);
  if (it == m.oids.end()) {
    record.Status = NDIS_STATUS_NOT_SUPPORTED;
    return;
  }
  const Bytes& answer = it->second;
  // A 6-byte answer with a 4-byte buffer gives BytesNeeded 6, BytesWritten 0 and an untouched
  // buffer; the caller can retry with 6.
  if (record.InformationBufferLength < answer.size()) {
    record.BytesNeeded = static_cast<DWORD>(answer.size());
    record.Status = NDIS_STATUS_BUFFER_TOO_SHORT;
    return;
  }
  if (!answer.empty()) std::memcpy(record.InformationBuffer, answer.data(), answer.size());
  record.BytesWritten = static_cast<DWORD>(answer.size());
  record.Status = NDIS_STATUS_SUCCESS;
}

// Answers from the driver's own settings, so mutex_ must be held. A case that breaks, through a
// wrong request type or an unknown OID, ends in NDIS_STATUS_NOT_SUPPORTED at the bottom.
void ProtocolDriver::answer_private(Z32I_REQUEST_RECORD& record) {
  record.BytesWritten = 0;
  record.BytesNeeded = 0;
  if (private_failure_ != NDIS_STATUS_SUCCESS) {
    record.Status = private_failure_;
    return;
  }
  auto* buffer = static_cast<BYTE*>(record.InformationBuffer);
  const DWORD length = record.InformationBufferLength;
  const bool query = record.RequestType == NdisRequestQueryInformation;
  const bool set = record.RequestType == NdisRequestSetInformation;
  // Returns true once it has filled in the failure, so the caller just returns. It must pass
  // before reply or any access to buffer, as it also catches a null buffer.
  auto too_short = [&](DWORD needed) {
    if (length >= needed && buffer) return false;
    record.BytesNeeded = needed;
    record.Status = NDIS_STATUS_BUFFER_TOO_SHORT;
    return true;
  };
  auto reply = [&](const void* data, DWORD size) {
    std::memcpy(buffer, data, size);
    record.BytesWritten = size;
    record.Status = NDIS_STATUS_SUCCESS;
  };

  switch (record.Oid) {
    case OID_Z32I_UNLOAD_QUERY:
      if (!query) break;
      if (too_short(sizeof(DWORD))) return;
      reply(&unload_word_, sizeof(DWORD));
      return;
    case OID_Z32I_DISABLE_LOOPBACK: {
      if (!set) break;
      if (too_short(2 * sizeof(DWORD))) return;
      LoopbackSetting setting;
      setting.buffer = copy_bytes(buffer, length);
      std::memcpy(&setting.value, buffer, sizeof(DWORD));
      std::memcpy(&setting.length, buffer + sizeof(DWORD), sizeof(DWORD));
      // The claimed length is capped by what was really supplied. With 14 bytes in all and a
      // claimed length of 10, 14 - 8 = 6 bytes are kept, while setting.length still reports 10.
      const size_t available = length - 2 * sizeof(DWORD);
      setting.bytes = copy_bytes(buffer + 2 * sizeof(DWORD), std::min<size_t>(setting.length, available));
      loopback_ = std::move(setting);
      record.BytesWritten = length;
      record.Status = NDIS_STATUS_SUCCESS;
      return;
    }
    case OID_Z32I_TIMESTAMP_RESOLUTION:
      if (!set) break;
      if (too_short(1)) return;
      timestamp_resolution_ = buffer[0];
      record.BytesWritten = 1;
      record.Status = NDIS_STATUS_SUCCESS;
      return;
    case OID_Z32I_TIMESTAMP_INFO:
      if (!query) break;
      // Tested before the buffer size, so a rejection is reported even for a short buffer.
      if (timestamp_rejection_ != NDIS_STATUS_SUCCESS) {
        record.Status = timestamp_rejection_;
        return;
      }
      if (too_short(sizeof(Z32I_TIMESTAMP_RECORD))) return;
      reply(&timestamp_info_, sizeof(Z32I_TIMESTAMP_RECORD));
      return;
    case OID_Z32I_PCI_IDS_BY_SLOT: {
      if (!query) break;
      if (too_short(2 * sizeof(WORD))) return;
      WORD bus, slot;
      // The buffer serves both ways: bus and slot are read out of it before the vendor and device
      // ids overwrite the same four bytes.
      std::memcpy(&bus, buffer, sizeof bus);
      std::memcpy(&slot, buffer + sizeof bus, sizeof slot);
      auto it = pci_ids_.find({bus, slot});
      if (it == pci_ids_.end()) {
        record.Status = NDIS_STATUS_FAILURE;
        return;
      }
      const WORD ids[2] = {it->second.first, it->second.second};
      reply(ids, sizeof ids);
      return;
    }
    default:
      break;
  }
  record.Status = NDIS_STATUS_NOT_SUPPORTED;
}

// Writes a frame and its result fields into the caller's packet and returns the bytes transferred,
// header included. The buffer must be at least Z32I_PACKET_HEADER_SIZE long, which read checks
// before filling or parking.
DWORD ProtocolDriver::fill_packet(const IoRequest& request, const Bytes& frame) {
  auto* packet = static_cast<BYTE*>(request.out ? request.out : const_cast<void*>(request.in));
  const DWORD size = request.out ? request.out_size : request.in_size;
  DWORD capacity;
  std::memcpy(&capacity, packet + offsetof(Z32I_PACKET_BUFFER, DataLength), sizeof capacity);
  // The smaller of the caller's DataLength and the real room after the header. With DataLength 200
  // but room for 100, a 150-byte frame is cut to 100; DriverResult1 then says 150 and
  // DriverResult2 says 100.
  capacity = std::min<DWORD>(capacity, size - static_cast<DWORD>(Z32I_PACKET_HEADER_SIZE));
  const DWORD copied = std::min<DWORD>(capacity, static_cast<DWORD>(frame.size()));
  if (copied) std::memcpy(packet + Z32I_PACKET_HEADER_SIZE, frame.data(), copied);
  const DWORD status = 0, result1 = static_cast<DWORD>(frame.size()), result2 = copied;
  std::memcpy(packet + offsetof(Z32I_PACKET_BUFFER, Status), &status, sizeof status);
  std::memcpy(packet + offsetof(Z32I_PACKET_BUFFER, DriverResult1), &result1, sizeof result1);
  std::memcpy(packet + offsetof(Z32I_PACKET_BUFFER, DriverResult2), &result2, sizeof result2);
  return static_cast<DWORD>(Z32I_PACKET_HEADER_SIZE) + copied;
}

// Takes a queued frame if there is one, else parks the read or, with no pending reference, blocks.
// lock must hold mutex_ on entry, and the wait releases it so that deliver can get in.
DWORD ProtocolDriver::read(size_t open, const IoRequest& request, const void* buffer, DWORD* transferred,
                           const PendingIoRef& pending, std::unique_lock<std::mutex>& lock) {
  const DWORD size = request.out ? request.out_size : request.in_size;
  if (!buffer || size < Z32I_PACKET_HEADER_SIZE) return ERROR_INVALID_PARAMETER;
  OpenRecord& record = opens_[open];
  // Recorded before the opened check, so reads refused for want of an open adapter appear too.
  record.read_buffers.push_back(buffer);
  if (!record.opened) return ERROR_GEN_FAILURE;
  std::shared_ptr<MiniportDevice> miniport;
  for (const auto& m : miniports_)
    if (same_name(m->name(), record.adapter)) miniport = m;
  if (!miniport) return ERROR_GEN_FAILURE;

  // Removes the oldest queued frame, so frames are read in the order they were delivered.
  auto take_frame = [&]() -> std::optional<Bytes> {
    std::lock_guard mlock(miniport->mutex_);
    auto& queue = miniport->miniport_.received;
    if (queue.empty()) return std::nullopt;
    Bytes frame = std::move(queue.front());
    queue.erase(queue.begin());
    return frame;
  };
  if (auto frame = take_frame()) {
    *transferred = fill_packet(request, *frame);
    return ERROR_SUCCESS;
  }
  if (pending) {
    // The queue was found empty under the same mutex_ that deliver takes, so no frame can slip in
    // between that look and this push.
    pending_reads_.push_back({open, request, pending, miniport, buffer});
    return ERROR_IO_PENDING;
  }
  // A synchronous read waits for a frame, as on the real machine.
  for (;;) {
    frames_.wait(lock);
    // The wait may end for another adapter's frame, another handle's close or no reason at all, so
    // closed and the queue are both tested again on every pass.
    if (opens_[open].closed) return ERROR_OPERATION_ABORTED;
    if (auto frame = take_frame()) {
      *transferred = fill_packet(request, *frame);
      return ERROR_SUCCESS;
    }
  }
}

// Sends complete at once and are never parked. A handle without an open adapter is refused before
// send_error_ is considered, and neither failure records a frame.
DWORD ProtocolDriver::send(size_t open, const IoRequest& request, DWORD* transferred) {
  OpenRecord& record = opens_[open];
  if (!record.opened) return ERROR_GEN_FAILURE;
  if (send_error_ != ERROR_SUCCESS) return send_error_;
  record.sent.push_back(copy_bytes(request.in, request.in_size));
  *transferred = request.in_size;
  return ERROR_SUCCESS;
}

DWORD ProtocolDriver::cancel_read(size_t open, const IoRequest& request, DWORD* transferred,
                                  std::unique_lock<std::mutex>& lock) {
  opens_[open].cancel_inputs.push_back(copy_bytes(request.in, request.in_size));
  std::vector<Completion> done;
  for (auto it = pending_reads_.begin(); it != pending_reads_.end();) {
    // Matches by address: the cancel must pass the same packet pointer the read was given, and its
    // contents are not compared. Finding no match still returns ERROR_SUCCESS.
    if (it->open == open && it->buffer == request.in) {
      done.push_back({it->io, ERROR_OPERATION_ABORTED, 0});
      it = pending_reads_.erase(it);
    } else {
      ++it;
    }
  }
  *transferred = 0;
  lock.unlock();
  finish(done);
  return ERROR_SUCCESS;
}

// Call without mutex_ held, so that whatever a completion sets off can enter the driver again.
void ProtocolDriver::finish(std::vector<Completion>& completions) {
  for (const auto& c : completions) simwin::complete_io(c.io, c.error, c.transferred);
  completions.clear();
}

// Answers parked requests whose delay has run out. Only the front of the queue is examined, so
// timed requests finish in order of arrival.
void ProtocolDriver::worker() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    std::vector<Completion> done;
    while (!pending_requests_.empty() && request_deadlines_.front() <= now) {
      Pending& p = pending_requests_.front();
      answer_request(p.open, p.request, p.miniport, p.request.code == IOCTL_Z32I_PRIVATE_REQUEST);
      done.push_back({p.io, ERROR_SUCCESS, Z32I_REQUEST_RECORD_SIZE});
      pending_requests_.pop_front();
      request_deadlines_.pop_front();
    }
    if (!done.empty()) {
      lock.unlock();
      finish(done);
      lock.lock();
      // The lock was released during the completions, so stopping_, the queue and the time must
      // all be looked at afresh before sleeping.
      continue;
    }
    // Sleeps without a limit when nothing is parked or the front request has no deadline; a new
    // request or the destructor wakes it.
    if (pending_requests_.empty() || request_deadlines_.front() == std::chrono::steady_clock::time_point::max())
      worker_wake_.wait(lock);
    else
      worker_wake_.wait_until(lock, request_deadlines_.front());
  }
}

// ---- installation ---------------------------------------------------------------------

std::shared_ptr<ProtocolDriver> install_protocol_driver(Build build, const std::string& name) {
  // make_shared is required, not just convenient: open calls shared_from_this on the driver.
  auto driver = std::make_shared<ProtocolDriver>(build);
  const std::string device = name.empty() ? default_device_name(build) : name;
  // The build decides how the driver is registered: as a kernel driver, as a dynamically loaded
  // one, or as a device that is simply present.
  switch (build) {
    case Build::Nt4:
    case Build::Win2k:
      simwin::register_kernel_driver(device, device, driver);
      break;
    case Build::Vxd:
      simwin::register_dynamic_driver(device, driver);
      break;
    case Build::Win9xStatic:
      simwin::register_device(device, driver);
      break;
  }
  return driver;
}

// Either link is optional: an empty device name leaves the adapter without a statistics device of
// its own, and a null driver leaves it unattached, so nothing can bind to it until attach is
// called.
std::shared_ptr<MiniportDevice> add_miniport(Miniport miniport, const std::shared_ptr<ProtocolDriver>& driver) {
  auto device = std::make_shared<MiniportDevice>(std::move(miniport));
  if (!device->device_name().empty()) simwin::register_device(device->device_name(), device);
  if (driver) driver->attach(device);
  return device;
}

}  // namespace simdrv
