// The live state: the module's table, read with its status queries, and the
// devices its commits made, read where the kernel shows them
// (/sys/class/net, /proc/net/vlan), to tell which aggregators are committed.
#pragma once

#include <string>
#include <vector>

#include "table.h"

namespace apply {

enum class Live { kRead, kNotLoaded, kNotTrunx, kFailed };

// Reads the whole table, with each adapter's link bits, and marks each
// aggregator committed whose devices are as its table says. A table that
// changes while it is read is read again. On kFailed, `why` says which query.
Live read_live(Table* table, std::string* why);

// Whether an interface of this name exists (/sys/class/net/NAME). Loads
// nothing.
bool interface_exists(const std::string& name);

// The interfaces the module made for the live table: the bonds of its
// aggregators and the VLAN devices on them.
std::vector<std::string> module_devices(const Table& live);

}  // namespace apply
