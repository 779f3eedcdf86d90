/* The maker's PCI identifiers: one build constant for the vendor, shared by
   the packet library (registry enumeration, its miniport's private OID),
   naisvc and ZARNu, and the device identifiers of the four adapter chips.
   C and C++: C++ sees typed constants, C the same values as macros. */
#ifndef TORVIN_IDS_H
#define TORVIN_IDS_H

#include <stdint.h>

#ifdef __cplusplus

constexpr uint16_t TORVIN_VENDOR_ID = 0x1C6B;

constexpr uint16_t TORVIN_DEVICE_ID_A = 0x0A10;
constexpr uint16_t TORVIN_DEVICE_ID_B = 0x0A11;
constexpr uint16_t TORVIN_DEVICE_ID_C = 0x0B20;
constexpr uint16_t TORVIN_DEVICE_ID_D = 0x0B21;

#else

#define TORVIN_VENDOR_ID 0x1C6B

#define TORVIN_DEVICE_ID_A 0x0A10
#define TORVIN_DEVICE_ID_B 0x0A11
#define TORVIN_DEVICE_ID_C 0x0B20
#define TORVIN_DEVICE_ID_D 0x0B21

#endif

#endif /* TORVIN_IDS_H */
