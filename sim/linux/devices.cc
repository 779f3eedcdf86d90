/*
 * Answers binary control requests addressed to network interface names, working on a State held in
 * memory, and prints the devices that result as /sys and /proc text. handle_request picks the
 * device from the interface name, copies the record into a zeroed local, lets team() or adapter()
 * act on it, and copies back either the whole answer or just the part with the status. Most team
 * commands only edit the tables of adapters, virtual adapters and aggregators; commit() then
 * builds the bonds and VLAN devices that device_file() shows. Team requests need the module loaded
 * first. No function here locks the State, so callers that share one must take turns.
 */
#include "devices.h"

#include <cstring>

#include "text.h"
#include "trunx/adapter_request.h"
#include "trunx/team_request.h"

// The records are used in the host's byte order, which is theirs.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

namespace trunxsim {

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kRefused = 1;      // unknown object, refused command, bad index
constexpr uint32_t kExists = 3;       // already there / still attached
constexpr uint32_t kFull = 4;         // no room; also a query of the wrong length
constexpr uint32_t kBadValue = 6;     // attribute or value out of range
constexpr int kMaxAttached = 8;       // members the module accepts per aggregator

// Copies the word out rather than casting the pointer, so the record may sit at any alignment.
uint32_t read_u32(const void* record, size_t offset) {
  uint32_t value;
  memcpy(&value, static_cast<const uint8_t*>(record) + offset, 4);
  return value;
}

// How many bytes of the record belong to the request. A query states its own length at offset 12,
// and that is believed only if it fits the subop at offset 8. Otherwise 16 is returned, just
// enough to cover those two words, and query() then answers kFull because 16 matches neither
// accepted length.
uint32_t team_length(const void* record) {
  uint32_t cmd = read_u32(record, 0);
  if (cmd != kTeamQuery) return team_request_length(cmd, 0);
  uint32_t subop = read_u32(record, 8), length = read_u32(record, 12);
  if (subop <= kListVadapters && length == kTeamListLength) return length;
  if (subop >= kQueryAggregator && subop <= kQueryVadapter && length == kTeamObjectLength) return length;
  return 16;
}

// ---- membership ----

bool list_contains(const Name* list, int count, const Name& name) {
  for (int i = 0; i < count; ++i)
    if (name_equal(list[i], name)) return true;
  return false;
}

// Removes the first match and closes the gap, keeping the order of the rest. Removing index 1 of 4
// moves 4 - 1 - 1 = 2 names down. Returns false with the list untouched if the name is not there.
bool list_remove(Name* list, int* count, const Name& name) {
  for (int i = 0; i < *count; ++i) {
    if (!name_equal(list[i], name)) continue;
    memmove(&list[i], &list[i + 1], sizeof(Name) * static_cast<size_t>(*count - i - 1));
    --*count;
    return true;
  }
  return false;
}

// The aggregator an adapter (or virtual adapter) is attached to.
Aggregator* holder(State* s, const Name& name, bool virtual_adapter) {
  // The first hit is enough, because attach() refuses a name that already has a holder.
  for (int i = 0; i < s->naggregators; ++i) {
    Aggregator& a = s->aggregators[i];
    if (virtual_adapter ? list_contains(a.vadapters, a.nvadapters, name) : list_contains(a.adapters, a.nadapters, name))
      return &a;
  }
  return nullptr;
}

// `item` must point into `table`, since its index comes from pointer subtraction. Later entries
// move down one place, so pointers and references to them no longer mean the same entry
// afterwards. The old last slot keeps its bytes, which is why the create functions clear a slot
// before they use it.
template <typename T>
void table_remove(T* table, int* count, const T* item) {
  int i = static_cast<int>(item - table);
  memmove(&table[i], &table[i + 1], sizeof(T) * static_cast<size_t>(*count - i - 1));
  --*count;
}

// Writes all kNameLength bytes, so the field must be at least that wide.
void put_name_field(char* field, const Name& name) { memcpy(field, name.bytes, kNameLength); }

// ---- the teaming module ----

struct Reply {
  uint32_t status;
  bool full;  // the whole record carries the answer, not just the status
  // Set by every state-changing command that succeeds, even if the value written equals the old
  // one.
  bool changed;
};

Reply ok_changed() { return Reply{kOk, false, true}; }
Reply status_only(uint32_t status) { return Reply{status, false, false}; }

// Takes a present NIC into the team's table, which attach() requires before the adapter can join
// an aggregator. The NIC is checked first, so an absent one gives kRefused even if it is already
// in the table.
Reply use_adapter(State* s, const Name& name) {
  Nic* nic = find_nic(s, name);
  if (nic == nullptr || !nic->present) return status_only(kRefused);
  if (find_used(*s, name) >= 0) return status_only(kExists);
  if (s->nused == kMaxUsed) return status_only(kFull);
  s->used[s->nused++] = name;
  return ok_changed();
}

Reply create_vadapter(State* s, const Name& name) {
  if (find_vadapter(s, name) != nullptr) return status_only(kExists);
  if (s->nvadapters == kMaxVadapters) return status_only(kFull);
  Vadapter& v = s->vadapters[s->nvadapters++];
  // The slot may hold a removed entry's data. Clearing it makes the new virtual adapter start with
  // VLAN id 0, for which commit() makes no device, and priority 0.
  memset(&v, 0, sizeof v);
  v.name = name;
  return ok_changed();
}

Reply create_aggregator(State* s, const Name& name) {
  // Aggregators have a duplicate status of their own, while adapters and virtual adapters answer
  // kExists.
  if (find_aggregator(s, name) != nullptr) return status_only(kStatusAggregatorExists);
  if (s->naggregators == kMaxAggregators) return status_only(kFull);
  Aggregator& a = s->aggregators[s->naggregators++];
  // Mode starts as 0, so an aggregator committed without setting a mode reads as active-backup in
  // bond_mode_text().
  memset(&a, 0, sizeof a);
  a.name = name;
  return ok_changed();
}

Reply delete_adapter(State* s, const Name& name) {
  int at = find_used(*s, name);
  if (at < 0) return status_only(kRefused);
  // An attached adapter has to be detached first. delete_vadapter() differs: it takes the name out
  // of the aggregators itself.
  if (holder(s, name, false) != nullptr) return status_only(kExists);
  table_remove(s->used, &s->nused, &s->used[at]);
  return ok_changed();
}

// Takes the name out of every aggregator before dropping the entry, so no membership list is left
// naming a virtual adapter that is gone. The VLAN table is not touched here; commit() or
// delete_aggregator() clears the devices on a bond.
Reply delete_vadapter(State* s, const Name& name) {
  Vadapter* v = find_vadapter(s, name);
  if (v == nullptr) return status_only(kRefused);
  for (int i = 0; i < s->naggregators; ++i)
    list_remove(s->aggregators[i].vadapters, &s->aggregators[i].nvadapters, name);
  table_remove(s->vadapters, &s->nvadapters, v);
  return ok_changed();
}

// The VLAN devices on a bond go with it (or before it is made anew).
void remove_vlans_on(State* s, const Name& bond) {
  // Runs backwards because a removal shifts the later entries down; going forwards would skip the
  // entry that moved into slot i. `bond` must not refer into the vlans table, or the shift could
  // change it during the loop.
  for (int i = s->nvlans - 1; i >= 0; --i)
    if (name_equal(s->vlans[i].dev, bond)) table_remove(s->vlans, &s->nvlans, &s->vlans[i]);
}

void remove_bond(State* s, const Name& name) {
  remove_vlans_on(s, name);
  if (Bond* b = find_bond(s, name)) table_remove(s->bonds, &s->nbonds, b);
}

Reply delete_aggregator(State* s, const Name& name) {
  Aggregator* a = find_aggregator(s, name);
  if (a == nullptr) return status_only(kRefused);
  // The bond shares the aggregator's name, so both go. An aggregator that was never committed has
  // no bond, and this step then finds nothing to remove.
  remove_bond(s, name);
  table_remove(s->aggregators, &s->naggregators, a);
  return ok_changed();
}

// The devices follow the table: the bond with the aggregator's mode and
// adapters (a port of another of the bonds moves), and with WITH VLAN a VLAN
// device for each virtual adapter that has its id. The statuses stay the
// stand-in's own: only a missing aggregator is refused.
Reply commit(State* s, const Name& name) {
  const Aggregator* a = find_aggregator(s, name);
  if (a == nullptr) return status_only(kRefused);
  // A bond from an earlier commit is reused in its slot, and only a new one needs room in the
  // table. With the table full, kFull is returned before anything has changed.
  Bond* bond = find_bond(s, name);
  if (bond == nullptr) {
    if (s->nbonds == kMaxAggregators) return status_only(kFull);
    bond = &s->bonds[s->nbonds++];
    memset(bond, 0, sizeof *bond);
    bond->name = name;
  }
  bond->mode = a->mode;
  // The port list is rebuilt from nothing, so adapters detached since the last commit drop out.
  // attach() keeps nadapters within kMaxAttached, which bounds the writes to slaves.
  bond->nslaves = 0;
  for (int i = 0; i < a->nadapters; ++i) {
    for (int k = 0; k < s->nbonds; ++k)
      if (&s->bonds[k] != bond) list_remove(s->bonds[k].slaves, &s->bonds[k].nslaves, a->adapters[i]);
    bond->slaves[bond->nslaves++] = a->adapters[i];
  }
  // Clears the old VLAN devices even when the mode no longer has kModeVlan, so turning VLANs off
  // and committing leaves none behind.
  remove_vlans_on(s, name);
  for (int i = 0; (a->mode & kModeVlan) != 0 && i < a->nvadapters; ++i) {
    const Vadapter* v = find_vadapter(s, a->vadapters[i]);
    // A virtual adapter without an id gets no device. This and a full VLAN table skip the entry
    // silently, and the commit still reports success.
    if (v == nullptr || v->vlan == 0 || s->nvlans == kMaxVadapters) continue;
    // Device names are unique across bonds: one of the same name left on another bond is dropped
    // before the new one is added.
    if (Vlan* elsewhere = find_vlan(s, v->name)) table_remove(s->vlans, &s->nvlans, elsewhere);
    s->vlans[s->nvlans++] = Vlan{v->name, name, v->vlan, v->priority};
  }
  return ok_changed();
}

// Adapters must have been taken in by use_adapter() and virtual adapters created. A name attached
// anywhere, even to this same aggregator, gives kExists. Only the table changes; the bond follows
// at the next commit.
Reply attach(State* s, const Name& name, const Name& aggregator, bool virtual_adapter) {
  Aggregator* a = find_aggregator(s, aggregator);
  bool known = virtual_adapter ? find_vadapter(s, name) != nullptr : find_used(*s, name) >= 0;
  if (a == nullptr || !known) return status_only(kRefused);
  if (holder(s, name, virtual_adapter) != nullptr) return status_only(kExists);
  int* count = virtual_adapter ? &a->nvadapters : &a->nadapters;
  if (*count >= kMaxAttached) return status_only(kFull);
  (virtual_adapter ? a->vadapters : a->adapters)[(*count)++] = name;
  return ok_changed();
}

// Refuses a name that is attached to a different aggregator, as only the named one is searched. An
// existing bond keeps the port until the next commit.
Reply detach(State* s, const Name& name, const Name& aggregator, bool virtual_adapter) {
  Aggregator* a = find_aggregator(s, aggregator);
  if (a == nullptr) return status_only(kRefused);
  bool removed = virtual_adapter ? list_remove(a->vadapters, &a->nvadapters, name)
                                 : list_remove(a->adapters, &a->nadapters, name);
  return removed ? ok_changed() : status_only(kRefused);
}

Reply set_aggregator_attr(State* s, const team_attr_body& body) {
  Name name;
  name_from_field(&name, body.name);
  Aggregator* a = find_aggregator(s, name);
  if (a == nullptr) return status_only(kRefused);
  if (body.attr != kAttrMode || body.value_len != 4) return status_only(kBadValue);
  // Stored whole, with no check of the bits. An existing bond keeps its old mode until commit()
  // copies this one.
  a->mode = body.value;
  return ok_changed();
}

Reply set_vadapter_attr(State* s, const team_attr_body& body) {
  Name name;
  name_from_field(&name, body.name);
  Vadapter* v = find_vadapter(s, name);
  if (v == nullptr) return status_only(kRefused);
  if (body.value_len != 4) return status_only(kBadValue);
  // VLAN ids have 12 bits and priorities 3, so 4095 and 7 are the largest accepted; an id of 4096
  // falls through to kBadValue and leaves the old id in place. Id 0 is accepted and means no VLAN
  // device.
  if (body.attr == kAttrVlanId && body.value <= 4095) {
    v->vlan = static_cast<uint16_t>(body.value);
  } else if (body.attr == kAttrPriority && body.value <= 7) {
    v->priority = static_cast<uint8_t>(body.value);
  } else {
    return status_only(kBadValue);
  }
  return ok_changed();
}

Reply list(State* s, team_list_reply* r) {
  int total = 0;
  const Name* names[8];
  int shown = 0;
  // Keeps pointers to the first 8 names but counts them all: with 10 adapters in use the reply has
  // 8 names and a total of 10.
  auto take = [&](const Name& n) {
    if (shown < 8) names[shown++] = &n;
    ++total;
  };
  if (r->subop == kListAggregators) {
    for (int i = 0; i < s->naggregators; ++i) take(s->aggregators[i].name);
  } else if (r->subop == kListAdapters) {
    for (int i = 0; i < s->nused; ++i) take(s->used[i]);
  } else {
    for (int i = 0; i < s->nvadapters; ++i) take(s->vadapters[i].name);
  }
  // A count preset in the State for this subop replaces the real total; the names listed are not
  // affected by it.
  r->count = s->has_count[r->subop] ? s->count[r->subop] : total;
  memset(r->names, 0, sizeof r->names);
  for (int i = 0; i < shown; ++i) put_name_field(r->names[i], *names[i]);
  return Reply{kOk, true, false};
}

Reply query_object(State* s, team_object_query* q) {
  Name name;
  name_from_field(&name, q->name);
  // Each branch clears the reply only after the object is found, so unused name slots and unset
  // fields read as zero. A refusal leaves the reply alone, and only the header goes back to the
  // caller anyway.
  if (q->subop == kQueryAggregator) {
    Aggregator* a = find_aggregator(s, name);
    if (a == nullptr) return status_only(kRefused);
    memset(&q->reply, 0, sizeof q->reply);
    auto& r = q->reply.aggregator;
    r.mode = static_cast<uint16_t>(a->mode);
    for (int i = 0; i < a->nadapters && i < 8; ++i) put_name_field(r.adapters[i], a->adapters[i]);
    for (int i = 0; i < a->nvadapters && i < 8; ++i) put_name_field(r.vadapters[i], a->vadapters[i]);
    r.nadapters = a->nadapters;
    r.nvadapters = a->nvadapters;
  } else if (q->subop == kQueryAdapter) {
    if (find_used(*s, name) < 0) return status_only(kRefused);
    memset(&q->reply, 0, sizeof q->reply);
    const Nic* nic = find_nic(s, name);
    // An adapter in the table whose NIC has since gone is still answered, with link 0.
    q->reply.adapter.link = nic != nullptr && nic->present ? nic->link : 0;
    if (const Aggregator* a = holder(s, name, false)) put_name_field(q->reply.adapter.aggregator, a->name);
  } else {
    Vadapter* v = find_vadapter(s, name);
    if (v == nullptr) return status_only(kRefused);
    memset(&q->reply, 0, sizeof q->reply);
    if (const Aggregator* a = holder(s, name, true)) put_name_field(q->reply.vadapter.aggregator, a->name);
    q->reply.vadapter.vlan_id = v->vlan;
    q->reply.vadapter.priority = v->priority;
  }
  return Reply{kOk, true, false};
}

Reply query(State* s, team_request* r, uint32_t length) {
  uint32_t subop = r->list.subop;
  if (subop <= kListVadapters && length == kTeamListLength) return list(s, &r->list);
  if (subop >= kQueryAggregator && subop <= kQueryVadapter && length == kTeamObjectLength)
    return query_object(s, &r->object);
  // Reached when the subop is unknown or the length does not belong to it.
  return status_only(kFull);
}

Reply team(State* s, team_request* r, uint32_t length) {
  uint32_t cmd = r->hdr.cmd;
  // Comes before the dispatch, so a command set to be refused changes nothing, whatever its
  // arguments.
  if (is_refused(*s, cmd)) return status_only(kRefused);
  Name name, aggregator;
  name_from_field(&name, r->name.name);  // codes 1 to 10, 12, 14, 16 (the same offset)
  // Both names are decoded before it is known whether the command carries them. That works because
  // handle_request() zeroes the record past its length; commands without names simply ignore the
  // results.
  name_from_field(&aggregator, r->pair.aggregator);
  switch (cmd) {
    case kTeamIdentify: {
      memset(r->identify.signature, 0, sizeof r->identify.signature);
      // The signature may fill all kSignatureLength bytes with no terminator; a shorter one is
      // padded by the zeros written above.
      memcpy(r->identify.signature, s->signature, strnlen(s->signature, kSignatureLength));
      return Reply{kOk, true, false};
    }
    case kTeamUseAdapter: return use_adapter(s, name);
    case kTeamCreateVadapter: return create_vadapter(s, name);
    case kTeamCreateAggregator: return create_aggregator(s, name);
    case kTeamDeleteAdapter: return delete_adapter(s, name);
    case kTeamDeleteVadapter: return delete_vadapter(s, name);
    case kTeamDeleteAggregator: return delete_aggregator(s, name);
    case kTeamAttachAdapter: return attach(s, name, aggregator, false);
    case kTeamAttachVadapter: return attach(s, name, aggregator, true);
    case kTeamDetachAdapter: return detach(s, name, aggregator, false);
    case kTeamDetachVadapter: return detach(s, name, aggregator, true);
    case kTeamQuery: return query(s, r, length);
    case kTeamSetAggregatorAttr: return set_aggregator_attr(s, r->attr);
    case kTeamSetVadapterAttr: return set_vadapter_attr(s, r->attr);
    case kTeamCommit: return commit(s, name);
    // Succeeds without touching the tables; is_release() lets a caller recognise this command.
    case kTeamRelease: return status_only(kOk);
    default: return status_only(kRefused);
  }
}

// ---- the adapters' driver ----

union AdapterRecord {
  // The two views share storage: identify writes its answer through `info` over the request's
  // bytes, while the other commands answer in `request`.
  adapter_request request;
  adapter_info info;
};

Reply adapter(Nic* nic, AdapterRecord* r) {
  if (nic->refuse) return status_only(kRefused);
  adapter_request& q = r->request;
  switch (q.cmd) {
    case kAdapterIdentify:
      r->info.ver_major = nic->ver_major;
      r->info.ver_minor = nic->ver_minor;
      r->info.revision = nic->revision;
      return Reply{kOk, true, false};
    case kAdapterRequest3: return status_only(kOk);
    case kAdapterReadVcam:
      q.enable_mask = nic->vcam_mask;
      memcpy(q.entries, nic->vcam, sizeof nic->vcam);  // little-endian words
      return Reply{kOk, true, false};
    case kAdapterReadMcam:
      q.enable_mask = nic->mcam_mask;
      memcpy(q.entries, nic->mcam, sizeof nic->mcam);
      return Reply{kOk, true, false};
    case kAdapterWriteVcam:
      // `first` is both the array index and the shift count, so it is checked before either use.
      if (q.first >= static_cast<uint32_t>(kTableEntries)) return status_only(kRefused);
      memcpy(&nic->vcam[q.first], q.entries, 2);
      // Marks the written entry as enabled: writing entry 3 sets bit 3, value 8. No command here
      // clears a bit again.
      nic->vcam_mask |= 1u << q.first;
      return ok_changed();
    case kAdapterWriteMcam:
      if (q.first >= static_cast<uint32_t>(kTableEntries)) return status_only(kRefused);
      memcpy(nic->mcam[q.first], q.entries, kMacLength);
      nic->mcam_mask |= 1u << q.first;
      return ok_changed();
    case kAdapterReadMode:
      q.first = nic->mode;
      return Reply{kOk, true, false};
    default: return status_only(kRefused);
  }
}

}  // namespace

// The length is capped at kNameLength, so a name filling its whole field without a terminator is
// not read past. Adapters are exactly "eth0" to "eth7"; "eth8" and "eth10" are kNone. Whether the
// device exists at the moment is not checked here.
Device device_of(const char* ifname) {
  size_t n = strnlen(ifname, kNameLength);
  if (n == sizeof kTeamInterface - 1 && memcmp(ifname, kTeamInterface, n) == 0) return Device::kTeam;
  if (n == 4 && memcmp(ifname, "eth", 3) == 0 && ifname[3] >= '0' && ifname[3] <= '7') return Device::kAdapter;
  return Device::kNone;
}

// The number of bytes handle_request() reads from the record, and the most it writes back. The
// first word, and for a team query the first 16 bytes, must be readable before calling. An unknown
// interface gives 0.
uint32_t request_length(const char* ifname, const void* record) {
  switch (device_of(ifname)) {
    case Device::kTeam: return team_length(record);
    case Device::kAdapter: return adapter_request_length(read_u32(record, 0));
    default: return 0;
  }
}

bool is_release(const char* ifname, const void* record) {
  return device_of(ifname) == Device::kTeam && read_u32(record, 0) == kTeamRelease;
}

// Judges by the command code alone, so it is also true for requests that will be refused; the
// Outcome tells whether one succeeded. The commands from use to detach are tested as a range, so
// their codes must stay contiguous, and a new state-changing command has to be added here too.
bool may_change_state(const char* ifname, const void* record) {
  uint32_t cmd = read_u32(record, 0);
  switch (device_of(ifname)) {
    case Device::kTeam:
      return (cmd >= kTeamUseAdapter && cmd <= kTeamDetachVadapter) || cmd == kTeamSetAggregatorAttr ||
             cmd == kTeamSetVadapterAttr || cmd == kTeamCommit;
    case Device::kAdapter: return cmd == kAdapterWriteVcam || cmd == kAdapterWriteMcam;
    default: return false;
  }
}

Outcome handle_request(State* state, const char* ifname, void* record) {
  Device device = device_of(ifname);
  uint32_t length = request_length(ifname, record);
  Reply reply;
  if (device == Device::kTeam) {
    // With the module not loaded, the record goes back untouched, without even a status. An absent
    // NIC and an unknown interface are answered the same way.
    if (!state->loaded) return Outcome{true, false};
    team_request r;
    // Zeroes what a short request does not supply, so fields past `length` never hold stack
    // garbage.
    memset(&r, 0, sizeof r);
    memcpy(&r, record, length);
    reply = team(state, &r, length);
    r.hdr.status = reply.status;
    // For a status-only reply the caller's bytes after the header stay as they were sent.
    memcpy(record, &r, reply.full ? length : sizeof(team_header));
  } else if (device == Device::kAdapter) {
    char name[5] = {'e', 't', 'h', ifname[3], '\0'};
    Name nic_name;
    name_set(&nic_name, name, 4);
    Nic* nic = find_nic(state, nic_name);
    if (nic == nullptr || !nic->present) return Outcome{true, false};
    AdapterRecord r;
    memset(&r, 0, sizeof r);
    memcpy(&r, record, length);
    reply = adapter(nic, &r);
    r.request.status = reply.status;
    // The first 8 bytes are enough to carry the status; the adapter's data goes back only with a
    // full reply.
    memcpy(record, &r, reply.full ? length : 8);
  } else {
    return Outcome{true, false};
  }
  return Outcome{false, reply.changed};
}

bool module_load(State* state) {
  if (state->loaded) return false;
  state->loaded = true;
  return true;
}

// Returns 1 if the module was not loaded, 0 once unloaded. Zeroing the counts empties the tables,
// as lookups stop at the count. The NICs, with their tables and modes, are not the module's and
// stay.
int module_unload(State* state) {
  if (!state->loaded) return 1;
  state->loaded = false;
  state->nused = 0;
  state->naggregators = 0;
  state->nvadapters = 0;
  state->nbonds = 0;
  state->nvlans = 0;
  return 0;
}

// ---- the devices' files ----

namespace {

constexpr char kSysNet[] = "/sys/class/net/";
constexpr char kProcVlan[] = "/proc/net/vlan/";

// `*rest` is set only on success, so callers must not read it after false.
bool starts_with(const char* text, const char* prefix, const char** rest) {
  size_t n = strlen(prefix);
  if (strncmp(text, prefix, n) != 0) return false;
  *rest = text + n;
  return true;
}

// `text` is exactly the name.
bool is_name(const char* text, size_t length, const Name& name) {
  // The lengths must agree first, so "eth1" does not match "eth10". `text` needs no terminator,
  // which lets device_file() pass one component of a path.
  return length == name_length(name) && memcmp(text, name.bytes, length) == 0;
}

template <typename T>
const T* find_by_text(const T* table, int count, const char* text, size_t length) {
  for (int i = 0; i < count; ++i)
    if (is_name(text, length, table[i].name)) return &table[i];
  return nullptr;
}

void put_raw(TextOut& out, const Name& name) { out.put(name.bytes, name_length(name)); }

// Several mode bits may be set at once, so the order decides: 802.3ad wins over GLB, and GLB over
// VLB. With none of the three it is active-backup.
const char* bond_mode_text(uint32_t bits) {
  if (bits & kMode8023ad) return "802.3ad 4";
  if (bits & kModeGlb) return "balance-alb 6";
  if (bits & kModeVlb) return "balance-tlb 5";
  return "active-backup 1";
}

void vlan_config(const State& s, TextOut& out) {
  out.put("VLAN Dev name\t | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n");
  for (int i = 0; i < s.nvlans; ++i) {
    const Vlan& v = s.vlans[i];
    put_raw(out, v.name);
    // Pads the name to 15 columns: a 6-character name gets 9 spaces, and one of 15 or more gets
    // none.
    for (size_t n = name_length(v.name); n < 15; ++n) out.put_char(' ');
    out.put("| ");
    out.put_decimal(v.id);
    out.put("  | ");
    put_raw(out, v.dev);
    out.put_char('\n');
  }
}

void vlan_device(const Vlan& v, TextOut& out) {
  put_raw(out, v.name);
  out.put("  VID: ");
  out.put_decimal(v.id);
  out.put("\t REORDER_HDR: 1  dev->priv_flags: 1021\n");
  static const char* const kCounters[] = {"total frames received", "total bytes received",
                                          "Broadcast/Multicast Rcvd", nullptr, "total frames transmitted",
                                          "total bytes transmitted"};
  for (const char* counter : kCounters) {
    // The null entry prints the blank line between the receive and transmit counters.
    if (counter == nullptr) {
      out.put_char('\n');
      continue;
    }
    // Right-aligns the label to 30 columns; "total frames received" has 21 characters and gets 9
    // spaces.
    for (size_t n = strlen(counter); n < 30; ++n) out.put_char(' ');
    out.put(counter);
    out.put("            0\n");
  }
  out.put("Device: ");
  put_raw(out, v.dev);
  out.put("\nINGRESS priority mappings: 0:0  1:0  2:0  3:0  4:0  5:0  6:0 7:0\n");
  out.put(" EGRESS priority mappings: ");
  // The module maps every skb priority to the virtual adapter's, when it has one.
  for (int from = 0; v.priority != 0 && from < 16; ++from) {
    out.put_decimal(from);
    out.put_char(':');
    out.put_decimal(v.priority);
    out.put_char(' ');
  }
  out.put_char('\n');
}

}  // namespace

// Tests the prefix only, so a path can be owned here and still name nothing; device_file() then
// returns kNone.
bool owns_path(const char* path) {
  const char* rest;
  return starts_with(path, kSysNet, &rest) || starts_with(path, kProcVlan, &rest);
}

FileKind device_file(const State& s, const char* path, char* out, size_t capacity, size_t* length) {
  ArraySink target{out, capacity, 0, 0};
  FileKind kind = FileKind::kNone;
  {
    // Lives in its own block so that it is destroyed before target.length is read, and anything
    // written as late as that is counted.
    TextOut text(array_sink(&target));
    const char* rest;
    if (starts_with(path, kSysNet, &rest)) {
      const char* slash = strchr(rest, '/');
      // Splits at the first slash: "bond0/bonding/mode" gives a name of length 5 and the tail
      // "/bonding/mode". Without a slash the whole rest is the name and the tail is empty.
      size_t n = slash != nullptr ? static_cast<size_t>(slash - rest) : strlen(rest);
      const char* tail = slash != nullptr ? slash : "";
      const Bond* bond = find_by_text(s.bonds, s.nbonds, rest, n);
      const Nic* nic = find_by_text(s.nics, s.nnics, rest, n);
      // A device directory exists for the loaded module's own interface, a bond, a present NIC or
      // a VLAN device. The bonding files below are given for bonds alone.
      bool exists = (s.loaded && n == 5 && memcmp(rest, "trunx", 5) == 0) || bond != nullptr ||
                    (nic != nullptr && nic->present) || find_by_text(s.vlans, s.nvlans, rest, n) != nullptr;
      if (exists && (tail[0] == '\0' || strcmp(tail, "/") == 0)) {
        kind = FileKind::kDirectory;
      } else if (bond != nullptr && strcmp(tail, "/bonding/mode") == 0) {
        text.put(bond_mode_text(bond->mode));
        text.put_char('\n');
        kind = FileKind::kText;
      } else if (bond != nullptr && strcmp(tail, "/bonding/slaves") == 0) {
        for (int i = 0; i < bond->nslaves; ++i) {
          if (i > 0) text.put_char(' ');
          put_raw(text, bond->slaves[i]);
        }
        text.put_char('\n');
        kind = FileKind::kText;
      }
    } else if (starts_with(path, kProcVlan, &rest)) {
      // Tested before the device names, so a VLAN device called "config" would be hidden by the
      // summary.
      if (strcmp(rest, "config") == 0) {
        vlan_config(s, text);
        kind = FileKind::kText;
      } else if (const Vlan* v = find_by_text(s.vlans, s.nvlans, rest, strlen(rest))) {
        vlan_device(*v, text);
        kind = FileKind::kText;
      }
    }
  }
  *length = target.length;
  return kind;
}

size_t format_request_line(char* out, size_t capacity, const char* ifname, const void* record,
                           uint32_t length) {
  // Written in place, as much as fits: every request goes through here.
  size_t name = strnlen(ifname, kNameLength);
  // Each step is cut to the room left. With capacity 10 and "eth0", the name and space take 5, two
  // whole bytes take 4 more, and one digit of the third byte fills the last place. The result has
  // no terminator; the returned count is its length.
  if (name > capacity) name = capacity;
  memcpy(out, ifname, name);
  size_t n = name;
  if (n < capacity) out[n++] = ' ';
  size_t bytes = (capacity - n) / 2;
  if (bytes > length) bytes = length;
  hex_digits(out + n, static_cast<const unsigned char*>(record), bytes);
  n += 2 * bytes;
  if (bytes < length && n < capacity) {  // half a byte's digits still fits
    char last[2];
    hex_digits(last, static_cast<const unsigned char*>(record) + bytes, 1);
    out[n++] = last[0];
  }
  return n;
}

}  // namespace trunxsim
