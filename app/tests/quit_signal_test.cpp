#include "app/quit_signal.h"

#include <gtest/gtest.h>

#include <csignal>

namespace qh::ui {
namespace {

TEST(QuitSignal, TermAndInterruptAreRecordedNotFatal) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        clear_quit_signal();
        install_quit_signal_handlers();
        EXPECT_FALSE(quit_signal_received());
        ASSERT_EQ(std::raise(signal_number), 0);
        // Still running, and the request is waiting for the loop.
        EXPECT_TRUE(quit_signal_received()) << signal_number;
        EXPECT_EQ(interrupted_exit_code(), 128 + signal_number);
        clear_quit_signal();
        EXPECT_FALSE(quit_signal_received());
    }
}

TEST(QuitSignal, SecondSignalWhileUnansweredEndsTheProcess) {
    // Of either kind: a second SIGTERM, or Ctrl+C after a SIGTERM that a long step
    // has not yet answered.
    for (const int second : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                install_quit_signal_handlers();
                std::raise(SIGTERM);
                std::raise(second);
                std::_Exit(0);  // not reached
            },
            ::testing::KilledBySignal(second), "");
    }
}

}  // namespace
}  // namespace qh::ui
