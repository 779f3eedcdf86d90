/*
 * Answers port instructions that fault in user mode: a write to 0xCF8 stores an address in the
 * PortBus, and a read from 0xCFC returns the dword that address selects. The handler finds the bus
 * through one global pointer, so only one PortEmulation can be active and its bus must outlive it.
 */
#include "port_bus.h"

#include "win32.h"

namespace zarnutest {
namespace {

PortBus* g_bus = nullptr;

LONG CALLBACK ServePorts(EXCEPTION_POINTERS* exception) {
  if (g_bus == nullptr || exception->ExceptionRecord->ExceptionCode != STATUS_PRIVILEGED_INSTRUCTION) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  CONTEXT* context = exception->ContextRecord;
  const auto* instruction = reinterpret_cast<const uint8_t*>(context->Rip);
  const uint16_t port = static_cast<uint16_t>(context->Rdx);
  if (instruction[0] == 0xEF && port == 0xCF8) {  // out dx, eax
    g_bus->address = static_cast<uint32_t>(context->Rax);
    g_bus->addresses.push_back(g_bus->address);
  } else if (instruction[0] == 0xED && port == 0xCFC) {  // in eax, dx
    context->Rax = g_bus->read_dword(g_bus->address);
    ++g_bus->reads;
  } else {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // Both served instructions are one byte long; without this step the same one would fault again
  // without end.
  context->Rip += 1;
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void PortBus::add(uint16_t location, uint16_t vendor, uint16_t device, uint8_t revision, uint32_t subsystem) {
  std::array<uint8_t, 256> space{};
  // Bytes not set below follow their offset, so offset 0x10 reads 0x90.
  for (size_t i = 0; i < space.size(); ++i) space[i] = static_cast<uint8_t>(0x80 + i);
  space[0] = vendor & 0xFF, space[1] = vendor >> 8, space[2] = device & 0xFF, space[3] = device >> 8;
  space[8] = revision;
  for (int i = 0; i < 4; ++i) space[0x2C + i] = static_cast<uint8_t>(subsystem >> (8 * i));
  slots[location] = space;
}

uint32_t PortBus::read_dword(uint32_t config_address) const {
  if ((config_address & 0x80000000u) == 0) return 0xFFFFFFFFu;
  // Bits 8 to 23 hold the location: 0x80000A08 selects location 0x000A, offset 8.
  auto found = slots.find(static_cast<uint16_t>(config_address >> 8));
  if (found == slots.end()) return 0xFFFFFFFFu;
  const uint32_t offset = config_address & 0xFCu;
  const auto& s = found->second;
  return s[offset] | (s[offset + 1] << 8) | (s[offset + 2] << 16) | (static_cast<uint32_t>(s[offset + 3]) << 24);
}

PortEmulation::PortEmulation(PortBus* bus) {
  g_bus = bus;
  handler_ = AddVectoredExceptionHandler(1, ServePorts);
}

PortEmulation::~PortEmulation() {
  RemoveVectoredExceptionHandler(handler_);
  g_bus = nullptr;
}

}  // namespace zarnutest
