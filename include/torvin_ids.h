// The maker's PCI identifiers: its vendor identifier and the device
// identifiers of its four adapter chips. Configuration of the build, shared by
// every deliverable that recognises the adapters and by the stand-ins that
// play them.
#pragma once

#include <stdint.h>

constexpr uint16_t TORVIN_VENDOR_ID = 0x1D7A;
constexpr uint16_t TORVIN_DEVICE_ID_A = 0x0A01;
constexpr uint16_t TORVIN_DEVICE_ID_B = 0x0A02;
constexpr uint16_t TORVIN_DEVICE_ID_C = 0x0A10;
constexpr uint16_t TORVIN_DEVICE_ID_D = 0x0A11;
