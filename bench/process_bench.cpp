// What a user of vboard waits on, measured from outside: whole vboard
// processes, host time from the kernel's accounting of the child.
// - idle images, paced to the wall clock: host CPU as a share of one core
//   over a window of wall time (20 s; --quick: 5 s);
// - runs without pacing: wall time, and board time against it;
// - start-up: a run of one microsecond of board time, whole process
//   (loading, mapping the board, the first instructions, exit), median.
// Usage: process_bench [--quick] [BUILD_DIR]   (run by hand, never a test)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Result {
  double wall = 0, cpu = 0;   // seconds
  int status = 0;
  double settled_cpu = -1;    // host CPU from `settle` s of wall time to the end (-1: not sampled)
};

// The child's user and system time so far, from /proc.
double proc_cpu(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');   // the command name may hold spaces
  unsigned long ut = 0, st = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) != 2) return -1;
  return (double)(ut + st) / (double)sysconf(_SC_CLK_TCK);
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs argv with stdin from `input` (a file), output discarded; after
// `stop_after` seconds of wall time (if > 0) sends SIGINT.
Result run(const std::vector<std::string>& args, const std::string& input, double stop_after = 0,
           double settle = 0) {
  double t0 = now_s();
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  Result r;
  rusage ru{};
  double cpu_at_settle = -1, t_settle = 0;
  if (stop_after > 0) {
    for (;;) {
      pid_t w = wait4(pid, &r.status, WNOHANG, &ru);
      if (w == pid) break;
      if (settle > 0 && cpu_at_settle < 0 && now_s() - t0 >= settle) {
        cpu_at_settle = proc_cpu(pid);
        t_settle = now_s();
      }
      if (now_s() - t0 >= stop_after) {
        double end = proc_cpu(pid);
        if (cpu_at_settle >= 0 && end >= 0) r.settled_cpu = (end - cpu_at_settle) / (now_s() - t_settle);
        kill(pid, SIGINT);
        wait4(pid, &r.status, 0, &ru);
        break;
      }
      usleep(10000);
    }
  } else {
    wait4(pid, &r.status, 0, &ru);
  }
  r.wall = now_s() - t0;
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  return r;
}

std::string temp_file(const std::string& name, const std::string& bytes) {
  std::string path = "/tmp/process_bench_" + std::to_string(getpid()) + "_" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    fprintf(stderr, "process_bench: cannot write %s\n", path.c_str());
    exit(1);
  }
  return path;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string build = "build";
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--quick")) quick = true;
    else build = argv[i];
  }
  const std::string vboard = build + "/sim/vboard", fw = build + "/fw/";
  if (access(vboard.c_str(), X_OK) != 0) {
    fprintf(stderr, "process_bench: no %s (build first, or give the build directory)\n", vboard.c_str());
    return 1;
  }
  const double window = quick ? 5 : 20;
  std::vector<std::string> temps;
  auto temp = [&](const std::string& n, const std::string& b) {
    temps.push_back(temp_file(n, b));
    return temps.back();
  };
  const std::string none = "/dev/null";
  std::string file(64 * 1024, '\0');
  uint32_t x = 12345;
  for (auto& c : file) c = (char)((x = x * 1103515245 + 12345) >> 16);
  const std::string payload = temp("payload.bin", file);

  printf("Whole vboard processes (%s); idle rows paced over %.0f s of wall time%s\n", vboard.c_str(), window,
         quick ? " (--quick)" : "");
  printf("%-58s %10s %10s %12s\n", "case", "wall s", "host CPU s", "figure");

  // Idle at its prompt, paced (input at its end at once: vboard paces).
  // The whole run includes the boot (sound's takes 1.3 s of board time,
  // paced to the wall's, its delays polling a timer); "at the menu" is the
  // share from 3 s of wall time on.
  for (const char* img : {"monitor/sound.elf", "keys/Tastel.elf"}) {
    Result r = run({vboard, fw + img}, none, window, 3);
    printf("%-58s %10.2f %10.3f %10.2f %%\n", (std::string(img) + " idle, paced: share of one core").c_str(), r.wall,
           r.cpu, 100 * r.cpu / r.wall);
    printf("%-58s %10.2f %10s %10.2f %%\n", (std::string(img) + "   the same from 3 s on (at its prompt)").c_str(),
           r.wall - 3, "", r.settled_cpu < 0 ? -1.0 : 100 * r.settled_cpu);
  }

  struct Unpaced {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    double board_s;
  };
  const Unpaced unpaced[] = {
      {"Tastel --run-for 300 --no-pace", {fw + "keys/Tastel.elf", "--run-for", "300", "--no-pace"}, none, 300},
      {"Trialix entry 2 (keyboard), 6 s", {fw + "tests/Trialix.elf", "--run-for", "6", "--no-pace"},
       temp("entry2", "2\r"), 6},
      {"Trialix entry 17 (PWM, F=1000, R=50), 6 s", {fw + "tests/Trialix.elf", "--run-for", "6", "--no-pace"},
       temp("entry17", "17\r1000\r50\r"), 6},
      {"sound: 64 KB download with --send, 8 s",
       {fw + "monitor/sound.elf", "--send", payload, "--run-for", "8", "--no-pace"}, temp("download", "0"), 8},
      {"Chromaly --lcd, 10 s",
       {fw + "lcd/Chromaly.elf", "--lcd", "/tmp/process_bench_" + std::to_string(getpid()) + "_lcd.png",
        "--run-for", "10", "--no-pace"},
       none, 10},
  };
  temps.push_back("/tmp/process_bench_" + std::to_string(getpid()) + "_lcd.png");
  for (const auto& u : unpaced) {
    std::vector<std::string> args{vboard};
    args.insert(args.end(), u.args.begin(), u.args.end());
    Result r = run(args, u.input);
    bool ok = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
    printf("%-58s %10.3f %10.3f %10.1f x%s\n", (std::string(u.what) + ": board time / wall").c_str(), r.wall, r.cpu,
           u.board_s / r.wall, ok ? "" : "  (exit status not 0)");
  }

  // Start-up: one microsecond of board time.
  std::vector<double> walls, cpus;
  for (int i = 0; i < 21; i++) {
    Result r = run({vboard, fw + "keys/Tastel.elf", "--run-for", "0.000001", "--no-pace"}, none);
    walls.push_back(r.wall);
    cpus.push_back(r.cpu);
  }
  printf("%-58s %10.4f %10.4f %10.1f ms\n", "start-up: a run of 1 us of board time, median of 21", median(walls),
         median(cpus), 1000 * median(walls));
  for (auto& t : temps) unlink(t.c_str());
  return 0;
}
