// The teaming module "trunx" and the adapters' driver ("eth0".."eth7") as the
// stand-in plays them: one request record in, the answer written into the same
// record. Plain functions over a State; the preloaded library adds the files,
// the lock and the log around them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state.h"

namespace trunxsim {

enum class Device { kNone, kTeam, kAdapter };

// What an interface name (a 16-byte ifr_name field) addresses: "trunx", or
// "eth0".."eth7".
Device device_of(const char* ifname);

// How many bytes a request provides, from its header: 64 for code 0, 8 for
// 17, 40 for the other teaming codes; for code 11 its `length` when that fits
// the sub-operation (148 for 0-2, 304 for 3-5), else only the 16-byte query
// header. Adapters: 56, 8, 24 or 212 by code, 8 for codes the driver does
// not know. 0 for another interface.
uint32_t request_length(const char* ifname, const void* record);

// True for the teaming release request (code 17), which is answered without
// the state lock.
bool is_release(const char* ifname, const void* record);

// True when answering may change the state (so the caller takes the lock and
// writes the state back when `changed` comes back true).
bool may_change_state(const char* ifname, const void* record);

struct Outcome {
  bool no_device;  // module not loaded / adapter not present: nothing written
  bool changed;    // the state was modified
};

// Answers one request: reads at most request_length() bytes of `record` and
// writes the status (and, on success, the reply) back within them.
Outcome handle_request(State* state, const char* ifname, void* record);

// /sbin/modprobe trunx: true when the module was not loaded before.
bool module_load(State* state);
// /sbin/rmmod trunx: exit status 0 after unloading (aggregators, used adapters
// and virtual adapters go with the module), 1 when it was not loaded.
int module_unload(State* state);

// The files the kernel shows for network devices, as far as the stand-in
// plays them: it owns every path under /sys/class/net/ and /proc/net/vlan/.
bool owns_path(const char* path);

enum class FileKind { kNone, kDirectory, kText };
// What is at `path` (one of the owned paths): /sys/class/net/NAME for the
// module's interface while it is loaded, a present nic, a bond or a VLAN
// device; /sys/class/net/BOND/bonding/mode ("802.3ad 4") and .../slaves;
// /proc/net/vlan/config and /proc/net/vlan/NAME, in the kernel's layout. A
// text's bytes go to `out` (cut to `capacity`), their count to `*length`.
FileKind device_file(const State& state, const char* path, char* out, size_t capacity, size_t* length);

// "<ifname> <hex of the first `length` bytes>", no newline; returns its
// length (cut to `capacity`).
size_t format_request_line(char* out, size_t capacity, const char* ifname, const void* record,
                           uint32_t length);

// Room format_request_line needs for any request.
constexpr size_t kRequestLineMax = 16 + 1 + 2 * 304;

}  // namespace trunxsim
