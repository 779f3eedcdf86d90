// Compiled for 32-bit x86 by a test: the public records' static assertions
// then check the documented sizes and offsets exactly.
#include "zarnpkt_records.h"

static_assert(sizeof(void*) == 4, "built for 32-bit x86");
static_assert(sizeof(Z32I_ADAPTER_RECORD) == 788);

#include "wcdmi.h"

static_assert(sizeof(DmiRegistration) == 36);
static_assert(sizeof(DmiAnswer) == 24 && offsetof(DmiAnswer, value) == 16);
