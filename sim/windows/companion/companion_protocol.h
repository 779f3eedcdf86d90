// What the stand-in companions answer beyond the shared protocol
// (zarnu_companions.h): their reply to a close message and the class name of
// their windows, which is neither companion's title.
#pragma once

#include <stdint.h>

constexpr uint32_t kCompanionClosingReply = 0x00C105EDu;
constexpr char kCompanionClass[] = "ZarnSimCompanionWindow";
