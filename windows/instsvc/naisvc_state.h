// What adapters.cc keeps for component.cc: the table, written once before
// the component is registered, and the request path of the queries.
#pragma once

#include "nai_adapters.h"

extern naisvc::AdapterTable adapter_table;
naisvc::Querier AdapterQuerier();
