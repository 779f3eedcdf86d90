// ZARNPKT's decisions, from tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pkt_decisions.h"
#include "zarnpkt_records.h"

namespace {

using namespace zarnpkt;

// Platform 2 is the NT family, 1 is 9x, and 0 is neither. The two "after" checks include the
// version they are named for: nt_after_win2k holds from major 5 on, and win9x_after_win98 is
// already true for 4.10. windows2000 isn't given the minor version, so 5.1 and 5.2 count as well,
// but 6.0 does not.
TEST(PktDecisions, PlatformTableRowByRow) {
  struct Row {
    uint32_t platform, major, minor;
    bool nt, win9x, win2000, nt_after_2k, after_98;
  } rows[] = {
      {1, 4, 0, false, true, false, false, false},  {1, 4, 10, false, true, false, false, true},
      {1, 4, 90, false, true, false, false, true},  {2, 3, 51, true, false, false, false, false},
      {2, 4, 0, true, false, false, false, false},  {2, 5, 0, true, false, true, true, false},
      {2, 5, 1, true, false, true, true, false},    {2, 5, 2, true, false, true, true, false},
      {2, 6, 0, true, false, false, true, false},   {0, 3, 10, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    // The version is spelled out once here, so each of the five checks can name the row that
    // failed.
    std::string row = std::to_string(r.platform) + ", " + std::to_string(r.major) + "." + std::to_string(r.minor);
    EXPECT_EQ(nt_family(r.platform), r.nt) << row;
    EXPECT_EQ(win9x_family(r.platform), r.win9x) << row;
    EXPECT_EQ(windows2000(r.platform, r.major), r.win2000) << row;
    EXPECT_EQ(nt_after_win2k(r.platform, r.major), r.nt_after_2k) << row;
    EXPECT_EQ(win9x_after_win98(r.platform, r.major, r.minor), r.after_98) << row;
  }
}

// The same base name serves as the service's name, the start of its display name and the tail of
// the device path, so the three must change together.
TEST(PktDecisions, DriverNamesAndServiceParameters) {
  EXPECT_STREQ(nt_driver_name(true), "ZARNPKT5");
  EXPECT_STREQ(nt_driver_name(false), "ZARNPKT4");
  char path[win::kMaxPath];
  ASSERT_TRUE(device_path("ZARNPKT4", path));
  EXPECT_STREQ(path, "\\\\.\\ZARNPKT4");
  for (const char* name : {"ZARNPKT4", "ZARNPKT5"}) {
    ServiceParameters p = service_parameters(name);
    EXPECT_STREQ(p.name, name);
    EXPECT_EQ(std::string(p.display_name), std::string(name) + " Protocol Driver");
    EXPECT_EQ(p.access, win::kGenericExecute);
    EXPECT_EQ(p.type, win::kServiceKernelDriver);
    // Demand start is also the start type that unload_decision requires before it lets the driver
    // be stopped, so changing it here would keep the driver loaded.
    EXPECT_EQ(p.start_type, win::kServiceDemandStart);
    EXPECT_EQ(p.error_control, win::kServiceErrorNormal);
    EXPECT_STREQ(p.load_order_group, "PNP_TDI");
  }
}

// The folder part runs up to the last backslash or, failing that, the drive's colon, and is kept
// as it stands. "D:ZARNPKT.DLL" therefore gives "D:ZARNPKT3.VXD", with no backslash added that
// would change its meaning, and a bare file name gives a bare file name.
TEST(PktDecisions, DriverFileBesideTheLibrary) {
  struct Case {
    const char* module;
    const char* base;
    const char* extension;
    const char* path;
  } cases[] = {
      {"C:\\PROGRA~1\\ZARNNE~1\\ZARNPKT.DLL", "ZARNPKT5", ".SYS", "C:\\PROGRA~1\\ZARNNE~1\\ZARNPKT5.SYS"},
      {"C:\\ZARNPKT.DLL", "ZARNPKT4", ".SYS", "C:\\ZARNPKT4.SYS"},
      {"C:\\WINDOWS\\SYSTEM\\ZARNPKT.DLL", "ZARNPKT3", ".VXD", "C:\\WINDOWS\\SYSTEM\\ZARNPKT3.VXD"},
      {"D:ZARNPKT.DLL", "ZARNPKT3", ".VXD", "D:ZARNPKT3.VXD"},
      {"ZARNPKT.DLL", "ZARNPKT4", ".SYS", "ZARNPKT4.SYS"},
  };
  for (const Case& c : cases) {
    char path[win::kMaxPath];
    ASSERT_TRUE(driver_file_path(c.module, c.base, c.extension, path)) << c.module;
    EXPECT_STREQ(path, c.path) << c.module;
  }
  // The folder part is 3+250+1 = 254 characters, and "ZARNPKT4.SYS" adds 12. At 266 the path is
  // too long and must be refused, not cut to the name of another file.
  std::string deep = "C:\\" + std::string(250, 'd') + "\\ZARNPKT.DLL";
  char path[win::kMaxPath];
  EXPECT_FALSE(driver_file_path(deep.c_str(), "ZARNPKT4", ".SYS", path));
}

// Stopping needs a result of 0 and a word with bit 0x2 set and bit 0x1 clear; higher bits don't
// matter, so 0x6 passes and 0x3 doesn't. The start type must be demand start, but it counts only
// if the configuration was read: the same automatic start blocks the stop when read and is ignored
// when not.
TEST(PktDecisions, UnloadDecision) {
  struct Case {
    bool config_read;
    uint32_t start_type, result, word;
    bool may_stop;
  } cases[] = {
      {true, win::kServiceDemandStart, 0, 0x2, true},   {true, win::kServiceDemandStart, 0, 0x3, false},
      {true, win::kServiceDemandStart, 0, 0x0, false},  {true, win::kServiceDemandStart, 0, 0x6, true},
      {true, win::kServiceAutoStart, 0, 0x2, false},    {true, win::kServiceSystemStart, 0, 0x2, false},
      {false, win::kServiceAutoStart, 0, 0x2, true},    {true, win::kServiceDemandStart, 0xC0000001u, 0x2, false},
      {false, 0, 997, 0x2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unload_decision(c.config_read, c.start_type, c.result, c.word), c.may_stop)
        << c.config_read << " " << c.start_type << " " << c.result << " " << c.word;
  }
}

// The field is always five bytes: shorter names are filled up with zeros and longer ones cut.
// "000012" uses all five for characters and so has no closing zero, which means that the result
// can't be treated as a C string.
TEST(PktDecisions, NineXAdapterNamesAreFiveBytes) {
  struct Case {
    const char* name;
    char bytes[5];
  } cases[] = {{"0000", {'0', '0', '0', '0', 0}}, {"01", {'0', '1', 0, 0, 0}}, {"000012", {'0', '0', '0', '0', '1'}},
               {"", {0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    char out[k9xAdapterNameBytes];
    // Without this fill, zeros that happened to be in the buffer could hide bytes the function
    // failed to write.
    memset(out, 'x', sizeof out);
    win9x_adapter_name(c.name, out);
    // Both strings are built with an explicit length, because the zeros inside are part of what is
    // compared.
    EXPECT_EQ(std::string(out, 5), std::string(c.bytes, 5)) << c.name;
  }
}

// Both functions add a fixed overhead to the caller's length and refuse when the sum wouldn't fit
// 32 bits. For the loopback it is 8: 0xFFFFFFF7 just reaches 0xFFFFFFFF, while 0xFFFFFFF8 would
// wrap to 0 and ask for a far too small buffer.
TEST(PktDecisions, LengthsThatWouldOverflowAreRefused) {
  uint32_t total = 0;
  EXPECT_TRUE(loopback_buffer_length(0, &total));
  EXPECT_EQ(total, 8u);
  EXPECT_TRUE(loopback_buffer_length(0xFFFFFFF7u, &total));
  EXPECT_EQ(total, 0xFFFFFFFFu);
  EXPECT_FALSE(loopback_buffer_length(0xFFFFFFF8u, &total));
  // Taken from the record's own constant, so the limits tested below move with the header's size.
  constexpr uint32_t header = static_cast<uint32_t>(Z32I_PACKET_HEADER_SIZE);
  EXPECT_TRUE(packet_read_length(1514, &total));
  EXPECT_EQ(total, 1514 + header);
  EXPECT_TRUE(packet_read_length(0xFFFFFFFFu - header, &total));
  EXPECT_FALSE(packet_read_length(0xFFFFFFFFu - header + 1, &total));
}

// A bind whose event cannot be made fails even when the system reports no
// error: the failure is never taken for success.
TEST(PktDecisions, AFailureIsNeverReportedAsZero) {
  struct Case {
    uint32_t system_error, reported;
  } cases[] = {{0, kUnreportedFailure}, {win::kErrorAccessDenied, win::kErrorAccessDenied}, {win::kErrorIoPending, win::kErrorIoPending}};
  for (const Case& c : cases) EXPECT_EQ(failure_code(c.system_error), c.reported) << c.system_error;
  // The table compares against the constant itself, so it would still pass if that constant were
  // 0; this line rules that out.
  EXPECT_NE(kUnreportedFailure, 0u);
}

// A machine for the global statistics query: what its DOS names and the
// miniport answer, and the calls the query made, in order.
struct StatsMachine {
  // Left as they are, the fields describe a DOS name that doesn't exist yet but can be defined,
  // and a miniport that answers.
  bool name_exists = false;
  uint32_t query_error = win::kErrorFileNotFound;
  bool define_ok = true;
  uint32_t define_error = 0;
  uint32_t open_result = 0;
  std::string calls;

  // The callbacks capture nothing and get their state only through the context pointer; this turns
  // it back into the machine.
  static StatsMachine& of(void* context) { return *static_cast<StatsMachine*>(context); }
  // The table holds a pointer to this machine, so the machine must outlive every use of it.
  GlobalStatsCalls bind() {
    return {this,
            [](void* c, const char* name, uint32_t* error) {
              // Each callback notes its call before it answers, so calls that fail appear in the
              // record too.
              of(c).calls += std::string("query ") + name + ";";
              *error = of(c).query_error;
              return of(c).name_exists;
            },
            [](void* c, const char* name, const char* target, uint32_t* error) {
              of(c).calls += std::string("define ") + name + " " + target + ";";
              *error = of(c).define_error;
              return of(c).define_ok;
            },
            [](void* c, const char* name, const char* target) {
              // The target is recorded with the name, which lets the test see that exactly the
              // pair that was defined is removed.
              of(c).calls += std::string("remove ") + name + " " + target + ";";
            },
            [](void* c, const char* path, uint32_t, void*, uint32_t, uint32_t* bytes) {
              of(c).calls += std::string("open ") + path + ";";
              // The byte count is set only on success, to the size of the one 32-bit value the
              // test asks for.
              if (of(c).open_result == 0) *bytes = 4;
              return of(c).open_result;
            }};
  }
};

// A name that is already there is used and left alone. Only "file not found" leads to a define,
// and any other query error is returned at once. After a successful define the remove follows
// whether or not the open worked, and the open's error is still what is returned. A refused define
// leaves nothing to remove, and if it gives no error, kUnreportedFailure is returned.
TEST(PktDecisions, GlobalStatisticsRemoveTheDosNameTheyDefinedOnEveryPath) {
  // Each piece is one call as StatsMachine writes it, so a row's expected record is the sum of its
  // calls in order.
  const std::string q = "query E100B1;", d = "define E100B1 \\Device\\E100B1;", o = "open \\\\.\\E100B1;",
                    r = "remove E100B1 \\Device\\E100B1;";
  struct Case {
    const char* what;
    bool exists;
    uint32_t query_error;
    bool define_ok;
    uint32_t define_error, open_result, result;
    std::string calls;
  } cases[] = {
      {"name there, answered", true, 0, true, 0, 0, 0, q + o},
      {"name there, open fails", true, 0, true, 0, win::kErrorFileNotFound, win::kErrorFileNotFound, q + o},
      {"defined, answered", false, win::kErrorFileNotFound, true, 0, 0, 0, q + d + o + r},
      {"defined, open fails", false, win::kErrorFileNotFound, true, 0, win::kErrorFileNotFound, win::kErrorFileNotFound,
       q + d + o + r},
      {"defined, control fails", false, win::kErrorFileNotFound, true, 0, win::kErrorGenFailure, win::kErrorGenFailure,
       q + d + o + r},
      {"define refused", false, win::kErrorFileNotFound, false, win::kErrorAccessDenied, 0, win::kErrorAccessDenied, q + d},
      {"define refused, no error", false, win::kErrorFileNotFound, false, 0, 0, kUnreportedFailure, q + d},
      {"query fails otherwise", false, win::kErrorInvalidParameter, true, 0, 0, win::kErrorInvalidParameter, q},
  };
  for (const Case& c : cases) {
    StatsMachine m;
    m.name_exists = c.exists;
    m.query_error = c.query_error;
    m.define_ok = c.define_ok;
    m.define_error = c.define_error;
    m.open_result = c.open_result;
    uint32_t ids = 0, bytes = 0;
    EXPECT_EQ(global_stats(m.bind(), "E100B1", 0xFF123414u, &ids, sizeof ids, &bytes), c.result) << c.what;
    EXPECT_EQ(m.calls, c.calls) << c.what;
  }
}

// A null name or one that leaves no room for the device prefix is refused before the first
// callback, so the empty record shows that no DOS name was touched.
TEST(PktDecisions, GlobalStatisticsRefuseNamesThatDoNotFit) {
  StatsMachine m;
  uint32_t bytes = 0;
  std::string long_name(win::kMaxPath, 'x');
  EXPECT_EQ(global_stats(m.bind(), long_name.c_str(), 1, nullptr, 0, &bytes), kInvalidParameter);
  EXPECT_EQ(global_stats(m.bind(), nullptr, 1, nullptr, 0, &bytes), kInvalidParameter);
  EXPECT_EQ(m.calls, "");
}

// The 9x driver refuses an adapter in the OVERLAPPED's Offset (a driver
// under Wine cannot reach the caller's OVERLAPPED, so this is where it is pinned).
TEST(PktDecisions, BindOutcome) {
  struct Case {
    uint32_t control_error;
    bool nine_x;
    uint32_t offset, error;
  } cases[] = {
      {0, true, 0, 0},                           // bound
      {0, true, 0x20000007u, 0x20000007u},       // refused by the 9x driver
      {0, false, 0x20000007u, 0},                // NT: Offset is not looked at
      {win::kErrorGenFailure, true, 5, win::kErrorGenFailure},  // the control itself failed
      {win::kErrorFileNotFound, false, 0, win::kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    // The control's own error comes first: a general failure with 5 in Offset returns the general
    // failure. Offset is looked at only if the control succeeded and the driver is the 9x one.
    EXPECT_EQ(bind_error(c.control_error, c.nine_x, c.offset), c.error) << c.control_error << " " << c.offset;
  }
}


// A platform for the section attach: which of its calls fail, and the calls
// made, in order.
struct SectionMachine {
  // By default each call succeeds and the section is new; a case turns off just what it needs.
  bool security_ok = true, create_ok = true, map_ok = true, existed = false;
  std::string calls;
  // Only the addresses of these three count. They serve as distinct handles, so a callback can
  // tell whether it was given the right one.
  int security = 0, section = 0, view = 0;

  static SectionMachine& of(void* context) { return *static_cast<SectionMachine*>(context); }
  SectionCalls bind() {
    return {this,
            [](void* c) -> void* {
              of(c).calls += "build;";
              return of(c).security_ok ? &of(c).security : nullptr;
            },
            [](void* c, void* security) {
              // A '?' in the record means that the wrong pointer was passed, which makes the
              // comparison fail and shows at which call.
              of(c).calls += security == &of(c).security ? "release;" : "release ?;";
            },
            [](void* c, void* security, bool* existed) -> void* {
              // Null is a valid argument here and means default security; only a pointer that is
              // neither null nor the one built is wrong.
              of(c).calls += security == &of(c).security ? "create secured;" : security ? "create ?;" : "create default;";
              *existed = of(c).existed;
              return of(c).create_ok ? &of(c).section : nullptr;
            },
            [](void* c, void* section) -> void* {
              of(c).calls += section == &of(c).section ? "map;" : "map ?;";
              return of(c).map_ok ? &of(c).view : nullptr;
            },
            [](void* c, void* section) { of(c).calls += section == &of(c).section ? "close;" : "close ?;"; }};
  }
};

// The security is released right after the create, whether that worked or not, and before the map.
// If it couldn't be built, the create gets null and there is nothing to release. A failed map
// closes the section, so that a failed attach leaks nothing.
TEST(PktDecisions, SectionAttachFallsBackToDefaultSecurityAndLeavesNothingOpenOnFailure) {
  struct Case {
    const char* what;
    bool security_ok, create_ok, map_ok, existed;
    bool attached;
    std::string calls;
  } cases[] = {
      {"secured, new", true, true, true, false, true, "build;create secured;release;map;"},
      {"secured, there before", true, true, true, true, true, "build;create secured;release;map;"},
      {"no security: the default", false, true, true, false, true, "build;create default;map;"},
      {"create fails", true, false, true, false, false, "build;create secured;release;"},
      {"create fails, no security", false, false, true, false, false, "build;create default;"},
      {"map fails", true, true, false, false, false, "build;create secured;release;map;close;"},
  };
  for (const Case& c : cases) {
    SectionMachine m;
    m.security_ok = c.security_ok;
    m.create_ok = c.create_ok;
    m.map_ok = c.map_ok;
    m.existed = c.existed;
    AttachedSection attached;
    EXPECT_EQ(attach_section(m.bind(), &attached), c.attached) << c.what;
    EXPECT_EQ(m.calls, c.calls) << c.what;
    // After a failed map the section has been closed, so its pointer must not be left behind for
    // the caller to use or close again.
    EXPECT_EQ(attached.section, c.attached ? &m.section : nullptr) << c.what;
    EXPECT_EQ(attached.view, c.attached ? &m.view : nullptr) << c.what;
    // Whether the section was there before means something only for an attach that worked.
    if (c.attached) {
      EXPECT_EQ(attached.existed, c.existed) << c.what;
    }
  }
}

}  // namespace
