// Interrupts only set a flag, until the run says it has nothing left to
// finish; a closed pipe only makes a write fail.
#include <gtest/gtest.h>

#include <string>

#include "interrupt.h"

#ifndef _WIN32
#include <errno.h>
#include <signal.h>
#include <unistd.h>

// Each case in a process of its own: the flag can't be cleared.
class InterruptTest : public testing::TestWithParam<int> {};

TEST_P(InterruptTest, SignalOnlySetsTheFlag) {
  EXPECT_EXIT(
      {
        interrupt_setup();
        if (interrupted())
          _exit(2);
        raise(GetParam());
        _exit(interrupted() ? 7 : 3);
      },
      testing::ExitedWithCode(7), "");
}

TEST_P(InterruptTest, SignalEndsProcessWithZeroOnceFinished) {
  EXPECT_EXIT(
      {
        interrupt_setup();
        interrupt_ends_process();
        raise(GetParam());
        _exit(3);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT    ? "INT"
                                              : info.param == SIGTERM ? "TERM"
                                                                      : "HUP");
                         });

TEST(Interrupt, WriteToClosedPipeFailsAndRunGoesOn) {
  EXPECT_EXIT(
      {
        interrupt_setup();
        int fds[2];
        if (pipe(fds) != 0)
          _exit(2);
        close(fds[0]);
        bool failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
        _exit(failed && !interrupted() ? 7 : 3);
      },
      testing::ExitedWithCode(7), "");
}
#else
#include <windows.h>

// Ctrl-C reaches every process on the console, this test's included.
TEST(Interrupt, CtrlCOnlySetsTheFlag) {
  interrupt_setup();
  AllocConsole();  // when started without one
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
    GTEST_SKIP() << "there is no console to send Ctrl-C on";
  for (int i = 0; i < 500 && !interrupted(); i++)
    Sleep(10);  // the handler runs on a thread of its own
  EXPECT_TRUE(interrupted());
}
#endif
