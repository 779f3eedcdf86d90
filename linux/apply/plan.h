// From one table to another: the requests that take the module from the
// live table to the wanted one, fewest first and in an order the module
// accepts, each changed aggregator committed once at the end.
#pragma once

#include <string>
#include <vector>

#include "table.h"

namespace apply {

struct PlanOptions {
  // An aggregator the target leaves uncommitted that is committed live is
  // deleted and made again (its devices go). Off for an undo, which never
  // takes devices away.
  bool remake_uncommitted = true;
  // Commit what needs it. Off, the plan brings the table alone to the
  // target's (an undo's first half: which devices still differ is then read
  // from the devices themselves).
  bool commit = true;
};

// The table a file describes, with what the live table has and the file
// does not name kept (`--keep`): aggregators, adapters and virtual adapters
// the file never names stay as they are, less the members the file puts
// elsewhere.
Table keep_unnamed(const Table& wanted, const Table& live);

// The requests, each a 40-byte record. Empty when the live table is the
// target already. Checked by running them on a copy of the live table:
// false (and `why`) should that not reach the target, which would be a
// fault of the planner, and nothing is to be sent then.
bool plan(const Table& live, const Table& target, const PlanOptions& options, std::vector<team_request>* requests,
          std::string* why);

}  // namespace apply
