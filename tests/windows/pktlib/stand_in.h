// The tests' hold on the stand-in protocol driver under Wine: its services
// (as the library would find them) and its control device (control.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control.h"
#include "win32.h"

namespace pkttest {

using Bytes = std::vector<uint8_t>;

// The directory of this program, where ZARNPKT.DLL and the .SYS files are.
std::string program_directory();

// Stops and deletes the service `name` if it exists, and waits until the
// service control manager has let it go. False if it is still there.
bool remove_service(const char* name);
// Installs (if missing) and starts the kernel-driver service `name` from
// the driver file of that name beside this program.
bool start_driver_service(const char* name);
// SERVICE_RUNNING, SERVICE_STOPPED, ...; 0 when there is no such service.
DWORD service_state(const char* name);
// Polls the service's state until it is `wanted` or `ms` have passed; the last state seen.
DWORD wait_for_service_state(const char* name, DWORD wanted, DWORD ms = 5000);
// The service's configuration: its start type, display name, load order
// group and file; false when it cannot be read.
struct ServiceConfig {
  DWORD type = 0, start_type = 0, error_control = 0;
  std::string display_name, load_order_group, binary_path;
};
bool service_config(const char* name, ServiceConfig* config);
bool set_start_type(const char* name, DWORD start_type);

// The control device of one running build ("ZARNPKT5", ...).
class StandIn {
 public:
  explicit StandIn(const char* driver);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool ok() const { return control_ != INVALID_HANDLE_VALUE; }
  bool reset();
  bool set_oid(uint32_t adapter, uint32_t oid, const Bytes& answer);
  bool fail_oid(uint32_t adapter, uint32_t oid, uint32_t ndis_status);
  bool deliver(uint32_t adapter, const Bytes& frame);
  bool set_knobs(const ZsimKnobs& knobs);
  bool set_slot(uint16_t bus, uint16_t slot, uint16_t vendor, uint16_t device);
  uint32_t complete_requests();
  ZsimState state();
  ZsimOpen open_record(uint32_t index);

 private:
  bool control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size);
  HANDLE control_ = INVALID_HANDLE_VALUE;
};

// Default knobs: nothing pends or fails, the unload word says "may stop".
ZsimKnobs default_knobs();

// Runs another program of this directory with `args`, waits for it (at most
// `timeout_ms`) and returns its exit code, or -1; its standard output, with
// "\n" line ends, in `out`.
int run_program(const std::string& program, const std::string& args, std::string* out, DWORD timeout_ms = 30000);

}  // namespace pkttest
