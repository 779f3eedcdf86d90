// What the stand-in companions answer beyond the shared protocol
// (zarnu_companions.h): their reply to a close message.
#pragma once

#include <stdint.h>

constexpr uint32_t kCompanionClosingReply = 0x00C105EDu;
