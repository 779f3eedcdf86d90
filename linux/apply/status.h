// The live table for people (--status) and for scripts (--status --json).
#pragma once

#include <string>

#include "table.h"

namespace apply {

// One JSON object on one line, as `ip -j` prints: the module, then every
// aggregator, adapter and virtual adapter (trunxapply(8) lists the fields).
std::string status_json(bool loaded, const Table& table);

// The same for a person to read.
std::string status_text(bool loaded, const Table& table);

}  // namespace apply
