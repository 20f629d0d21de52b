#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself, for a
// test that types into a window, clicks it or photographs the screen. On the
// shared screen of the suite, a window another test opens can take the keyboard
// focus (or cover the pointer) in the middle of a typed word.
//
//     PrivateDisplay screen;
//     if (!screen.ok()) GTEST_SKIP() << screen.error;
//     run_program(screen.env() + " xdotool key ctrl+o");
//
// The server ends with the object.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <string>

namespace qh::test_support {

class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // -displayfd: the server takes the first free number and writes it here.
            ::dup2(fds[1], 3);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-dpi", "96",
                    "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            error = "fork failed";
            return;
        }
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&wait, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            error = "Xvfb did not start (package xvfb)";
            return;
        }
        name = ":" + number;
    }
    ~PrivateDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ok() const { return !name.empty(); }
    // "DISPLAY=:12", to put in front of a command line.
    std::string env() const { return "DISPLAY=" + name; }

    std::string name;   // ":12"
    std::string error;  // why it is not there

private:
    pid_t pid_ = -1;
};

}  // namespace qh::test_support
