/*
 * Works out on a Table, without the module, what each team request would do to it and which status
 * it would get. run_request reads the command code and passes the record to one helper, which
 * makes its checks before it changes anything, so a refused request leaves the table as it was.
 * Attachment is stored only as member names inside an aggregator, and holder searches those lists
 * to find who has a member. A change to an aggregator's members, mode or virtual adapter
 * attributes clears its committed flag, and only an accepted COMMIT sets it again. The remaining
 * functions compare two tables and turn statuses and mode bits into words.
 */
#include "table.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace apply {

namespace {

constexpr size_t kMaxEntries = 8;  // of each kind, and members of each kind
// The bits a mode may have; set_mode refuses a value with any other bit set.
constexpr uint32_t kModeBits = kModeVlan | kModeVlb | kMode8023ad | kModeGlb;

// The pointer leads into the vector itself, so it is good only until an entry is added to or
// erased from that list.
template <typename T>
T* find(std::vector<T>& list, std::string_view name) {
  for (T& item : list)
    if (item.name == name) return &item;
  return nullptr;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool remove(std::vector<std::string>& list, const std::string& name) {
  auto at = std::find(list.begin(), list.end(), name);
  if (at == list.end()) return false;
  list.erase(at);
  return true;
}

// Takes copies, so sorting leaves the callers' member order alone. Duplicates count: {x, x}
// differs from {x}.
bool same_set(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// A name a device can be made with, as it is: what the kernel takes for a
// new interface's name, less a '%', which it would take as a pattern.
bool device_name(const std::string& name) {
  // The size must leave room for the terminating null in the field. A field filled to its last
  // byte gives a name of kNameField characters and is refused here.
  if (name.empty() || name.size() >= kNameField || name == "." || name == "..") return false;
  // The unsigned char matters: isspace is undefined for the negative values a plain char can hold.
  for (unsigned char c : name)
    if (c == '/' || c == ':' || c == '%' || isspace(c)) return false;
  return true;
}

// The order of the tests decides the status: a name with no interface is kUnknown even when the
// table is full, and a repeated name is kBusy rather than kFull.
uint32_t use_adapter(Table& t, const std::string& name, const InterfaceTest& exists) {
  if (!exists(name)) return kUnknown;
  if (t.adapter(name) != nullptr) return kBusy;
  if (t.adapters.size() == kMaxEntries) return kFull;
  Adapter d;
  d.name = name;
  t.adapters.push_back(d);
  return kOk;
}

uint32_t create_vadapter(Table& t, const std::string& name) {
  if (!device_name(name)) return kBadValue;
  if (t.vadapter(name) != nullptr) return kBusy;
  if (t.vadapters.size() == kMaxEntries) return kFull;
  Vadapter v;
  v.name = name;
  t.vadapters.push_back(v);
  return kOk;
}

uint32_t create_aggregator(Table& t, const std::string& name) {
  // Tested ahead of the name's form and the room left, so with 8 aggregators a repeated name still
  // answers kAggregatorExists, not kFull.
  if (t.aggregator(name) != nullptr) return kAggregatorExists;
  if (!device_name(name)) return kBadValue;
  if (t.aggregators.size() == kMaxEntries) return kFull;
  Aggregator a;
  a.name = name;
  t.aggregators.push_back(a);
  return kOk;
}

// Serves adapters and virtual adapters alike; the vadapter flag must match the list passed, since
// it chooses which member lists holder searches. Refusing an attached entry keeps aggregators from
// naming members that are gone.
template <typename T>
uint32_t delete_member(Table& t, std::vector<T>& list, const std::string& name, bool vadapter) {
  T* item = find(list, name);
  if (item == nullptr) return kUnknown;
  if (t.holder(name, vadapter) != nullptr) return kBusy;
  // Turns the pointer back into an index, as erase needs an iterator.
  list.erase(list.begin() + (item - list.data()));
  return kOk;
}

// Needs no test for members: attachments live in the aggregator alone, so erasing it frees them,
// while the adapters and virtual adapters stay in their own lists.
uint32_t delete_aggregator(Table& t, const std::string& name) {
  Aggregator* a = t.aggregator(name);
  if (a == nullptr) return kUnknown;
  t.aggregators.erase(t.aggregators.begin() + (a - t.aggregators.data()));
  return kOk;
}

uint32_t attach(Table& t, const std::string& name, const std::string& aggregator, bool vadapter) {
  Aggregator* a = t.aggregator(aggregator);
  bool known = vadapter ? t.vadapter(name) != nullptr : t.adapter(name) != nullptr;
  if (a == nullptr || !known) return kUnknown;
  // Also kBusy when the holder is this same aggregator, so attaching twice is refused and a member
  // has one holder at most.
  if (t.holder(name, vadapter) != nullptr) return kBusy;
  std::vector<std::string>& members = vadapter ? a->vadapters : a->adapters;
  // Adapters and virtual adapters are counted apart: 8 of one kind leave room for 8 of the other.
  if (members.size() == kMaxEntries) return kFull;
  members.push_back(name);
  a->committed = false;
  return kOk;
}

uint32_t detach(Table& t, const std::string& name, const std::string& aggregator, bool vadapter) {
  Aggregator* a = t.aggregator(aggregator);
  // A member held by a different aggregator is kUnknown too, because only the named aggregator's
  // list is searched.
  if (a == nullptr || !remove(vadapter ? a->vadapters : a->adapters, name)) return kUnknown;
  a->committed = false;
  return kOk;
}

uint32_t set_mode(Table& t, const team_attr_body& body) {
  Aggregator* a = t.aggregator(field_name(body.name));
  if (a == nullptr) return kUnknown;
  if (body.attr != kAttrMode || body.value_len != 4 || (body.value & ~kModeBits) != 0) return kBadValue;
  // Compared before the assignment below, so setting the mode it already has leaves a committed
  // aggregator committed.
  if (a->mode != body.value) a->committed = false;
  a->mode = body.value;
  return kOk;
}

uint32_t set_vadapter(Table& t, const team_attr_body& body) {
  const std::string name = field_name(body.name);
  Vadapter* v = t.vadapter(name);
  if (v == nullptr) return kUnknown;
  if (body.value_len != 4) return kBadValue;
  bool changed;
  if (body.attr == kAttrVlanId) {
    // Checked as 32 bits before the cast to 16; otherwise 65537 would be stored as VLAN 1. Since 0
    // is refused, a VLAN id once set can't return to "never set".
    if (body.value < 1 || body.value > 4094) return kBadValue;
    changed = v->vlan != body.value;
    v->vlan = static_cast<uint16_t>(body.value);
  } else if (body.attr == kAttrPriority) {
    if (body.value > 7) return kBadValue;
    changed = v->priority != body.value;
    v->priority = static_cast<uint8_t>(body.value);
  } else {
    return kBadValue;
  }
  // Attributes belong to the virtual adapter but a commit covers its aggregator, so the holder is
  // the one marked. An unattached virtual adapter, or the same value again, marks nothing.
  if (Aggregator* a = t.holder(name, true); a != nullptr && changed) a->committed = false;
  return kOk;
}

uint32_t commit(Table& t, const std::string& name) {
  Aggregator* a = t.aggregator(name);
  if (a == nullptr) return kUnknown;
  std::string why;
  // The reason is dropped here; a caller that wants it calls commit_check again, as the refusal
  // has changed nothing.
  if (uint32_t status = commit_check(t, *a, &why); status != kOk) return status;
  a->committed = true;
  return kOk;
}

}  // namespace

Aggregator* Table::aggregator(std::string_view name) { return find(aggregators, name); }
const Aggregator* Table::aggregator(std::string_view name) const {
  // The const forms borrow the non-const lookup, which writes nothing, and hand its result back as
  // const.
  return const_cast<Table*>(this)->aggregator(name);
}
Adapter* Table::adapter(std::string_view name) { return find(adapters, name); }
const Adapter* Table::adapter(std::string_view name) const { return const_cast<Table*>(this)->adapter(name); }
Vadapter* Table::vadapter(std::string_view name) { return find(vadapters, name); }
const Vadapter* Table::vadapter(std::string_view name) const { return const_cast<Table*>(this)->vadapter(name); }

Aggregator* Table::holder(std::string_view name, bool vadapter) {
  for (Aggregator& a : aggregators)
    if (contains(vadapter ? a.vadapters : a.adapters, std::string(name))) return &a;
  return nullptr;
}
const Aggregator* Table::holder(std::string_view name, bool vadapter) const {
  return const_cast<Table*>(this)->holder(name, vadapter);
}

// strnlen stops at the field's end, so a name without a terminating null is not read past it.
std::string field_name(const char (&field)[kNameField]) { return std::string(field, strnlen(field, kNameField)); }

// The interface test is called for USE ADAPTER alone. Attribute requests take their name from
// r.attr instead of the one read here.
uint32_t run_request(Table& t, const team_request& r, const InterfaceTest& exists) {
  const std::string name = field_name(r.name.name);
  switch (r.hdr.cmd) {
    case kTeamUseAdapter: return use_adapter(t, name, exists);
    case kTeamCreateVadapter: return create_vadapter(t, name);
    case kTeamCreateAggregator: return create_aggregator(t, name);
    case kTeamDeleteAdapter: return delete_member(t, t.adapters, name, false);
    case kTeamDeleteVadapter: return delete_member(t, t.vadapters, name, true);
    case kTeamDeleteAggregator: return delete_aggregator(t, name);
    case kTeamAttachAdapter: return attach(t, name, field_name(r.pair.aggregator), false);
    case kTeamAttachVadapter: return attach(t, name, field_name(r.pair.aggregator), true);
    case kTeamDetachAdapter: return detach(t, name, field_name(r.pair.aggregator), false);
    case kTeamDetachVadapter: return detach(t, name, field_name(r.pair.aggregator), true);
    case kTeamSetAggregatorAttr: return set_mode(t, r.attr);
    case kTeamSetVadapterAttr: return set_vadapter(t, r.attr);
    case kTeamCommit: return commit(t, name);
    // These leave the table alone, so they succeed whatever it holds.
    case kTeamIdentify:
    case kTeamQuery:
    case kTeamRelease: return kOk;
    default: return kUnknown;
  }
}

// Writes *why only on a refusal, so a caller may put a fallback text there first. An aggregator
// with no virtual adapters passes with any mode, even with no adapters.
uint32_t commit_check(const Table& t, const Aggregator& a, std::string* why) {
  if (!a.vadapters.empty() && (a.mode & kModeVlan) == 0) {
    *why = "virtual adapters are attached to " + a.name + " but its mode has no WITH VLAN";
    return kBadValue;
  }
  for (const std::string& name : a.vadapters) {
    const Vadapter* v = t.vadapter(name);
    if (v != nullptr && v->vlan == 0) {
      *why = "the virtual adapter " + name + " has no VLAN id";
      return kBadValue;
    }
  }
  return kOk;
}

// The same number means different things to different requests, so the code picks the words: 3 is
// "still attached" for a delete but "there already" for a create. Several statuses here are never
// answered by run_request.
std::string status_text(uint32_t code, uint32_t status) {
  const bool member = code == kTeamAttachAdapter || code == kTeamAttachVadapter;
  switch (status) {
    case 1:
      if (code == kTeamUseAdapter) return "no interface of this machine that can be an adapter";
      if (code == kTeamDetachAdapter || code == kTeamDetachVadapter) return "not attached to that aggregator";
      if (member) return "the aggregator or the member is not in the table";
      return "not in the table";
    case 2: return "the I/O control failed: is the module trunx loaded?";
    case 3:
      if (code == kTeamUseAdapter) return "in use already, or a port of a master the module did not make";
      if (code == kTeamDeleteAdapter || code == kTeamDeleteVadapter) return "still attached to an aggregator";
      if (member) return "attached to an aggregator already";
      if (code == kTeamCommit) return "an adapter has a master the module did not make";
      return "there already";
    case 4: return "no room: 8 of a kind, or 8 members of an aggregator";
    case 5: return "the aggregator exists";
    case 6:
      if (code == kTeamCreateAggregator || code == kTeamCreateVadapter) return "not a name an interface can have";
      if (code == kTeamCommit) return "the commit's rules refuse the aggregator as it is";
      return "a value out of range";
    case 7: return "the caller lacks CAP_NET_ADMIN";
    case 8:
      if (code == kTeamCommit) return "the kernel refused a step; the commit was undone";
      return "the kernel refused a step";
    case 9: return "the commit failed and so did its undo (the kernel log says what is left)";
    case 10: return "out of memory";
    case 11: return "the module is being unloaded";
    case 12: return "interrupted while waiting for another commit";
    default: return "status " + std::to_string(status);
  }
}

// With equal counts and unique names, which run_request maintains, finding each entry of a in b is
// enough; no second pass from b is needed. An adapter's link bits are not compared.
bool same_table(const Table& a, const Table& b, bool committed) {
  if (a.aggregators.size() != b.aggregators.size() || a.adapters.size() != b.adapters.size() ||
      a.vadapters.size() != b.vadapters.size())
    return false;
  for (const Aggregator& x : a.aggregators) {
    const Aggregator* y = b.aggregator(x.name);
    if (y == nullptr || x.mode != y->mode || !same_set(x.adapters, y->adapters) ||
        !same_set(x.vadapters, y->vadapters) || (committed && x.committed != y->committed))
      return false;
  }
  for (const Adapter& x : a.adapters)
    if (b.adapter(x.name) == nullptr) return false;
  for (const Vadapter& x : a.vadapters) {
    const Vadapter* y = b.vadapter(x.name);
    if (y == nullptr || x.vlan != y->vlan || x.priority != y->priority) return false;
  }
  return true;
}

// The first matching bit wins, so kModeGlb with kModeVlb gives "balance-alb". The VLAN bit has no
// effect, and no other bit means "active-backup".
const char* bond_mode(uint32_t mode) {
  if (mode & kMode8023ad) return "802.3ad";
  if (mode & kModeGlb) return "balance-alb";
  if (mode & kModeVlb) return "balance-tlb";
  return "active-backup";
}

// Must test the bits in the same order as bond_mode, or the two would name different modes for one
// value.
const char* mode_word(uint32_t mode) {
  if (mode & kMode8023ad) return "802.3AD";
  if (mode & kModeGlb) return "GLB";
  if (mode & kModeVlb) return "VLB";
  return "NONE";
}

}  // namespace apply
