// The package's NDIS protocol driver ZARNPKT as the simulated machine runs it,
// in its three builds (ZARNPKT4 for NT 4, ZARNPKT5 for Windows 2000 and
// later, ZARNPKT3 for 9x), and the adapters' miniports it binds to.
//
// A test installs the driver into this process's machine, adds miniports,
// lets the code under test talk to it through CreateFileA/DeviceIoControl/
// ReadFile/WriteFile, and then looks at what the driver received:
//
//   simwin::Machine machine;
//   auto driver = simdrv::install_protocol_driver(simdrv::Build::Win2k);
//   simdrv::Miniport nic{.name = "\\Device\\{6B1C...}", .device_name = "{6B1C...}"};
//   nic.oids[OID_GEN_VENDOR_ID] = {0x00, 0xA0, 0xC9, 0x01};
//   simdrv::add_miniport(nic, driver);
//   ... code under test ...
//   EXPECT_EQ(driver->opens().at(0).codes, (std::vector<DWORD>{IOCTL_Z32I_BIND_ADAPTER, ...}));
//
// Everything is safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "ndis.h"
#include "win32.h"
#include "zarnpkt.h"

namespace simdrv {

using Bytes = std::vector<uint8_t>;

// One adapter's miniport.
// The `{}` initializers let a test name only the fields it needs.
struct Miniport {
  // The adapter name the protocol driver binds: NT "\Device\{GUID}" or
  // "\Device\E100B1"; 9x "0000".
  std::string name{};
  // Its kernel device name, for the global statistics control ("{GUID}", "E100B1").
  std::string device_name{};
  std::map<DWORD, Bytes> oids{};     // query answers by OID; a set replaces the answer
  std::map<DWORD, DWORD> failing{};  // OID -> NDIS status for queries and sets
  std::vector<Bytes> received{};     // frames waiting to be read, oldest first
};

enum class Build {
  Nt4,          // ZARNPKT4, a kernel driver started as a service
  Win2k,        // ZARNPKT5, a kernel driver started as a service
  Vxd,          // ZARNPKT3, loaded from its .VXD by opening it
  Win9xStatic,  // the 9x driver already present under its device name
};

// The device name a build is reached by (for Vxd, the file name that loads it).
std::string default_device_name(Build build);

class ProtocolDriver;

// A miniport as the machine sees it: the adapter's OID table and receive
// queue, and its own device for IOCTL_NDIS_QUERY_GLOBAL_STATS.
class MiniportDevice : public simwin::Device, public std::enable_shared_from_this<MiniportDevice> {
 public:
  explicit MiniportDevice(Miniport miniport);

  Miniport state() const;  // a copy of the OID table, failures and waiting frames
  const std::string& name() const { return name_; }
  const std::string& device_name() const { return device_name_; }
  void set_oid(DWORD oid, Bytes answer);
  void fail_oid(DWORD oid, DWORD ndis_status);
  std::optional<Bytes> oid(DWORD oid) const;
  // OIDs asked through IOCTL_NDIS_QUERY_GLOBAL_STATS, in order.
  std::vector<DWORD> global_stats_queries() const;

  std::unique_ptr<simwin::DeviceHandle> open(DWORD access, DWORD share, DWORD flags, DWORD* error) override;

 private:
  friend class ProtocolDriver;
  friend class StatsHandle;
  DWORD query_global_stats(const simwin::IoRequest& request, DWORD* transferred);

  const std::string name_;
  const std::string device_name_;
  mutable std::mutex mutex_;
  Miniport miniport_;
  std::vector<DWORD> stats_queries_;
};

// A request record the driver received (NDIS or private).
struct RequestSeen {
  bool private_request = false;
  DWORD type = 0;  // NdisRequestQueryInformation or NdisRequestSetInformation
  DWORD oid = 0;
  DWORD length = 0;  // InformationBufferLength
  Bytes set_data;    // for a set: the bytes the caller passed
};

// What one open of the driver received.
struct OpenRecord {
  DWORD access = 0, share = 0, flags = 0;
  std::vector<DWORD> codes;  // control codes, in order (reads and writes are not control codes)
  Bytes bind_input;          // the exact input of the last IOCTL_Z32I_BIND_ADAPTER
  Bytes open_input;          // the exact input of the last IOCTL_Z32I_OPEN_ADAPTER
  std::string adapter;       // the miniport bound ("" if none)
  bool opened = false;       // IOCTL_Z32I_OPEN_ADAPTER accepted
  std::vector<RequestSeen> requests;
  std::vector<Bytes> sent;                      // every frame sent
  std::vector<DWORD> send_ex_offsets;           // 9x SEND_PACKET_EX: the overlapped's Offset
  std::vector<uintptr_t> read_ex_routines;      // 9x READ_PACKET_EX: CompletionRoutine of the header
  std::vector<const void*> read_buffers;        // every read's packet buffer, in order
  std::vector<Bytes> cancel_inputs;             // every IOCTL_Z32I_CANCEL_READ input
  std::optional<Bytes> bpf_program;             // the last IOCTL_Z32I_SET_BPF_PROGRAM input
  bool closed = false;
};

// What the driver received for OID_Z32I_DISABLE_LOOPBACK.
struct LoopbackSetting {
  DWORD value = 0;
  DWORD length = 0;
  Bytes bytes;   // the `length` bytes following (as many as the buffer held)
  Bytes buffer;  // the whole information buffer as received
};

class ProtocolDriver : public simwin::Device, public std::enable_shared_from_this<ProtocolDriver> {
 public:
  explicit ProtocolDriver(Build build);
  ~ProtocolDriver() override;
  ProtocolDriver(const ProtocolDriver&) = delete;
  ProtocolDriver& operator=(const ProtocolDriver&) = delete;

  Build build() const { return build_; }
  bool is_9x() const { return build_ == Build::Vxd || build_ == Build::Win9xStatic; }

  // ---- adapters
  void attach(std::shared_ptr<MiniportDevice> miniport);
  std::shared_ptr<MiniportDevice> miniport(const std::string& name) const;
  // A frame arrives on the adapter: it completes the oldest read pending on a
  // binding to that adapter, or waits in the miniport's `received` queue.
  // Without a name: the first adapter attached.
  void deliver(const Bytes& frame);
  void deliver(const std::string& adapter_name, const Bytes& frame);

  // ---- knobs
  // NDIS and private requests that carry an OVERLAPPED pend: completed
  // `delay` later on another thread, or (delay = nullopt) only by
  // complete_pending_requests().
  void pend_requests(bool pend, std::optional<std::chrono::milliseconds> delay = std::chrono::milliseconds(20));
  size_t complete_pending_requests();
  size_t pending_requests() const;
  size_t pending_reads() const;
  void fail_open(DWORD error);             // 0: opens succeed
  void fail_sends(DWORD error);            // 0: sends succeed
  void fail_private_requests(DWORD ndis_status);  // 0: answered normally
  void set_unload_word(DWORD word);        // OID_Z32I_UNLOAD_QUERY's answer, default 0x2 (may stop)
  void set_timestamp_info(const Z32I_TIMESTAMP_RECORD& record);
  void reject_timestamp_info(DWORD ndis_status);  // 0: answer the record
  void set_pci_ids(WORD bus, WORD slot, WORD vendor, WORD device);
  // 9x: the code written into the OVERLAPPED's Offset when a bind or open names no adapter.
  void set_refusal_code(DWORD code);

  // ---- what was received
  std::vector<OpenRecord> opens() const;
  OpenRecord open_record(size_t index) const;
  size_t open_handles() const;
  std::optional<LoopbackSetting> loopback() const;
  std::optional<BYTE> timestamp_resolution() const;

  std::unique_ptr<simwin::DeviceHandle> open(DWORD access, DWORD share, DWORD flags, DWORD* error) override;

 private:
  friend class DriverHandle;
  struct Pending {
    size_t open = 0;
    simwin::IoRequest request;
    simwin::PendingIoRef io;
    std::shared_ptr<MiniportDevice> miniport;
    const void* buffer = nullptr;  // reads: the packet buffer
  };
  struct Completion {
    simwin::PendingIoRef io;
    DWORD error = 0;
    DWORD transferred = 0;
  };

  DWORD handle_io(size_t open, const simwin::IoRequest& request, DWORD* transferred,
                  const simwin::PendingIoRef& pending);
  void handle_close(size_t open);
  DWORD bind(size_t open, const simwin::IoRequest& request, bool open_adapter);
  DWORD request(size_t open, const simwin::IoRequest& request, DWORD* transferred, const simwin::PendingIoRef& pending,
                bool private_request);
  DWORD read(size_t open, const simwin::IoRequest& request, const void* buffer, DWORD* transferred,
             const simwin::PendingIoRef& pending, std::unique_lock<std::mutex>& lock);
  DWORD send(size_t open, const simwin::IoRequest& request, DWORD* transferred);
  DWORD cancel_read(size_t open, const simwin::IoRequest& request, DWORD* transferred,
                    std::unique_lock<std::mutex>& lock);
  // Works out a request record's answer and writes it into the caller's record. Lock held.
  void answer_request(size_t open, const simwin::IoRequest& request, const std::shared_ptr<MiniportDevice>& miniport,
                      bool private_request);
  void answer_ndis(Z32I_REQUEST_RECORD& record, MiniportDevice& miniport);
  void answer_private(Z32I_REQUEST_RECORD& record);
  static DWORD fill_packet(const simwin::IoRequest& request, const Bytes& frame);
  void finish(std::vector<Completion>& completions);
  void worker();

  const Build build_;
  mutable std::mutex mutex_;
  std::condition_variable frames_;  // synchronous reads wait here
  std::vector<std::shared_ptr<MiniportDevice>> miniports_;
  std::deque<OpenRecord> opens_;  // a deque: references stay valid as opens are added
  size_t live_handles_ = 0;
  std::deque<Pending> pending_reads_;
  std::deque<Pending> pending_requests_;

  bool pend_requests_ = false;
  std::optional<std::chrono::milliseconds> pend_delay_;
  std::deque<std::chrono::steady_clock::time_point> request_deadlines_;  // alongside pending_requests_
  std::condition_variable worker_wake_;
  bool stopping_ = false;
  std::thread worker_;

  DWORD open_error_ = 0;
  DWORD send_error_ = 0;
  DWORD private_failure_ = 0;
  DWORD unload_word_ = 0x2;
  Z32I_TIMESTAMP_RECORD timestamp_info_{};
  DWORD timestamp_rejection_ = 0;
  std::map<std::pair<WORD, WORD>, std::pair<WORD, WORD>> pci_ids_;
  DWORD refusal_code_ = 0x20000001u;
  std::optional<LoopbackSetting> loopback_;
  std::optional<BYTE> timestamp_resolution_;
};

// Installs the driver into this process's machine: NT builds as the kernel
// driver of the service "ZARNPKT4"/"ZARNPKT5" (present while it runs), Vxd as
// the dynamic driver "ZARNPKT3.VXD", Win9xStatic as the device "ZARNPKT3".
// `name` overrides the service/device/file name (e.g. "ZARNPKT5" for a 9x
// static driver).
std::shared_ptr<ProtocolDriver> install_protocol_driver(Build build, const std::string& name = "");

// Registers the miniport's own device under its device_name and, if a driver
// is given, makes the adapter bindable through it.
std::shared_ptr<MiniportDevice> add_miniport(Miniport miniport, const std::shared_ptr<ProtocolDriver>& driver = nullptr);

}  // namespace simdrv
