// The Windows version this test program plays (its name gives it the Version
// value in the test prefix), and what the library should make of it.
#pragma once

#include <cstdint>

namespace pkttest {

struct Platform {
  const char* name;
  uint32_t id, major, minor;
  int nt, win9x, win2000, nt_after_2k, after_98;
  const char* driver;  // the build the library opens first
};

#if defined(PKT_PLATFORM_nt351)
constexpr Platform kPlatform{"NT 3.51", 2, 3, 51, 1, 0, 0, 0, 0, "ZARNPKT4"};
#elif defined(PKT_PLATFORM_nt4)
constexpr Platform kPlatform{"NT 4.0", 2, 4, 0, 1, 0, 0, 0, 0, "ZARNPKT4"};
#elif defined(PKT_PLATFORM_win2k)
constexpr Platform kPlatform{"Windows 2000", 2, 5, 0, 1, 0, 1, 1, 0, "ZARNPKT5"};
#elif defined(PKT_PLATFORM_xp)
constexpr Platform kPlatform{"Windows XP", 2, 5, 1, 1, 0, 1, 1, 0, "ZARNPKT5"};
#elif defined(PKT_PLATFORM_vista)
constexpr Platform kPlatform{"Windows Vista", 2, 6, 0, 1, 0, 0, 1, 0, "ZARNPKT4"};
#elif defined(PKT_PLATFORM_win7)
constexpr Platform kPlatform{"Windows 7", 2, 6, 1, 1, 0, 0, 1, 0, "ZARNPKT4"};
#elif defined(PKT_PLATFORM_win95)
constexpr Platform kPlatform{"Windows 95", 1, 4, 0, 0, 1, 0, 0, 0, "ZARNPKT5"};
#elif defined(PKT_PLATFORM_win98)
constexpr Platform kPlatform{"Windows 98", 1, 4, 10, 0, 1, 0, 0, 1, "ZARNPKT5"};
#elif defined(PKT_PLATFORM_winme)
constexpr Platform kPlatform{"Windows Me", 1, 4, 90, 0, 1, 0, 0, 1, "ZARNPKT5"};
#else
#error "a test program plays one platform"
#endif

constexpr bool kNt = kPlatform.id == 2;

}  // namespace pkttest
