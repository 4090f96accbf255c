// vboard in a terminal: a pseudo-terminal is its standard input, output
// and error; the test types on it and reads what it shows.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vb {

struct VboardPty {
  int fd = -1;
  pid_t pid = -1;
  std::string out;

  explicit VboardPty(const std::vector<std::string>& args) {
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VBOARD));
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VBOARD, argv.data());
      _exit(127);
    }
  }
  ~VboardPty() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
  // Read the terminal until `text` shows (after what was found before).
  bool wait_for(const std::string& text, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(secs * 1000));
    while (out.find(text, seen) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      struct pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, (size_t)n);
      }
    }
    seen = out.find(text, seen) + text.size();
    return true;
  }
  void type(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size()); }
  // Its exit status once it has ended (waits up to secs; -1: still running).
  int exit_status(double secs) {
    for (int k = 0; k < (int)(secs * 100); k++) {
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      struct pollfd p{fd, POLLIN, 0};   // keep reading: a full terminal would hold it up
      char buf[4096];
      ssize_t n = poll(&p, 1, 10) > 0 ? read(fd, buf, sizeof buf) : 0;
      if (n > 0) out.append(buf, (size_t)n);
      else usleep(10000);   // nothing, or the terminal closed: the time still passes
    }
    return -1;
  }
  size_t seen = 0;
};

}  // namespace vb
