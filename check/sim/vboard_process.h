// vboard run as a separate process for tests that attach to it from
// outside (a pty, a TCP port, gdb): standard output and error go to files
// the test reads while it runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vb {

// A TCP connection to 127.0.0.1:port (a vboard server's client); -1 when
// nothing listens there.
inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

class VboardProcess {
 public:
  // Starts `VBOARD args` (shell words) with standard input from stdin_path.
  explicit VboardProcess(const std::string& args, const std::string& stdin_path = "/dev/null") {
    static int n = 0;
    std::string base = ::testing::TempDir() + "vboard_proc_" + std::to_string(getpid()) + "_" + std::to_string(n++);
    out_ = base + ".out";
    err_ = base + ".err";
    std::string cmd = std::string("exec ") + VBOARD + " " + args + " <" + stdin_path + " >" + out_ + " 2>" + err_;
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  ~VboardProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }
  // Waits (up to max_ms of wall time) for `re` to match standard error;
  // returns the first group ("" when it never did).
  std::string wait_err(const std::string& re, int max_ms = 10000) const {
    std::regex r(re);
    for (int t = 0; t < max_ms; t += 10) {
      std::smatch m;
      std::string e = err();
      if (std::regex_search(e, m, r)) return m.size() > 1 ? m[1].str() : m[0].str();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  // Exit status once it has ended (waits up to max_ms; -1: still running, killed).
  int wait(int max_ms = 20000) {
    for (int t = 0; t < max_ms; t += 5) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  bool reaped_ = false;
  std::string out_, err_;
};

}  // namespace vb
