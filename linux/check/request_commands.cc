// The console's command set for a program that reads command files without
// sending anything (trunxcheck, trunxapply): each statement builds the
// records the console would send, with the console's own builders, and
// hands them to the program (request_sink.h). Which requests a statement
// sends never depends on the module's answers, so these are the console's,
// request for request. The statements that send nothing of their own
// (START, STOP, the ignored ones, shell lines) are the program's.
#include <cstring>
#include <string>
#include <strings.h>

#include "adapterio.h"
#include "commands.h"
#include "request_sink.h"
#include "team_channel.h"

namespace {

// The record lives on this stack frame, so a receiver that wants to keep it must copy it during
// the call.
void name_request(TeamCode code, const char* name) {
  team_request r;
  build_name_request(&r, code, name);
  on_team_request(r, kTeamBodyLength);
}

// The member's name comes first and the aggregator's second, the order of the attach and detach
// statements below.
void pair_request(TeamCode code, const char* name, const char* aggregator) {
  team_request r;
  build_pair_request(&r, code, name, aggregator);
  on_team_request(r, kTeamBodyLength);
}

// STATUS: one query a section, a list without a name and the object with one.
void status_section(const char* kind, const char* section, TeamSubop list, TeamSubop object,
                    const char* name) {
  // Without a kind every section is sent; with one, only the section it names in either case of
  // letters, and an unmatched kind sends nothing.
  if (kind != nullptr && strcasecmp(kind, section) != 0) return;
  team_request r;
  // Clears the whole record first, so that bytes not set below go out as zeros.
  memset(&r, 0, sizeof r);
  // Set once for both branches: the list and object forms begin with the same header, so the
  // object query carries this code too.
  r.list.hdr.cmd = kTeamQuery;
  if (name == nullptr) {
    r.list.subop = list;
    r.list.length = kTeamListLength;
    on_team_request(r, kTeamListLength);
  } else {
    copy_name_field(r.object.name, name);
    r.object.subop = object;
    r.object.length = kTeamObjectLength;
    on_team_request(r, kTeamObjectLength);
  }
}

std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

}  // namespace

int connect_service_cmd() {
  team_request r;
  memset(&r, 0, kTeamIdentifyLength);
  r.identify.hdr.cmd = kTeamIdentify;
  on_team_request(r, kTeamIdentifyLength);
  return 0;
}

int create_aggregator_cmd(const char* name) { name_request(kTeamCreateAggregator, name); return 0; }
int create_vadapter_cmd(const char* name) { name_request(kTeamCreateVadapter, name); return 0; }
int use_adapter_cmd(const char* name) { name_request(kTeamUseAdapter, name); return 0; }

// A kind that matches none of the three sends nothing and still returns 0.
int delete_cmd(const char* kind, const char* name) {
  if (strcasecmp(kind, "AGGREGATOR") == 0) name_request(kTeamDeleteAggregator, name);
  else if (strcasecmp(kind, "VADAPTER") == 0) name_request(kTeamDeleteVadapter, name);
  else if (strcasecmp(kind, "ADAPTER") == 0) name_request(kTeamDeleteAdapter, name);
  return 0;
}

int attach_adapter_cmd(const char* a, const char* g) { pair_request(kTeamAttachAdapter, a, g); return 0; }
int attach_vadapter_cmd(const char* v, const char* g) { pair_request(kTeamAttachVadapter, v, g); return 0; }
int detach_adapter_cmd(const char* a, const char* g) { pair_request(kTeamDetachAdapter, a, g); return 0; }
int detach_vadapter_cmd(const char* v, const char* g) { pair_request(kTeamDetachVadapter, v, g); return 0; }

// The builder only says whether it could make the record, so the cause is worked out afterwards.
// The attribute is tested first: "SPEED" is reported as no attribute whatever the mode, and the
// mode is blamed only when the attribute is MODE.
int set_aggregator_mode_cmd(const char* aggregator, const char* attribute, const char* mode,
                            int with_vlan) {
  team_request r;
  if (build_mode_request(&r, aggregator, attribute, mode, with_vlan)) {
    on_team_request(r, kTeamBodyLength);
  } else if (strcasecmp(attribute, "MODE") != 0) {
    on_no_request(quoted(attribute) + " is no attribute of an aggregator (MODE)");
  } else {
    on_no_request(quoted(mode) + " is no mode (NONE, 802.3AD, GLB, VLB)");
  }
  return 0;
}

// A failure of the builder is reported as an unknown attribute; the value is not mentioned.
int set_vadapter_attr_cmd(const char* vadapter, const char* attribute, const char* value) {
  team_request r;
  if (build_vadapter_attr_request(&r, vadapter, attribute, value)) on_team_request(r, kTeamBodyLength);
  else on_no_request(quoted(attribute) + " is no attribute of a virtual adapter (VLAN, PRIORITY)");
  return 0;
}

int commit_cmd(const char* aggregator) { name_request(kTeamCommit, aggregator); return 0; }

// Runs for a release the file asks for. When the input simply ends, check::read_file lists the
// release itself and does not come through here.
int release_cmd() {
  team_request r;
  memset(&r, 0, kTeamReleaseLength);
  r.hdr.cmd = kTeamRelease;
  on_team_request(r, kTeamReleaseLength);
  return 0;
}

// A STATUS with neither kind nor name gives three list queries, in this order. With a name but no
// kind, the same name is asked for in all three sections.
int show_status(const char* kind, const char* name) {
  status_section(kind, "AGGREGATOR", kListAggregators, kQueryAggregator, name);
  status_section(kind, "ADAPTER", kListAdapters, kQueryAdapter, name);
  status_section(kind, "VADAPTER", kListVadapters, kQueryVadapter, name);
  return 0;
}

// The two numbers are left unnamed because the record does not depend on them: the request is the
// same whatever they are.
int show_mcam_cmd(const char* name, int, int) {
  adapter_request r;
  build_read_table_request(&r, kAdapterReadMcam);
  on_adapter_request(name, &r, sizeof r);
  return 0;
}

int show_vcam_cmd(const char* name, int, int) {
  adapter_request r;
  build_read_table_request(&r, kAdapterReadVcam);
  on_adapter_request(name, &r, sizeof r);
  return 0;
}

int write_mcam_cmd(const char* name, int index, const unsigned char mac[6]) {
  uint8_t address[kMacLength];
  // Copies kMacLength bytes from an array of 6, so that constant must not exceed 6.
  memcpy(address, mac, kMacLength);
  adapter_request r;
  build_write_mcam_request(&r, index, address);
  on_adapter_request(name, &r, sizeof r);
  return 0;
}

int write_vcam_cmd(const char* name, int index, int value) {
  adapter_request r;
  // Keeps the low 16 bits, the width the builder takes: 65537 would go out as 1.
  build_write_vcam_request(&r, index, static_cast<uint16_t>(value & 0xffff));
  on_adapter_request(name, &r, sizeof r);
  return 0;
}

int show_mode_cmd(const char* name) {
  // An array of 32-bit words, hence the division by 4. Its first word must be the request code,
  // which on_adapter_request may read without knowing the record's type.
  uint32_t record[kAdapterModeLength / 4];
  build_read_mode_request(record);
  on_adapter_request(name, record, sizeof record);
  return 0;
}
