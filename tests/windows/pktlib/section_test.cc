// The section "SkeinGShared" shared by real processes, the library refused
// when it cannot have it, and the driver stopped by the last process to leave.
#include <gtest/gtest.h>

#include "library_loader.h"
#include "platform.h"
#include "stand_in.h"

namespace {

using namespace pkttest;

struct SectionView {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "SkeinGShared");
  Z32I_SHARED_STATE* state = mapping != nullptr
                                 ? static_cast<Z32I_SHARED_STATE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
                                 : nullptr;
  ~SectionView() {
    if (state != nullptr) UnmapViewOfFile(state);
    if (mapping != nullptr) CloseHandle(mapping);
  }
};

TEST(PktSection, ASecondProcessFindsOneAndCountsTwo) {
  Library lib;
  ASSERT_TRUE(lib.load());
  SectionView view;
  ASSERT_NE(view.state, nullptr);
  view.state->UnloadOnLastDetach = 0;
  std::string out;
  EXPECT_EQ(run_program("pkt_section_client.exe", "count", &out), 0);
  EXPECT_EQ(out, "count 2 flag 0\n");  // it was loaded before its main ran
  EXPECT_EQ(view.state->ProcessCount, 1);
  EXPECT_EQ(view.state->UnloadOnLastDetach, 0);  // left as the first process had it
  lib.unload();
  EXPECT_EQ(view.state->ProcessCount, 0);
}

TEST(PktSection, TheFirstProcessStartsFromZero) {
  std::string out;
  EXPECT_EQ(run_program("pkt_section_client.exe", "count", &out), 0);
  EXPECT_EQ(out, "count 1 flag 0\n");
}

// Another object already holds the name: no section, no library.
TEST(PktSection, NoSectionNoLibrary) {
  HANDLE squatter = CreateMutexA(nullptr, FALSE, "SkeinGShared");
  ASSERT_NE(squatter, nullptr);
  Library lib;
  EXPECT_FALSE(lib.load());
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  std::string out;
  int code = run_program("pkt_section_client.exe", "count", &out);
  EXPECT_EQ(static_cast<DWORD>(code), static_cast<DWORD>(STATUS_DLL_INIT_FAILED));  // the program never ran
  EXPECT_EQ(out.find("count"), std::string::npos);
  CloseHandle(squatter);
}

// The last process to let the library go stops the driver only when the
// flag asks for it; the service stays installed either way.
TEST(PktSection, TheLastDetachStopsTheDriverOnlyWhenFlagged) {
  for (BYTE flag : {BYTE{1}, BYTE{0}}) {
    ASSERT_TRUE(start_driver_service(kPlatform.driver));
    Library lib;
    ASSERT_TRUE(lib.load());
    {
      SectionView view;
      ASSERT_NE(view.state, nullptr);
      view.state->UnloadOnLastDetach = flag;
    }
    lib.unload();
    DWORD wanted = flag ? SERVICE_STOPPED : SERVICE_RUNNING;
    EXPECT_EQ(wait_for_service_state(kPlatform.driver, wanted, flag ? 5000 : 300), wanted) << int(flag);
  }
  EXPECT_TRUE(remove_service(kPlatform.driver));
}

}  // namespace
