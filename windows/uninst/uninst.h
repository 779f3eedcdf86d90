// ZARNu's inner functions, each a thin walk over the platform: the PCI
// probes and scans, the clean-up of the package's drivers, services and INF
// files, and the conversation with the companion programs. The decisions
// they follow are in windows/core.
#pragma once

#include <stdint.h>

#include "pci_identity.h"
#include "win32.h"

namespace zarnu {

// ---- PCI detection
uint32_t ReadPciConfigDword(uint16_t location, uint32_t offset);
bool ProbeSlotDirect(unsigned bus, unsigned device, uint16_t location, uint16_t device_id, Scratch& scratch);
bool ProbeSlotThroughKelda(unsigned bus, unsigned device, unsigned function, uint16_t device_id, Scratch& scratch);
enum class ScanForm { kDirect, kDriver };
bool ScanAdapters(uint16_t device_id, ScanForm form, IdentityList* list);

// ---- clean-up
bool IsPacketDriverUnshared(unsigned major);
void RemovePacketDriverService();
HRESULT RemoveIntermediateDriver();
int RemoveOemInfFiles();
bool InfBelongsToPackage(const char* directory, const char* file_name);

// ---- companions
struct CompanionMessages {
  UINT mon_check, mon_close, diag_check, diag_close;
};
void RegisterCompanionMessages(CompanionMessages* messages);
// Asks each running companion to close and pauses 1000 ms; ZARNMon's answer
// to its close message, or 0 when it was not asked.
LRESULT ShutDownCompanions(const CompanionMessages& messages);

}  // namespace zarnu
