// STATUS: lists of what the teaming module knows, and the state of one
// aggregator, adapter or virtual adapter. Replies are read only within the
// record: names up to their first zero and never beyond 16 bytes, and never
// more than the 8 names a list holds, whatever count the module claims.
#include <cstring>

#include "commands.h"
#include "output.h"
#include "team_channel.h"
#include "token.h"

namespace {

constexpr int kMaxNames = 8;

// The names a reply can really hold out of those it claims.
int names_held(int32_t claimed) { return claimed < 0 ? 0 : (claimed > kMaxNames ? kMaxNames : claimed); }

// Goes out as pointer and length rather than through %s, because a name that fills all 16 bytes
// has no terminating zero to stop at.
void print_name(const char* format_before, const char (&field)[kNameField], const char* after) {
  out_put(format_before);
  out_put({field, strnlen(field, kNameField)});
  out_put(after);
}

// A null kind selects every section. The match is on the whole word, so "ADAPTER" does not also
// run the "VADAPTER" section.
bool section_runs(const char* kind, const char* section) {
  return kind == nullptr || same_word(kind, section);
}

// Lists: the heading, the names, the total of names printed.
void print_list(const team_request& r, const char* heading, const char* total_format) {
  out_printf("%s\n", heading);
  // The total is the number of names printed, not the number claimed: a claim of 12 gives 8 names
  // and a total of 8, and a negative claim gives a total of 0.
  int shown = names_held(r.list.count);
  for (int i = 0; i < shown; ++i) print_name("", r.list.names[i], "\n");
  out_printf(total_format, shown);
}

// The clearing has to come before the name is copied in, and this has to run before the query
// call, which sets only the command, subop and length and leaves the rest of the record as it
// finds it.
void prepare_object(team_request* r, const char* name) {
  memset(r, 0, sizeof *r);
  copy_name_field(r->object.name, name);
}

void print_attached_to(const char (&aggregator)[kNameField]) {
  if (aggregator[0] == '\0') out_put("\tAttached to aggregator: NONE\n");
  else print_name("\tAttached to aggregator: ", aggregator, "\n");
}

void aggregator_section(const char* name) {
  team_request r;
  if (name == nullptr) {
    // The status of the list request is ignored, so the count must start at zero: when nothing is
    // sent, as with the module not loaded, it is still zero and the list reads as empty.
    memset(&r, 0, sizeof r);
    team_list_aggregators(&r, kTeamListLength);  // only the count tells
    if (r.list.count == 0) out_put("No aggregators\n");
    else print_list(r, "The names of pre-created aggregators:", "Total %d aggregators\n");
    return;
  }
  prepare_object(&r, name);
  // A failed query ends the section silently; with no kind given, the same name is then tried as
  // an adapter and as a virtual adapter.
  if (team_query_aggregator(&r, kTeamObjectLength) != 0) return;
  const auto& a = r.object.reply.aggregator;
  out_printf("Status of aggregator %s :\n", name);
  out_put("\tAGGREGATOR MODE: ");
  // The first matching bit decides the one mode word printed. The VLAN bit is tested separately
  // below, so kModeGlb with kModeVlan prints "GLB (WITH VLAN)".
  if (a.mode & kMode8023ad) out_put("802.3AD");
  else if (a.mode & kModeGlb) out_put("GLB");
  else if (a.mode & kModeVlb) out_put("VLB");
  else out_put("NONE");
  out_put((a.mode & kModeVlan) ? " (WITH VLAN)\n\n" : " (WITHOUT VLAN)\n\n");
  if (a.nadapters > 0) {
    out_put("Attached adapters\n");
    for (int i = 0; i < names_held(a.nadapters); ++i) print_name("\t", a.adapters[i], "\n");
  } else {
    out_put("No attach adapters\n");
  }
  out_put("\n");
  if (a.nvadapters > 0) {
    out_put("Attached vadapters\n");
    for (int i = 0; i < names_held(a.nvadapters); ++i) print_name("\t", a.vadapters[i], "\n");
  } else {
    out_put("No attach vadapters\n");
  }
  out_put("\n");
}

void adapter_section(const char* name) {
  team_request r;
  if (name == nullptr) {
    memset(&r, 0, sizeof r);
    team_list_adapters(&r, kTeamListLength);
    // An empty list prints nothing here, unlike the aggregator list, which says so.
    if (r.list.count != 0) print_list(r, "The names of used adapter:", "Total %d adapter in use.\n");
    return;
  }
  prepare_object(&r, name);
  if (team_query_adapter(&r, kTeamObjectLength) != 0) return;
  const auto& a = r.object.reply.adapter;
  out_printf("Status of adapter %s \n", name);
  print_attached_to(a.aggregator);
  out_put((a.link & kLinkDown) ? "\tLINK DOWN\n" : "\tLINK UP\n");
  out_put((a.link & kLink100) ? "\tSPEED: 100\n" : "\tSPEED: 10\n");
  out_put((a.link & kLinkFullDuplex) ? "\tDUPLEX: FULL\n" : "\tDUPLEX: HALF\n");
}

void vadapter_section(const char* name) {
  team_request r;
  if (name == nullptr) {
    memset(&r, 0, sizeof r);
    team_list_vadapters(&r, kTeamListLength);
    if (r.list.count != 0) {
      print_list(r, "The names of pre-created virtual adapters:", "Total %d virtual adapters\n");
    }
    return;
  }
  prepare_object(&r, name);
  if (team_query_vadapter(&r, kTeamObjectLength) != 0) {
    out_put("Query fail.\n");
    return;
  }
  const auto& v = r.object.reply.vadapter;
  out_printf("Status of vadapter %s \n", name);
  print_attached_to(v.aggregator);
  out_printf("\tVLAN ID: %d\n", static_cast<int>(v.vlan_id));
  out_printf("\tPRIORITY: %d\n", static_cast<int>(v.priority));
}

}  // namespace

// A null name asks each selected section for its list, any other name for that object's state. The
// result is 0 even when a query failed or the kind matched no section.
int show_status(const char* kind, const char* name) {
  if (section_runs(kind, "AGGREGATOR")) aggregator_section(name);
  if (section_runs(kind, "ADAPTER")) adapter_section(name);
  if (section_runs(kind, "VADAPTER")) vadapter_section(name);
  return 0;
}
