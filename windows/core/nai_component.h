// naisvc's DMI component: which attribute is answered from what, the answers
// to the service provider's reads through the direct interface, and the
// registration of the component with the provider (added from naisvc.mif
// the first time). The library comes in as its entry points (the program
// imports them by ordinal), so that all of it runs over a fake natively.
#pragma once

#include <cstdint>

#include "nai_adapters.h"
#include "wcdmi.h"

namespace naisvc {

constexpr char kClassString[] = "TORVIN|Vozedaz Ozidude Zazivozozuzarud|001";
constexpr char kComponentVersion[] = "TORVIN Component Instrumentation V1.04";
constexpr char kHostName[] = "local";
constexpr uint32_t kManagementAttempts = 101;
constexpr uint32_t kManagementPauseMs = 100;

// Where one attribute's value comes from.
enum class Source {
  kStatus,       // no value: `status` is the answer's status
  kConstant,     // `constant` as an integer
  kVersionText,  // the component version text
  kRowIndex,     // the row's index
  kQuery,        // `query` on the row's adapter
};

struct AttributeSource {
  Source source;
  uint32_t type;  // for sources with a value
  uint32_t status_or_constant;
  Query query;
};

// Groups 1 to 3; other groups are not the component's (the caller answers 0).
AttributeSource SourceOf(uint32_t group, uint32_t attribute);

// What answers a read: the library, the table and the request path.
struct Instrumentation {
  const WcdmiEntryPoints* dmi;
  const AdapterTable* table;
  Querier querier;
};

// The direct interface's reads. Callers serve them one at a time.
uint32_t GetAttribute(const Instrumentation& in, uint32_t group, uint32_t attribute, const DmiKeyList* keys,
                      DmiAnswer** answer);
uint32_t GetNextAttribute(const Instrumentation& in, uint32_t group, uint32_t attribute, const DmiKeyList* keys,
                          DmiAnswer** answer);

// The seven callbacks handed to the provider, in the record's order.
struct DirectCallbacks {
  DmiGetAttributeFn get_attribute;
  DmiGetAttributeFn get_next_attribute;
  DmiReserveAttributeFn reserve_attribute;
  DmiReserveAttributeFn release_attribute;
  DmiSetAttributeFn set_attribute;
  DmiRowFn add_row;
  DmiRowFn delete_row;
};

// The access list: the attributes read through the direct interface.
constexpr DmiAccessPair kAccessPairs[4] = {{1, 3}, {1, 6}, {2, 0}, {3, 0}};

// The registration's state, from RegisterComponent to UnregisterComponent.
struct Registration {
  DmiConnectionRecord connection_record;
  uintptr_t connection;
  uintptr_t binding;  // 0: none held
  uintptr_t management;
  void* versions[3];
  uint32_t component;
  uintptr_t direct;  // 0: none held
  char mif_path[260];
};

struct Pause {
  void* context;
  void (*sleep_ms)(void* context, uint32_t ms);
};

// 0 when the component is registered, 1 when not.
uint32_t RegisterComponent(const WcdmiEntryPoints& dmi, const DirectCallbacks& callbacks, const Pause& pause,
                           Registration* registration);
void UnregisterComponent(const WcdmiEntryPoints& dmi, Registration* registration);

// The MIF's path: the program's path with what follows its last '.'
// replaced by "mif" ("?" when the path up to the '.' is 256 characters or
// more, and ".mif" appended when there is no '.').
void MifPathFor(const char* program_path, char (&mif_path)[260]);

}  // namespace naisvc
