/*
 * Renders a Table as one JSON object or as lines for a reader, and returns the string without
 * printing it. Both forms take link state, speed and duplex from the same helpers, so they agree
 * on what the bits mean. Membership is stored by name in the aggregators, so the holder of an
 * adapter or virtual adapter is looked up for each one.
 */
#include "status.h"

#include <cstdio>

namespace apply {

namespace {

// A JSON string: names may hold any byte the module keeps.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + json_string(names[i]);
  return out + "]";
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

// The adapter link bits: a clear bit means down is not set, half duplex,
// 10 Mbit/s; 100 stands for 100 Mbit/s and faster.
bool link_up(uint32_t link) { return (link & kLinkDown) == 0; }
int link_speed(uint32_t link) { return (link & kLink100) ? 100 : 10; }
const char* link_duplex(uint32_t link) { return (link & kLinkFullDuplex) ? "full" : "half"; }

// The null is unquoted, which keeps "no aggregator" apart from an aggregator that is named null.
std::string holder_json(const Aggregator* a) { return a != nullptr ? json_string(a->name) : "null"; }

}  // namespace

// The arrays are written whatever `loaded` says, so a reader finds the same keys in both cases;
// status_text stops after one line instead.
std::string status_json(bool loaded, const Table& t) {
  std::string out = std::string("{\"module\":{\"name\":\"trunx\",\"loaded\":") + json_bool(loaded) + "}";
  out += ",\"aggregators\":[";
  for (size_t i = 0; i < t.aggregators.size(); ++i) {
    const Aggregator& a = t.aggregators[i];
    // The mode words go between bare quotes without json_string, so they must not contain
    // characters that need escaping. Names do go through it.
    out += std::string(i ? "," : "") + "{\"name\":" + json_string(a.name) + ",\"mode\":\"" + mode_word(a.mode) +
           "\",\"vlan\":" + json_bool(a.mode & kModeVlan) + ",\"mode_bits\":" + std::to_string(a.mode) +
           ",\"bond_mode\":\"" + bond_mode(a.mode) + "\",\"committed\":" + json_bool(a.committed) +
           ",\"adapters\":" + json_list(a.adapters) + ",\"vadapters\":" + json_list(a.vadapters) + "}";
  }
  out += "],\"adapters\":[";
  for (size_t i = 0; i < t.adapters.size(); ++i) {
    const Adapter& d = t.adapters[i];
    out += std::string(i ? "," : "") + "{\"name\":" + json_string(d.name) +
           ",\"aggregator\":" + holder_json(t.holder(d.name, false)) + ",\"link\":{\"up\":" +
           json_bool(link_up(d.link)) + ",\"speed\":" + std::to_string(link_speed(d.link)) + ",\"duplex\":\"" +
           link_duplex(d.link) + "\"},\"link_bits\":" + std::to_string(d.link) + "}";
  }
  out += "],\"vadapters\":[";
  for (size_t i = 0; i < t.vadapters.size(); ++i) {
    const Vadapter& v = t.vadapters[i];
    // VLAN id 0 means unset and is written as null, while priority 0 is an ordinary value and
    // stays a number.
    out += std::string(i ? "," : "") + "{\"name\":" + json_string(v.name) +
           ",\"aggregator\":" + holder_json(t.holder(v.name, true)) +
           ",\"vlan_id\":" + (v.vlan != 0 ? std::to_string(v.vlan) : "null") +
           ",\"priority\":" + std::to_string(v.priority) + "}";
  }
  return out + "]}\n";
}

std::string status_text(bool loaded, const Table& t) {
  if (!loaded) return "module trunx: not loaded\n";
  std::string out = "module trunx: loaded\n";
  if (t.aggregators.empty() && t.adapters.empty() && t.vadapters.empty()) return out + "no aggregators, adapters or virtual adapters\n";
  auto link = [](uint32_t bits) {
    return std::string(link_up(bits) ? "up" : "down") + ", " + std::to_string(link_speed(bits)) + " Mbit/s, " +
           link_duplex(bits) + " duplex";
  };
  auto vlan = [](const Vadapter& v) {
    return std::string("VLAN ") + (v.vlan != 0 ? std::to_string(v.vlan) : "unset") + ", priority " +
           std::to_string(v.priority);
  };
  for (const Aggregator& a : t.aggregators) {
    out += "aggregator " + a.name + ": " + mode_word(a.mode) + ((a.mode & kModeVlan) ? " WITH VLAN" : "") + " (" +
           bond_mode(a.mode) + "), " + (a.committed ? "committed" : "not committed") + "\n";
    for (const std::string& m : a.adapters) {
      // The member list and the adapter list come from separate queries, so a member may have no
      // entry; its name is then printed without link details.
      const Adapter* d = t.adapter(m);
      out += "  adapter " + m + (d != nullptr ? " (" + link(d->link) + ")" : "") + "\n";
    }
    for (const std::string& m : a.vadapters) {
      const Vadapter* v = t.vadapter(m);
      out += "  vadapter " + m + (v != nullptr ? " (" + vlan(*v) + ")" : "") + "\n";
    }
  }
  // Attached adapters were printed under their aggregator above, so only those without a holder
  // are listed here.
  for (const Adapter& d : t.adapters)
    if (t.holder(d.name, false) == nullptr) out += "adapter " + d.name + ": not attached (" + link(d.link) + ")\n";
  for (const Vadapter& v : t.vadapters)
    if (t.holder(v.name, true) == nullptr) out += "vadapter " + v.name + ": not attached (" + vlan(v) + ")\n";
  return out;
}

}  // namespace apply
