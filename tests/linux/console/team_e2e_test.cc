// The teaming statements of the built console end to end: without a module on
// this machine, and against the stand-in module.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "console_fixture.h"

namespace {

using namespace console_test;

TEST(TeamE2E, WithoutTheModuleEveryRequestFails) {
  Result r = run_piped(
      "CONNECT TRUNX\nSTATUS\nSTATUS ADAPTER eth0\nSTATUS VADAPTER v1\nUSE ADAPTER eth0\n"
      "CREATE VADAPTER v1\nCREATE AGGREGATOR team1\nCOMMIT team1\nDELETE AGGREGATOR team1\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO GLB\n");
  EXPECT_EQ(r.out, "No aggregators\nQuery fail.\nCreate new vadapter v1 failed.\n");
  EXPECT_EQ(r.err, "connect to TRUNX failed.\nUse adapter eth0 failed.\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(TeamE2E, StartAndStopNeedRoot) {
  TempDir dir;
  Invocation inv = geteuid() == 0 ? console_as_user(dir, 65534, {}) : console();
  Result r = testsupport::run(inv, "START TRUNX\nSTOP TRUNX\nRESTART TRUNX\n", 30);
  EXPECT_EQ(r.out, "Restart trunx failed.\n");
  EXPECT_EQ(r.err, "Permission denied.\nPermission denied.\nPermission denied.\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(TeamE2E, StartWithoutTheLoaderFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct stat st;
  if (stat("/sbin/modprobe", &st) == 0) GTEST_SKIP() << "this machine has /sbin/modprobe";
  Result r = run_piped("START TRUNX\nRESTART TRUNX\n");
  EXPECT_EQ(r.out, "Restart trunx failed.\n");
  EXPECT_EQ(r.err, "start TRUNX failed.\nstop TRUNX failed.\n");
}

}  // namespace
