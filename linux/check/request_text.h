// Requests as a reader wants them: the code's name and its fields, from the
// record's bytes as they cross the private I/O control
// ("CREATE_AGGREGATOR name=team1", "SET_MODE aggr=team1 mode=802.3AD vlan=1").
// Only the bytes given are read; a record too short for its code says so.
#pragma once

#include <cstddef>
#include <string>

// A request to the teaming module ("trunx").
std::string describe_team_request(const void* record, size_t length);
// A request to an adapter's driver on interface `adapter`.
std::string describe_adapter_request(const char* adapter, const void* record, size_t length);
