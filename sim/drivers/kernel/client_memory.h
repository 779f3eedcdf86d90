// Copies between the stand-in driver and the memory of the process that made
// a request (client_memory.cc says why).
#pragma once

#include "win32.h"

namespace zsim {

bool read_client(HANDLE pid, const void* client_address, void* local, SIZE_T size);
bool write_client(HANDLE pid, void* client_address, const void* local, SIZE_T size);

}  // namespace zsim
