// dmils: a management application's view of the stand-in service provider.
// Lists every component and, for each, every attribute of its groups: keyed
// groups row by row, the first row by a get without a key and the next ones
// by get-next on the row's key, until the provider answers "row not found".
//   dmils            every component
//   dmils -c ID      that component only
//   dmils -set ID GROUP ATTRIBUTE [KEY]
//                    a set request for that attribute (of the row KEY):
//                    prints the status it was answered with
// Exit code 0 when the provider answered, 1 when it cannot be reached.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "protocol.h"
#include "wcdmi.h"
#include "win32.h"

namespace {

HANDLE pipe = INVALID_HANDLE_VALUE;

bool Transact(const SpRequest& request, SpReply* reply) {
  DWORD done = 0;
  return WriteFile(pipe, &request, sizeof request, &done, nullptr) && done == sizeof request &&
         ReadFile(pipe, reply, sizeof *reply, &done, nullptr) && done == sizeof *reply;
}

struct Attribute {
  uint32_t id;
  std::string name;
};
struct Group {
  uint32_t id;
  bool keyed;
  std::string name;
  std::vector<Attribute> attributes;
};

std::vector<Group> Groups(uint32_t component) {
  SpRequest request{};
  request.op = kSpDescribe;
  request.component = component;
  SpReply reply{};
  std::vector<Group> groups;
  if (!Transact(request, &reply) || reply.status != 0) return groups;
  std::istringstream in(reply.text);
  std::string kind;
  while (in >> kind) {
    uint32_t a = 0, b = 0;
    std::string name;
    in >> a >> b;
    std::getline(in, name);
    if (!name.empty() && name[0] == ' ') name.erase(0, 1);
    if (kind == "G") groups.push_back({a, b != 0, name, {}});
    if (kind == "A" && !groups.empty()) groups.back().attributes.push_back({b, name});
  }
  return groups;
}

SpReply Ask(uint32_t op, uint32_t component, uint32_t group, uint32_t attribute, const uint32_t* key) {
  SpRequest request{};
  request.op = op;
  request.component = component;
  request.group = group;
  request.attribute = attribute;
  request.key_count = key != nullptr ? 1 : 0;
  request.key = key != nullptr ? *key : 0;
  SpReply reply{};
  if (!Transact(request, &reply)) {
    fprintf(stderr, "dmils: the service provider went away\n");
    exit(1);
  }
  return reply;
}

void Print(const Attribute& a, const SpReply& r) {
  printf("    %2u %-24s ", a.id, a.name.c_str());
  if (r.status != 0) {
    printf("status %u\n", r.status);
  } else if (!r.answered) {
    printf("no value\n");
  } else if (r.type == kDmiDisplayString) {
    printf("\"%s\" (string)\n", r.text);
  } else if (r.type == kDmiCounter64) {
    printf("%" PRIu64 " (counter64)\n", r.value);
  } else if (r.type == kDmiInteger) {
    printf("%u (integer)\n", static_cast<uint32_t>(r.value));
  } else {
    printf("type %u value %" PRIu64 "\n", r.type, r.value);
  }
}

void ListComponent(uint32_t component) {
  printf("Component %u\n", component);
  for (const Group& g : Groups(component)) {
    if (!g.keyed) {
      printf("  Group %u %s\n", g.id, g.name.c_str());
      for (const Attribute& a : g.attributes) Print(a, Ask(kSpGet, component, g.id, a.id, nullptr));
      continue;
    }
    if (g.attributes.empty()) continue;
    // The key is the group's first attribute: the row's index.
    SpReply first = Ask(kSpGet, component, g.id, g.attributes[0].id, nullptr);
    if (first.status != 0 || !first.answered) {
      printf("  Group %u %s: no rows (status %u)\n", g.id, g.name.c_str(), first.status);
      continue;
    }
    uint32_t key = static_cast<uint32_t>(first.value);
    for (;;) {
      printf("  Group %u %s, row %u\n", g.id, g.name.c_str(), key);
      for (const Attribute& a : g.attributes) Print(a, Ask(kSpGet, component, g.id, a.id, &key));
      SpReply next = Ask(kSpGetNext, component, g.id, g.attributes[0].id, &key);
      if (next.status != 0 || !next.answered) break;
      key = static_cast<uint32_t>(next.value);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  pipe = CreateFileA(DMISP_PIPE, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "dmils: no DMI service provider (%lu)\n", GetLastError());
    return 1;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "-set") == 0) {
    uint32_t n[4] = {};
    for (int i = 2; i < argc; ++i) n[i - 2] = static_cast<uint32_t>(strtoul(argv[i], nullptr, 10));
    SpReply r = Ask(kSpSet, n[0], n[1], n[2], argc == 6 ? &n[3] : nullptr);
    printf("status %u\n", r.status);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "-c") == 0) {
    ListComponent(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  SpRequest request{};
  request.op = kSpListAll;
  SpReply reply{};
  if (!Transact(request, &reply)) return 1;
  if (reply.count == 0) printf("No components.\n");
  for (uint32_t i = 0; i < reply.count; ++i) ListComponent(reply.components[i]);
  return 0;
}
