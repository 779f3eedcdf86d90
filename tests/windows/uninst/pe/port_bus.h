// The 9x probe's configuration ports under Wine: user-mode in/out fault
// (STATUS_PRIVILEGED_INSTRUCTION) as on NT, so a vectored exception handler
// serves ports 0xCF8/0xCFC from a simulated bus and steps over the
// instruction. Only the forms the probe uses are served: out dx, eax and
// in eax, dx; anything else is left to the next handler.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace zarnutest {

struct PortBus {
  std::map<uint16_t, std::array<uint8_t, 256>> slots;  // by location word; the rest read all ones
  uint32_t address = 0;
  std::vector<uint32_t> addresses;  // every configuration address written, in order
  size_t reads = 0;

  void add(uint16_t location, uint16_t vendor, uint16_t device, uint8_t revision, uint32_t subsystem);
  uint32_t read_dword(uint32_t config_address) const;
};

// Serves the ports from `bus` until the returned guard is dropped.
class PortEmulation {
 public:
  explicit PortEmulation(PortBus* bus);
  ~PortEmulation();
  PortEmulation(const PortEmulation&) = delete;
  PortEmulation& operator=(const PortEmulation&) = delete;

 private:
  void* handler_;
};

}  // namespace zarnutest
