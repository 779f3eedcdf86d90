// What the benchmarks run in the module's test guest share: wall time and
// medians, and the checks of the one team they all make (the 802.3ad bond
// team1 of eth0 and eth1, VLANs 10 and 20 on it), read from sysfs and
// /proc/net/vlan outside every timed part.
#pragma once

#include <string>
#include <vector>

#include "trunx/team_request.h"

// A failed step: a "BENCH-FAIL" line, counted; a benchmark with one exits 1.
void fail(const std::string& what);
int failures();

// The private I/O control with the record, on the socket `fd`: false when the
// I/O control itself failed (the module's status is in the record).
bool send_team(int fd, team_request* r);

double now();  // CLOCK_MONOTONIC, in seconds
double median(std::vector<double> v);
double lowest(const std::vector<double>& v);
double highest(const std::vector<double>& v);

std::string read_file(const std::string& path);
bool exists(const std::string& path);
bool is_up(const char* dev);

// What every way of making the team must have made, or "" when it is so:
// team1 an 802.3ad bond with miimon 100, eth0 and eth1 its ports, team1, v10
// and v20 up, v10 and v20 VLAN devices on team1 with ids 10 and 20 and every
// skb priority (0 to 15) mapped to 3 and to 5.
std::string made_wrong();

// What every removal must leave, or "": none of them, eth0 and eth1 up and
// no one's ports.
std::string removed_wrong();
