#include "platform/linux/linux_key_wait.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

namespace vorlenka::platform {
namespace {

// The signals this thread holds back, as the kernel shows them: 16 hex digits,
// signal n at bit n - 1.
std::string blocked_signals() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigBlk:")) {
      return line.substr(line.find_first_not_of(" \t", 7));
    }
  }
  return "none shown";
}

void send_to_this_thread(int signal_number) {
  (void)::syscall(SYS_tgkill, getpid(), ::syscall(SYS_gettid), signal_number);
}

bool came(int descriptor, int timeout_milliseconds) {
  pollfd watched{descriptor, POLLIN, 0};
  return poll(&watched, 1, timeout_milliseconds) == 1;
}

class HeldSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    sigset_t none;
    sigemptyset(&none);
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &none, nullptr), 0);
    ASSERT_EQ(blocked_signals(), "0000000000000000");
  }
};

TEST_F(HeldSignals, HoldsBackTheKernelsSetThe32And33OfTheCLibraryIncluded) {
  {
    // SIGUSR1 (10), 32 and 33.
    const platform::HeldSignals held(0x0000000180000200);
    EXPECT_EQ(blocked_signals(), "0000000180000200");
    ASSERT_GE(held.descriptor(), 0);
    EXPECT_FALSE(came(held.descriptor(), 0));
    send_to_this_thread(33);
    ASSERT_TRUE(came(held.descriptor(), 1000));
    signalfd_siginfo taken{};  // taken, so that it does not end the test
    ASSERT_EQ(read(held.descriptor(), &taken, sizeof taken), static_cast<ssize_t>(sizeof taken));
    EXPECT_EQ(taken.ssi_signo, 33U);
  }
  EXPECT_EQ(blocked_signals(), "0000000000000000");
}

TEST_F(HeldSignals, LeavesASignalHeldBackBeforeAsItWas) {
  sigset_t user2;
  sigemptyset(&user2);
  sigaddset(&user2, SIGUSR2);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &user2, nullptr), 0);
  {
    // SIGUSR1 (10) and SIGUSR2 (12).
    const platform::HeldSignals held(0x0000000000000a00);
    EXPECT_EQ(blocked_signals(), "0000000000000a00");
    send_to_this_thread(SIGUSR2);
    EXPECT_FALSE(came(held.descriptor(), 100));
  }
  EXPECT_EQ(blocked_signals(), "0000000000000800");
  const timespec none{};
  EXPECT_EQ(sigtimedwait(&user2, nullptr, &none), SIGUSR2);
  ASSERT_EQ(sigprocmask(SIG_UNBLOCK, &user2, nullptr), 0);
}

}  // namespace
}  // namespace vorlenka::platform
