// The table a command file describes: the state its statements leave behind
// on an empty module, worked out with the module's own rules, so that a
// statement the module would refuse there is an error at its line.
#pragma once

#include <map>
#include <string>

#include "table.h"

namespace apply {

struct Wanted {
  Table table;  // aggregators the file commits are committed
  // Where the file makes each aggregator and virtual adapter, and commits
  // each aggregator last ("FILE:LINE").
  std::map<std::string, std::string> made_at, committed_at;
};

// Reads the file (standard input for "-") with the console's reader.
// Errors go to standard error as FILE:LINE: text; false when there was one
// or the file cannot be read.
bool read_wanted(const char* path, Wanted* wanted);

}  // namespace apply
