// The teaming request builders: records filled as the channel sends them,
// and nothing sent (the checker lists them instead).
#include <cstring>

#include "team_channel.h"
#include "token.h"

// The builders fill the 40 bytes a request of their codes provides; the rest
// of the record is never sent.
void build_name_request(team_request* r, TeamCode code, const char* name) {
  memset(r, 0, kTeamBodyLength);
  r->name.hdr.cmd = code;
  copy_name_field(r->name.name, name);
  if (code == kTeamCreateVadapter) r->name.create_arg = 5;
}

void build_pair_request(team_request* r, TeamCode code, const char* name, const char* aggregator) {
  memset(r, 0, kTeamBodyLength);
  r->pair.hdr.cmd = code;
  copy_name_field(r->pair.name, name);
  copy_name_field(r->pair.aggregator, aggregator);
}

bool build_mode_request(team_request* r, const char* aggregator, const char* attribute,
                        const char* mode, int with_vlan) {
  memset(r, 0, kTeamBodyLength);
  r->attr.hdr.cmd = kTeamSetAggregatorAttr;
  r->attr.attr = kAttrMode;
  copy_name_field(r->attr.name, aggregator);
  if (!same_word(attribute, "MODE")) return false;
  static constexpr struct {
    const char* word;
    uint32_t bits;
  } kModes[] = {{"NONE", 0}, {"802.3AD", kMode8023ad}, {"GLB", kModeGlb}, {"VLB", kModeVlb}};
  bool known = false;
  for (const auto& m : kModes) {
    if (same_word(mode, m.word)) {
      r->attr.value = m.bits;
      known = true;
    }
  }
  if (!known) return false;
  if (with_vlan != 0) r->attr.value |= kModeVlan;
  r->attr.value_len = 4;
  return true;
}

bool build_vadapter_attr_request(team_request* r, const char* vadapter, const char* attribute,
                                 const char* value) {
  memset(r, 0, kTeamBodyLength);
  r->attr.hdr.cmd = kTeamSetVadapterAttr;
  copy_name_field(r->attr.name, vadapter);
  if (same_word(attribute, "VLAN")) r->attr.attr = kAttrVlanId;
  else if (same_word(attribute, "PRIORITY")) r->attr.attr = kAttrPriority;
  else return false;
  r->attr.value_len = 4;
  r->attr.value = static_cast<uint32_t>(number_value(value));
  return true;
}
