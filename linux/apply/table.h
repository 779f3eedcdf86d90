// The teaming module's table as trunxapply reasons about it: the aggregators
// with their modes and members, the adapters in use and the virtual adapters,
// and for each aggregator whether its devices are as its table says
// ("committed"). The same model holds the live table (read from the module
// and the devices), the table a command file describes, and every table in
// between while a plan is worked out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trunx/team_request.h"

namespace apply {

// Members in the module's order; two tables are compared by member sets.
struct Aggregator {
  std::string name;
  uint32_t mode = 0;
  std::vector<std::string> adapters;
  std::vector<std::string> vadapters;
  bool committed = false;
};

struct Adapter {
  std::string name;
  uint32_t link = 0;  // the module's link bits (a live table only)
};

struct Vadapter {
  std::string name;
  uint16_t vlan = 0;  // 0: never set
  uint8_t priority = 0;
};

struct Table {
  std::vector<Aggregator> aggregators;
  std::vector<Adapter> adapters;
  std::vector<Vadapter> vadapters;

  Aggregator* aggregator(std::string_view name);
  const Aggregator* aggregator(std::string_view name) const;
  Adapter* adapter(std::string_view name);
  const Adapter* adapter(std::string_view name) const;
  Vadapter* vadapter(std::string_view name);
  const Vadapter* vadapter(std::string_view name) const;
  // The aggregator an adapter (or virtual adapter) is attached to.
  Aggregator* holder(std::string_view name, bool vadapter);
  const Aggregator* holder(std::string_view name, bool vadapter) const;
};

// The module's statuses, as its manual page gives them.
enum Status : uint32_t {
  kOk = 0,
  kUnknown = 1,
  kBusy = 3,
  kFull = 4,
  kAggregatorExists = 5,
  kBadValue = 6,
};

// Whether an interface of that name exists on this machine (USE ADAPTER's
// first test); the module also asks for an Ethernet device.
using InterfaceTest = std::function<bool(const std::string&)>;

// Runs one request on the table as the module runs it on its own, and
// answers the status the module would: the same checks in the same order,
// at most 8 entries of a kind and 8 members of each kind per aggregator.
// A change to an aggregator's table leaves it uncommitted; a COMMIT that
// the module would accept makes it committed.
uint32_t run_request(Table& table, const team_request& request, const InterfaceTest& exists);

// Why the module refuses a request with this status, in a few words.
std::string status_text(uint32_t code, uint32_t status);

// COMMIT's own refusal of an aggregator as its table stands (status 6 and
// why), or kOk.
uint32_t commit_check(const Table& table, const Aggregator& aggregator, std::string* why);

// The same aggregators, adapters and virtual adapters with the same
// attributes, members compared as sets; committed flags compared too when
// `committed` is true.
bool same_table(const Table& a, const Table& b, bool committed);

// The bond mode a commit gives these mode bits ("802.3ad", "balance-alb",
// "balance-tlb", "active-backup"), and the console's word for them.
const char* bond_mode(uint32_t mode);
const char* mode_word(uint32_t mode);

// A name as the module keeps it from a 16-byte request field.
std::string field_name(const char (&field)[kNameField]);

}  // namespace apply
