// Where request_commands.cc hands each record a statement would send; the
// program that links it defines these.
#pragma once

#include <cstddef>
#include <string>

#include "trunx/team_request.h"

// A request to the teaming module, `length` bytes of it.
void on_team_request(const team_request& request, size_t length);
// A request to an adapter's driver on the interface `adapter`.
void on_adapter_request(const char* adapter, const void* record, size_t length);
// A statement whose word the console has no number for sends nothing: why.
void on_no_request(const std::string& why);
