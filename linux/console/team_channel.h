// The teaming control channel: one datagram socket, opened on the first
// request and kept, and the private I/O control on the interface "trunx".
//
// Every operation that sends a request returns the record's status word as
// the module wrote it (0 = success), or 2 when the I/O control itself failed
// (module not loaded, no socket). The builders fill records and send nothing,
// so that records can be checked byte for byte without a module.
#pragma once

#include <cstdint>

#include "trunx/name_field.h"
#include "trunx/team_request.h"

constexpr int kTeamIoctlFailed = 2;
constexpr int kTeamUnknownWord = 1;  // a mode or attribute word the module has no number for

// Sends `request` (whose code decides its length). No request loads the
// module: CAP_SYS_MODULE leaves the effective set before the first one, and
// until the interface "trunx" has answered (and again once it answers
// ENODEV) its sysfs entry is looked at first and nothing is sent while it
// is missing; while it answers, a request is the I/O control alone. 0 when
// the I/O control succeeded, non-zero when it failed. Async-signal-safe;
// errno is kept.
int team_ioctl(team_request* request);

// The module may have come or gone (modprobe or rmmod ran): the next request
// looks at the sysfs entry first again.
void team_interface_changed();

// 0 when the module answers the identify request with exactly "TRUNX",
// 1 when the I/O control fails, another non-zero value for any other answer.
int check_connection();

// Record builders: zero-fill the 40 bytes these requests provide and set the
// code and body.
void build_name_request(team_request* r, TeamCode code, const char* name);
void build_pair_request(team_request* r, TeamCode code, const char* name, const char* aggregator);
// False (nothing to send) for an attribute word other than MODE or a mode
// word other than NONE, 802.3AD, GLB and VLB, in any letter case.
bool build_mode_request(team_request* r, const char* aggregator, const char* attribute,
                        const char* mode, int with_vlan);
// False for an attribute word other than VLAN and PRIORITY, in any letter case.
bool build_vadapter_attr_request(team_request* r, const char* vadapter, const char* attribute,
                                 const char* value);

int team_use_adapter(const char* adapter);
int team_create_vadapter(const char* vadapter);
int team_create_aggregator(const char* aggregator);
int team_delete_adapter(const char* adapter);
int team_delete_vadapter(const char* vadapter);
int team_delete_aggregator(const char* aggregator);
int team_attach_adapter(const char* adapter, const char* aggregator);
int team_attach_vadapter(const char* vadapter, const char* aggregator);
int team_detach_adapter(const char* adapter, const char* aggregator);
int team_detach_vadapter(const char* vadapter, const char* aggregator);
int team_set_mode(const char* aggregator, const char* attribute, const char* mode, int with_vlan);
int team_set_vadapter_attr(const char* vadapter, const char* attribute, const char* value);
int team_commit(const char* aggregator);
// Async-signal-safe: the console's termination signals send it.
int team_release();

// Queries on a record the caller provides, zero-filled and, for one object,
// with the object's name at offset 16. The reply is read from the same record.
int team_list_aggregators(team_request* r, uint32_t length);
int team_list_adapters(team_request* r, uint32_t length);
int team_list_vadapters(team_request* r, uint32_t length);
int team_query_aggregator(team_request* r, uint32_t length);
int team_query_adapter(team_request* r, uint32_t length);
int team_query_vadapter(team_request* r, uint32_t length);
