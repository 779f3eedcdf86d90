// Shared by the stand-in's tests: states from text and back, request records
// as bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices.h"
#include "state.h"
#include "trunx/adapter_request.h"
#include "trunx/team_request.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Each call builds a fresh state that the caller owns. Malformed lines are not reported, so a
// typing error in a test's text shows up only as a missing fact.
inline std::unique_ptr<trunxsim::State> parse(const std::string& text) {
  auto state = std::make_unique<trunxsim::State>();
  trunxsim::state_parse(state.get(), text.data(), text.size());
  return state;
}

// The formatter hands out its text in pieces; the lambda captures nothing and reaches the string
// through the sink's context pointer.
inline std::string format(const trunxsim::State& state) {
  std::string text;
  trunxsim::state_format(state, trunxsim::Sink{[](void* context, const char* bytes, size_t length) {
                                                 static_cast<std::string*>(context)->append(bytes, length);
                                               },
                                               &text});
  return text;
}

// Lets two texts be compared by meaning: even empty text comes back with its module and signature
// lines.
inline std::string canonical(const std::string& text) { return format(*parse(text)); }

// Copies in host byte order, so the offset need not be aligned. Nothing checks the size: `b` must
// already hold offset + 4 bytes.
inline void put32(Bytes& b, size_t offset, uint32_t value) { memcpy(b.data() + offset, &value, 4); }
inline uint32_t get32(const uint8_t* p, size_t offset) {
  uint32_t value;
  memcpy(&value, p + offset, 4);
  return value;
}
// A name that fills the field gets no terminator. A shorter one leaves the rest of the field
// alone, which is zero because record() cleared it.
inline void put_name(Bytes& b, size_t offset, const std::string& name) {
  memcpy(b.data() + offset, name.data(), name.size() < kNameField ? name.size() : kNameField);
}
// A name field as text (strnlen semantics).
inline std::string field(const uint8_t* p, size_t offset) {
  const char* s = reinterpret_cast<const char*>(p + offset);
  return std::string(s, strnlen(s, kNameField));
}

inline Bytes record(size_t length, uint32_t cmd) {
  Bytes b(length, 0);
  put32(b, 0, cmd);
  return b;
}

// Codes 1 to 6 and 16 (and any 40-byte code).
inline Bytes team_name(uint32_t cmd, const std::string& name) {
  Bytes b = record(kTeamBodyLength, cmd);
  put_name(b, 8, name);
  // This code alone also carries a 16-bit argument, at offset 28; the helper always sends 5.
  if (cmd == kTeamCreateVadapter) {
    uint16_t arg = 5;
    memcpy(b.data() + 28, &arg, 2);
  }
  return b;
}

// Codes 7 to 10.
inline Bytes team_pair(uint32_t cmd, const std::string& name, const std::string& aggregator) {
  Bytes b = record(kTeamBodyLength, cmd);
  put_name(b, 8, name);
  put_name(b, 24, aggregator);
  return b;
}

// Codes 12 and 14.
inline Bytes team_attr(uint32_t cmd, const std::string& name, uint32_t attr, uint32_t value, uint32_t value_len = 4) {
  // `value_len` is only what the record claims; four bytes of value are written whatever it says.
  Bytes b = record(kTeamBodyLength, cmd);
  put_name(b, 8, name);
  put32(b, 24, attr);
  put32(b, 28, value_len);
  put32(b, 32, value);
  return b;
}

// Code 11; `name` for sub-operations 3 to 5.
inline Bytes team_query(uint32_t subop, uint32_t length, const std::string& name = "") {
  // The buffer never drops below 16 bytes, so the words at 8 and 12 fit even when a test claims
  // less: length 4 gives a 16-byte record that says 4. With a name, `length` must leave room for
  // it after offset 16.
  Bytes b = record(length < 16 ? 16 : length, kTeamQuery);
  put32(b, 8, subop);
  put32(b, 12, length);
  if (!name.empty()) put_name(b, 16, name);
  return b;
}

inline Bytes adapter(uint32_t cmd, uint32_t first = 0) {
  Bytes b = record(adapter_request_length(cmd), cmd);
  // Records too short to hold a word at offset 8 are sent without `first`.
  if (b.size() >= 12) put32(b, 8, first);
  return b;
}

// Hands the record to the stand-in at the start of a buffer whose bytes past
// the record are guard bytes, and checks they are untouched.
struct Answer {
  trunxsim::Outcome outcome;
  Bytes reply;
  bool guard_intact;
  uint32_t status() const { return get32(reply.data(), 4); }
};

inline Answer ask(trunxsim::State* state, const char* ifname, const Bytes& request) {
  constexpr size_t kGuard = 64;
  // The handler works on a copy, so the caller's request stays as sent and can be compared with
  // the reply. The state is changed in place and carries over to the next call.
  Bytes buffer(request);
  buffer.resize(request.size() + kGuard, 0xA5);
  char name[16] = {};  // an ifr_name field
  // A name of 16 characters or more fills the field and leaves no terminator.
  memcpy(name, ifname, strnlen(ifname, sizeof name));
  trunxsim::Outcome outcome = trunxsim::handle_request(state, name, buffer.data());
  bool intact = true;
  for (size_t i = request.size(); i < buffer.size(); ++i) intact = intact && buffer[i] == 0xA5;
  // Dropping the guard bytes makes the reply as long as the request, so the two compare directly.
  buffer.resize(request.size());
  return Answer{outcome, buffer, intact};
}

}  // namespace simtest
