#include "team_channel.h"

#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int control_socket = -1;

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
  // No interface "trunx", no request: for a name it does not find, the
  // kernel's private I/O control path loads a module of that name when the
  // caller may load modules, so a root console would load the teaming
  // module with its first request (and again after STOP). The sysfs entry
  // is looked at instead, which loads nothing (SIOCGIFINDEX and
  // if_nametoindex() would).
  if (access(kTeamInterfacePath, F_OK) != 0) return -1;
  // A socket that could not be opened is tried again by the next request.
  if (control_socket < 0) control_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control_socket < 0) return -1;
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  memcpy(ifr.ifr_name, kTeamInterface, sizeof kTeamInterface);
  ifr.ifr_data = reinterpret_cast<char*>(request);
  return ioctl(control_socket, kPrivateIoctl, &ifr) < 0 ? -1 : 0;
}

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
