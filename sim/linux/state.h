// The stand-in machine's state: the teaming module "trunx" (loaded or not, its
// aggregators, registered adapters and virtual adapters) and the adapters
// present in the machine with their filter tables.
//
// Everything here is fixed-size and free of the C++ library, so the preloaded
// library can keep a whole state on the stack of an ioctl() call, even one made
// from a signal handler. The text form is one fact per line; see
// docs/stand-ins.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trunxsim {

constexpr size_t kNameLength = 16;
constexpr int kMaxNics = 16;
constexpr int kMaxUsed = 16;
constexpr int kMaxAggregators = 64;
constexpr int kMaxVadapters = 64;
constexpr int kMaxMembers = 16;
constexpr int kMaxRefused = 32;
constexpr int kTableEntries = 32;
constexpr size_t kSignatureLength = 35;
constexpr int kCountHooks = 3;  // list sub-operations 0 to 2

// A name as the module keeps it: its first 16 bytes, zero-padded. A name of
// 16 characters has no terminator.
struct Name {
  char bytes[kNameLength];
};

void name_set(Name* name, const char* text, size_t length);  // cut to 16
// From a request's 16-byte field (strnlen semantics).
void name_from_field(Name* name, const char* field);
bool name_equal(const Name& a, const Name& b);
size_t name_length(const Name& name);
bool name_is(const Name& name, const char* text);  // text: zero-terminated

struct Nic {
  Name name;
  bool present;  // a `nic` line; table lines alone do not make an adapter
  bool refuse;   // the driver answers every request with status 1
  uint32_t link;
  uint8_t ver_major, ver_minor, revision;
  uint32_t mode;
  uint32_t mcam_mask, vcam_mask;
  uint8_t mcam[kTableEntries][6];
  uint16_t vcam[kTableEntries];
};

struct Aggregator {
  Name name;
  uint32_t mode;
  int nadapters, nvadapters;
  Name adapters[kMaxMembers];
  Name vadapters[kMaxMembers];
};

struct Vadapter {
  Name name;
  uint16_t vlan;
  uint8_t priority;
};

// The devices a commit made: a bond named after its aggregator, with the
// aggregator's mode bits and adapters as its ports, and one VLAN device per
// virtual adapter on it. What a commit makes is what a program can later
// read back from /sys/class/net and /proc/net/vlan.
struct Bond {
  Name name;
  uint32_t mode;
  int nslaves;
  Name slaves[kMaxMembers];
};

struct Vlan {
  Name name;
  Name dev;  // its bond
  uint16_t id;
  uint8_t priority;
};

struct State {
  bool loaded;
  char signature[kSignatureLength + 1];  // zero-terminated
  int nnics;
  Nic nics[kMaxNics];
  int nused;
  Name used[kMaxUsed];
  int naggregators;
  Aggregator aggregators[kMaxAggregators];
  int nvadapters;
  Vadapter vadapters[kMaxVadapters];
  int nbonds;
  Bond bonds[kMaxAggregators];
  int nvlans;
  Vlan vlans[kMaxVadapters];
  int nrefused;
  uint32_t refused[kMaxRefused];
  bool has_count[kCountHooks];
  int32_t count[kCountHooks];
};

// Module unloaded, signature "TRUNX", nothing else.
void state_init(State* state);

// Applies one line of the text form (without its newline). Comments, blank,
// unknown and malformed lines change nothing; a full table drops the line.
void state_parse_line(State* state, const char* line, size_t length);

// state_init, then every line of `text`.
void state_parse(State* state, const char* text, size_t length);

// Receives the text form in pieces.
struct Sink {
  void (*write)(void* context, const char* bytes, size_t length);
  void* context;
};

// Writes the canonical text form: module, signature, each nic followed by its
// table entries, used adapters, aggregators, virtual adapters, bonds, VLAN
// devices, refusals, count hooks.
void state_format(const State& state, const Sink& sink);

// What a release request needs to know, read without holding the lock.
struct ReleaseGate {
  bool loaded;
  bool refused;  // a `refuse 17` line
};
void gate_init(ReleaseGate* gate);
void gate_parse_line(ReleaseGate* gate, const char* line, size_t length);

// Lookups; null or -1 when absent.
Nic* find_nic(State* state, const Name& name);
Aggregator* find_aggregator(State* state, const Name& name);
Vadapter* find_vadapter(State* state, const Name& name);
int find_used(const State& state, const Name& name);
Bond* find_bond(State* state, const Name& name);
Vlan* find_vlan(State* state, const Name& name);
bool is_refused(const State& state, uint32_t code);

}  // namespace trunxsim
