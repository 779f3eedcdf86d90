// Compiled into every Windows build: on 32-bit x86 the public records'
// static assertions (zarnpkt_records.h) pin the documented sizes 556, 56,
// 18 and 788 and every offset; here they are stated once more, whole.
#include "zarnpkt_records.h"

#if defined(__i386__)
static_assert(sizeof(void*) == 4);
static_assert(sizeof(Z32I_REQUEST_RECORD) == 556);
static_assert(Z32I_PACKET_HEADER_SIZE == 56);
#else
static_assert(sizeof(Z32I_REQUEST_RECORD) == 560);  // the address field widens by 4
static_assert(Z32I_PACKET_HEADER_SIZE == 60);
#endif
static_assert(sizeof(Z32I_TIMESTAMP_RECORD) == 18);
static_assert(sizeof(Z32I_SHARED_STATE) == 8);
static_assert(sizeof(Z32I_ADAPTER_RECORD) == 788);  // no address field: the same on every build
