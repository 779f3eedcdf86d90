#include "team_channel.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int control_socket = -1;

// Whether the interface "trunx" answered the last request. While it does,
// a request is the I/O control alone; until it does (and after it answered
// ENODEV: the module went), each request first looks at the sysfs entry,
// which loads nothing, and sends nothing while it is missing. Read and
// written from the termination signals' release request too.
volatile sig_atomic_t interface_answers = 0;

// The kernel's private I/O control path, for an interface name it does not
// find, loads a module of that name for a caller whose effective
// capabilities hold CAP_SYS_MODULE (dev_load()): a root console would load
// the teaming module with a request sent just after an rmmod. So the
// capability leaves the effective set before the first request, once; it
// stays permitted, and START and STOP run modprobe and rmmod as new
// programs, which have it again. Raw system calls: async-signal-safe.
volatile sig_atomic_t module_capability_dropped = 0;

void drop_module_capability() {
  if (module_capability_dropped) return;
  module_capability_dropped = 1;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  if (syscall(SYS_capget, &header, data) != 0) return;
  const unsigned word = CAP_SYS_MODULE / 32, bit = 1u << (CAP_SYS_MODULE % 32);
  if ((data[word].effective & bit) == 0) return;
  data[word].effective &= ~bit;
  syscall(SYS_capset, &header, data);
}

// Sends a record and gives back the module's status, or 2 when the I/O
// control failed, whatever the record then holds.
int send_request(team_request* r) {
  if (team_ioctl(r) != 0) return kTeamIoctlFailed;
  return static_cast<int>(r->hdr.status);
}

int send_name(TeamCode code, const char* name) {
  team_request r;
  build_name_request(&r, code, name);
  return send_request(&r);
}

int send_pair(TeamCode code, const char* name, const char* aggregator) {
  team_request r;
  build_pair_request(&r, code, name, aggregator);
  return send_request(&r);
}

int query(team_request* r, TeamSubop subop, uint32_t length) {
  r->list.hdr.cmd = kTeamQuery;
  r->list.subop = subop;
  r->list.length = length;
  return send_request(r);
}

}  // namespace

int team_ioctl(team_request* request) {
  const int saved_errno = errno;
  drop_module_capability();
  if (!interface_answers && access(kTeamInterfacePath, F_OK) != 0) {
    errno = saved_errno;
    return -1;
  }
  // A socket that could not be opened is tried again by the next request.
  if (control_socket < 0) control_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control_socket < 0) {
    errno = saved_errno;
    return -1;
  }
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  memcpy(ifr.ifr_name, kTeamInterface, sizeof kTeamInterface);
  ifr.ifr_data = reinterpret_cast<char*>(request);
  const int result = ioctl(control_socket, kPrivateIoctl, &ifr);
  interface_answers = result == 0 || errno != ENODEV;
  errno = saved_errno;
  return result < 0 ? -1 : 0;
}

void team_interface_changed() { interface_answers = 0; }

int check_connection() {
  team_request r;
  memset(&r, 0, kTeamIdentifyLength);
  r.identify.hdr.cmd = kTeamIdentify;
  if (team_ioctl(&r) != 0) return 1;
  // "TRUNX" and its terminating zero, within the 36-byte field.
  static constexpr char kSignature[] = "TRUNX";
  return memcmp(r.identify.signature, kSignature, sizeof kSignature) == 0 ? 0 : 3;
}

int team_use_adapter(const char* adapter) { return send_name(kTeamUseAdapter, adapter); }
int team_create_vadapter(const char* vadapter) { return send_name(kTeamCreateVadapter, vadapter); }
int team_create_aggregator(const char* aggregator) {
  return send_name(kTeamCreateAggregator, aggregator);
}
int team_delete_adapter(const char* adapter) { return send_name(kTeamDeleteAdapter, adapter); }
int team_delete_vadapter(const char* vadapter) { return send_name(kTeamDeleteVadapter, vadapter); }
int team_delete_aggregator(const char* aggregator) {
  return send_name(kTeamDeleteAggregator, aggregator);
}
int team_commit(const char* aggregator) { return send_name(kTeamCommit, aggregator); }

int team_attach_adapter(const char* adapter, const char* aggregator) {
  return send_pair(kTeamAttachAdapter, adapter, aggregator);
}
int team_attach_vadapter(const char* vadapter, const char* aggregator) {
  return send_pair(kTeamAttachVadapter, vadapter, aggregator);
}
int team_detach_adapter(const char* adapter, const char* aggregator) {
  return send_pair(kTeamDetachAdapter, adapter, aggregator);
}
int team_detach_vadapter(const char* vadapter, const char* aggregator) {
  return send_pair(kTeamDetachVadapter, vadapter, aggregator);
}

int team_set_mode(const char* aggregator, const char* attribute, const char* mode, int with_vlan) {
  team_request r;
  if (!build_mode_request(&r, aggregator, attribute, mode, with_vlan)) return kTeamUnknownWord;
  return send_request(&r);
}

int team_set_vadapter_attr(const char* vadapter, const char* attribute, const char* value) {
  team_request r;
  if (!build_vadapter_attr_request(&r, vadapter, attribute, value)) return kTeamUnknownWord;
  return send_request(&r);
}

int team_release() {
  team_request r;
  memset(&r, 0, kTeamReleaseLength);
  r.hdr.cmd = kTeamRelease;
  return send_request(&r);
}

int team_list_aggregators(team_request* r, uint32_t length) { return query(r, kListAggregators, length); }
int team_list_adapters(team_request* r, uint32_t length) { return query(r, kListAdapters, length); }
int team_list_vadapters(team_request* r, uint32_t length) { return query(r, kListVadapters, length); }
int team_query_aggregator(team_request* r, uint32_t length) { return query(r, kQueryAggregator, length); }
int team_query_adapter(team_request* r, uint32_t length) { return query(r, kQueryAdapter, length); }
int team_query_vadapter(team_request* r, uint32_t length) { return query(r, kQueryVadapter, length); }
