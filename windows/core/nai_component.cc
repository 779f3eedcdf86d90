/*
 * Answers the provider's attribute reads and registers the component that receives them. For a
 * read, GetAttribute or GetNextAttribute picks an adapter row by key, Dispatch makes an answer
 * record, SourceOf says where the value comes from and Fill writes it. RegisterComponent connects,
 * attaches, opens a management handle, finds or adds the component and registers the callbacks;
 * UnregisterComponent gives up the direct interface and the binding. Registration carries the
 * state between the two, and its mif_path must be filled in before RegisterComponent runs.
 */
#include "nai_component.h"

#include <cstring>

namespace naisvc {
namespace {

// The type and the query are placeholders here: Fill returns the status before it looks at either.
AttributeSource Status(uint32_t status) { return {Source::kStatus, 0, status, Query::kLinkSpeed}; }
AttributeSource Constant(uint32_t value) { return {Source::kConstant, kDmiInteger, value, Query::kLinkSpeed}; }
AttributeSource Text(Query q) { return {Source::kQuery, kDmiDisplayString, 0, q}; }
AttributeSource Counter(Query q) { return {Source::kQuery, kDmiCounter64, 0, q}; }
AttributeSource RowIndex() { return {Source::kRowIndex, kDmiInteger, 0, Query::kLinkSpeed}; }

// Decides how Fill uses a QueryResult: its text, passed on as a DmiString, or its number. A new
// text query has to be listed here, or its number, which is zero, would be answered.
bool IsText(Query q) {
  switch (q) {
    case Query::kPermanentAddress:
    case Query::kCurrentAddress:
    case Query::kDriverVersion:
    case Query::kNdisVersion:
    case Query::kPrivateText11:
    case Query::kPrivateText12: return true;
    default: return false;
  }
}

// Fills the answer record of one attribute; the status of the read.
uint32_t Fill(const Instrumentation& in, const AttributeSource& from, uintptr_t handle, DmiAnswer* answer) {
  const char* text = nullptr;
  // Declared outside the switch because text may point into it until make_text is called below.
  QueryResult result;
  switch (from.source) {
    case Source::kStatus: return from.status_or_constant;
    case Source::kConstant:
      answer->type = from.type;
      answer->value = from.status_or_constant;
      return kDmiOk;
    case Source::kVersionText: text = kComponentVersion; break;
    case Source::kRowIndex: {
      uint32_t index = 0;
      if (!LookupRowIndex(*in.table, handle, &index)) return kDmiValueUnknown;
      answer->type = from.type;
      answer->value = index;
      return kDmiOk;
    }
    case Source::kQuery:
      if (!RunQuery(in.querier, handle, from.query, &result)) return kDmiValueUnknown;
      if (!IsText(from.query)) {
        answer->type = from.type;
        // An integer answer is cut to 32 bits; a counter keeps all 64.
        answer->value = from.type == kDmiInteger ? static_cast<uint32_t>(result.number) : result.number;
        return kDmiOk;
      }
      text = result.text;
      break;
  }
  uint32_t error = 0;
  DmiString* string = in.dmi->make_text(text, 0, &error);
  answer->type = from.type;
  // A text answer carries the string's address in the value field.
  answer->value = reinterpret_cast<uintptr_t>(string);
  return error;
}

// Answers with the adapter `handle` (unused by group 1).
uint32_t Dispatch(const Instrumentation& in, uint32_t group, uint32_t attribute, uintptr_t handle,
                  DmiAnswer** answer) {
  uint32_t error = 0;
  DmiAnswer* record = in.dmi->make_answer(0, &error);
  // The caller's *answer is still null on this path, as both callers clear it first.
  if (error != 0) return error;
  record->id = attribute;
  // The record is handed out whatever Fill returns, so a read that fails with kDmiValueUnknown
  // still gives the caller a record bearing the attribute's id.
  uint32_t status = Fill(in, SourceOf(group, attribute), handle, record);
  *answer = record;
  return status;
}

// Only the first key of the list counts. Without one, GetAttribute takes the first row, while
// GetNextAttribute answers kDmiOk with no record.
bool FirstKey(const DmiKeyList* keys, uint32_t* key) {
  if (keys == nullptr || keys->count == 0 || keys->keys == nullptr) return false;
  *key = static_cast<uint32_t>(keys->keys[0].value);
  return true;
}

bool IsComponentGroup(uint32_t group) { return group >= 1 && group <= 3; }

}  // namespace

// An unlisted attribute is kDmiAttributeNotFound in group 1 but kDmiValueUnknown in groups 2 and
// 3. Attributes 1 to 4 of group 2, for example, are the row index and three driver texts.
AttributeSource SourceOf(uint32_t group, uint32_t attribute) {
  switch (group) {
    case 1:
      if (attribute == 3) return {Source::kVersionText, kDmiDisplayString, 0, Query::kLinkSpeed};
      if (attribute == 6) return Constant(7);
      return Status(kDmiAttributeNotFound);
    case 2:
      switch (attribute) {
        case 1: return RowIndex();
        case 2: return Text(Query::kPrivateText11);
        case 3: return Text(Query::kDriverVersion);
        case 4: return Text(Query::kPrivateText12);
        case 6: return Constant(4);
        case 7: return Text(Query::kNdisVersion);
        case 9: return Constant(5);
        default: return Status(kDmiValueUnknown);
      }
    case 3:
      switch (attribute) {
        case 1: return RowIndex();
        case 2: return Text(Query::kPermanentAddress);
        case 3: return Text(Query::kCurrentAddress);
        case 4: return Constant(5);
        // Link speed is the one query answered as an integer, so neither Text nor Counter fits it.
        case 5: return {Source::kQuery, kDmiInteger, 0, Query::kLinkSpeed};
        case 6: return Counter(Query::kFramesSent);
        case 7: return Counter(Query::kBytesSent);
        case 8: return Counter(Query::kFramesReceived);
        case 9: return Counter(Query::kBytesReceived);
        case 10: return Counter(Query::kTransmitErrors);
        case 11: return Counter(Query::kReceiveErrors);
        case 12: return Counter(Query::kBufferErrors);
        case 13: return Counter(Query::kLineErrors);
        default: return Status(kDmiValueUnknown);
      }
    default: return Status(kDmiOk);
  }
}

uint32_t GetAttribute(const Instrumentation& in, uint32_t group, uint32_t attribute, const DmiKeyList* keys,
                      DmiAnswer** answer) {
  *answer = nullptr;
  if (!IsComponentGroup(group)) return kDmiOk;
  uintptr_t handle = 0;
  // Group 1 describes the component itself and needs no row, so it can be read even when the table
  // is empty.
  if (group != 1) {
    uint32_t key = 0;
    bool keyed = FirstKey(keys, &key);
    if (!FindAdapterByKey(*in.table, keyed ? &key : nullptr, &handle)) return kDmiRowNotFound;
  }
  return Dispatch(in, group, attribute, handle, answer);
}

uint32_t GetNextAttribute(const Instrumentation& in, uint32_t group, uint32_t attribute, const DmiKeyList* keys,
                          DmiAnswer** answer) {
  *answer = nullptr;
  uint32_t key = 0;
  if (!FirstKey(keys, &key)) return kDmiOk;
  uintptr_t handle = 0;
  // With two rows, key 1 answers from row 2 and key 2 gives kDmiRowNotFound. The row is looked up
  // before the group is checked, so this status also comes back for groups that are not the
  // component's.
  if (!FindNextAdapterByKey(*in.table, key, &handle)) return kDmiRowNotFound;
  if (!IsComponentGroup(group)) return kDmiOk;
  return Dispatch(in, group, attribute, handle, answer);
}

namespace {

// Steps 7 to 11: the registration proper, once a management handle is held.
uint32_t BuildRegistration(const WcdmiEntryPoints& dmi, const DirectCallbacks& callbacks, DmiComponentList* listed,
                           Registration* r) {
  uint32_t status = kDmiOk;
  void* error_texts = nullptr;
  DmiRegistration* record = nullptr;
  DmiAccessList* access = nullptr;
  DmiFileDataList* files = dmi.make_file_data(1, 0, 0);
  DmiString* path = dmi.make_string(static_cast<uint32_t>(strlen(r->mif_path)), r->mif_path, 0, 0);
  if (files == nullptr || path == nullptr || files->count < 1 || files->entries == nullptr) {
    status = kDmiFileError;
  } else {
    files->entries[0].type = kDmiMifFilePathName;
    files->entries[0].data = path;  // the list's now: freed with it
    // A component the provider already lists is reused under its existing number; adding happens
    // only when the list is missing or empty.
    if (listed != nullptr && listed->count >= 1 && listed->entries != nullptr) {
      r->component = listed->entries[0].component;
    } else {
      status = dmi.add_component(r->management, files, &r->component, &error_texts);
    }
  }
  void* pairs = nullptr;
  if (status == kDmiOk) {
    uint32_t e1 = 0, e2 = 0, e3 = 0;
    record = static_cast<DmiRegistration*>(dmi.allocate(sizeof(DmiRegistration), 0, &e1));
    access = static_cast<DmiAccessList*>(dmi.allocate(sizeof(DmiAccessList), 0, &e2));
    pairs = dmi.allocate(sizeof kAccessPairs, 0, &e3);
    // Each allocation is judged by both its error and its pointer, and one failure is enough to
    // give up before anything is registered.
    if (e1 != 0 || e2 != 0 || e3 != 0 || record == nullptr || access == nullptr || pairs == nullptr) {
      status = kDmiOutOfMemory;
    } else {
      memset(pairs, 0, sizeof kAccessPairs);
      memcpy(pairs, kAccessPairs, sizeof kAccessPairs);
      access->count = 4;
      access->pairs = static_cast<DmiAccessPair*>(pairs);
      *record = DmiRegistration{r->component,
                                callbacks.get_attribute,
                                callbacks.get_next_attribute,
                                callbacks.reserve_attribute,
                                callbacks.release_attribute,
                                callbacks.set_attribute,
                                callbacks.add_row,
                                callbacks.delete_row,
                                access};
      status = dmi.register_direct(record, &r->direct, &r->versions[0]);
      // Zero marks that no direct interface is held, so UnregisterComponent leaves it alone.
      if (status != kDmiOk) r->direct = 0;
    }
  }
  // What is freed here is the error texts, the file-data list and the
  // registration record, and nothing else: the library may keep pointers
  // into the access list for as long as the direct interface stays
  // registered, so it and its pairs stay with the process.
  if (error_texts != nullptr) dmi.free_error_texts(error_texts, 0);
  if (files != nullptr) dmi.free_file_data(files, 0);
  if (record != nullptr) dmi.free(record, 0);
  return status;
}

}  // namespace

// The order is fixed by the handles: attach needs the connection, and the version, list and
// registration calls need the management handle. A failure after attach returns 1 with the binding
// still held, for UnregisterComponent to release.
uint32_t RegisterComponent(const WcdmiEntryPoints& dmi, const DirectCallbacks& callbacks, const Pause& pause,
                           Registration* r) {
  uint32_t error = 0;
  r->connection = dmi.connect(&r->connection_record, kHostName, &r->connection_record, 0, &error);
  if (error != 0) return 1;
  if (dmi.attach(r->connection, &r->binding) != 0) {
    // Zero keeps UnregisterComponent from detaching and disconnecting a binding that was never
    // made.
    r->binding = 0;
    return 1;
  }
  bool managed = false;
  for (uint32_t attempt = 0; attempt < kManagementAttempts && !managed; ++attempt) {
    managed = dmi.open_management(&r->management) == 0;
    // The pause follows every attempt, the successful one too. If none succeeds, 101 attempts at
    // 100 ms spend about 10 seconds here.
    pause.sleep_ms(pause.context, kManagementPauseMs);
  }
  if (!managed) return 1;
  dmi.read_version(r->management, &r->versions[0], &r->versions[1], &r->versions[2]);
  char class_text[sizeof kClassString];
  memcpy(class_text, kClassString, sizeof kClassString);
  // This length counts the closing zero, unlike the path's length in BuildRegistration.
  DmiString class_string{static_cast<uint32_t>(sizeof kClassString), class_text};
  DmiComponentList* listed = nullptr;
  // A failed search is treated as nothing found, which leads BuildRegistration to add the
  // component.
  if (dmi.list_components(r->management, 2, 0, 0, 0, 1, &class_string, nullptr, &listed) != 0) listed = nullptr;
  uint32_t status = BuildRegistration(dmi, callbacks, listed, r);
  // The management handle serves only the set-up and is closed whether or not that worked; the
  // direct interface stays registered without it.
  dmi.close_management(r->management);
  r->management = 0;
  // Freed only now because BuildRegistration reads the component number from its first entry.
  if (listed != nullptr) dmi.free_components(listed, 0);
  return status == kDmiOk ? 0 : 1;
}

// Releases in the reverse order of set-up and zeroes each handle, so a second call does nothing.
// As RegisterComponent can return before it writes direct, that field must be zero beforehand.
void UnregisterComponent(const WcdmiEntryPoints& dmi, Registration* r) {
  if (r->direct != 0) {
    dmi.unregister_direct(r->direct);
    r->direct = 0;
  }
  if (r->binding != 0) {
    dmi.attach(r->binding, nullptr);
    dmi.disconnect(r->binding, 0);
    r->binding = 0;
  }
}

// The cut keeps the dot itself: "naisvc.exe" is cut to 7 characters, and "mif" makes it
// "naisvc.mif".
void MifPathFor(const char* program_path, char (&mif_path)[260]) {
  const char* dot = strrchr(program_path, '.');
  size_t cut = dot != nullptr ? static_cast<size_t>(dot - program_path) + 1 : strlen(program_path);
  // At the limit, 258 characters, "?" and the zero fill the 260 bytes exactly.
  if (cut > 258) cut = 258;  // room for "?" and the zero
  memcpy(mif_path, program_path, cut);
  if (dot == nullptr && cut < 256) mif_path[cut++] = '.';
  // Also writes the closing zero, which memcpy did not. The longest path to get "mif" has a cut of
  // 255 and takes 259 bytes.
  strcpy(mif_path + cut, cut >= 256 ? "?" : "mif");
}

}  // namespace naisvc
