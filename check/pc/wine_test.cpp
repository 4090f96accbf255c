// Lumivo for Windows, the real program in a real window: the 64-bit build
// under Wine on an Xvfb screen, driven with the mouse and keyboard
// (xdotool) and looked at from outside (winprobe, a Windows program that
// reads another program's windows).  Screenshots are kept in
// <build>/check/pc/artifacts.  Both builds' imports are checked too.
//
// With no board (nothing in Wine registers the board's interface class)
// a press must show "Open Device error!" once; the path that finds a
// device is covered by the core's tests on a scripted device layer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/need.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs a command and returns what it printed.  Its output goes through a
// file, not a pipe: Wine's desktop process, started by the first Windows
// program on a display, keeps the descriptors it inherited open.
std::string run(const std::string& cmd, int* rc = nullptr) {
  char path[] = "/tmp/lumivo_wine_outXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  int st = system((cmd + " >" + path + " 2>&1 </dev/null").c_str());
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::string out;
  if (FILE* f = fopen(path, "rb")) {
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
    fclose(f);
  }
  unlink(path);
  return out;
}

bool have(const char* tool) {
  int rc = -1;
  run(std::string("command -v ") + tool + " >/dev/null", &rc);
  return rc == 0;
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

const std::string kArtifacts = ARTIFACTS_DIR;

// An Xvfb screen of our own (the server picks a free display number).
struct Screen {
  pid_t pid = -1;
  std::string display;
  bool start() {
    int p[2];
    if (pipe(p) != 0) return false;
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      dup2(p[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", (char*)nullptr);
      _exit(127);
    }
    close(p[1]);
    pollfd pf{p[0], POLLIN, 0};
    char b[32] = {0};
    if (::poll(&pf, 1, 10000) == 1) {
      ssize_t n = read(p[0], b, sizeof b - 1);
      if (n > 0) display = ":" + std::string(b, strcspn(b, "\n"));
    }
    close(p[0]);
    return !display.empty() && display != ":";
  }
  ~Screen() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

class WineLumivo : public ::testing::Test {
 protected:
  Screen screen;
  pid_t lumivo = -1;
  std::string env;

  void SetUp() override {
    for (const char* t : {"wine", "Xvfb", "xdotool", "import", "convert"})
      if (!have(t)) VB_MISSING(t << " is not installed (tools/deps.sh installs Wine, Xvfb, xdotool, ImageMagick)");
    if (!exists(LUMIVO_WIN64) || !exists(WINPROBE_WIN64))
      VB_MISSING("no 64-bit Windows build (mingw-w64 missing when the build was configured)");
    ASSERT_TRUE(exists(std::string(WINE_PREFIX) + "/.lumivo-ready"))
        << "the Wine prefix was not made (CTest's pc_wine_prefix test does it)";
    ASSERT_TRUE(screen.start()) << "Xvfb did not start";
    env = "WINEPREFIX=" + std::string(WINE_PREFIX) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LANG=C.UTF-8 DISPLAY=" +
          screen.display;
    mkdir(kArtifacts.c_str(), 0755);
    lumivo = fork();
    if (lumivo == 0) {
      setenv("WINEPREFIX", WINE_PREFIX, 1);
      setenv("WINEDEBUG", "-all", 1);
      setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("DISPLAY", screen.display.c_str(), 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("wine", "wine", LUMIVO_WIN64, (char*)nullptr);
      _exit(127);
    }
    std::string out = probe("find main 30");
    ASSERT_NE(out.find("window:"), std::string::npos) << "the dialog did not appear: " << out;
  }

  void TearDown() override {
    if (lumivo > 0) {
      kill(lumivo, SIGTERM);
      waitpid(lumivo, nullptr, 0);
    }
  }

  std::string probe(const std::string& args, int* rc = nullptr) {
    return run(env + " timeout 60 wine " + WINPROBE_WIN64 + " " + args, rc);
  }
  std::string x(const std::string& args) { return run("DISPLAY=" + screen.display + " xdotool " + args); }
  void shot(const std::string& name) {
    run("DISPLAY=" + screen.display + " import -window root " + kArtifacts + "/" + name);
  }
  // Mean brightness (0..1) of a screen region of a screenshot.
  double brightness(const std::string& name, int x0, int y0, int w, int h) {
    std::string out = run("convert " + kArtifacts + "/" + name + " -crop " + std::to_string(w) + "x" + std::to_string(h) +
                          "+" + std::to_string(x0) + "+" + std::to_string(y0) + " -colorspace Gray -format '%[fx:mean]' info:");
    return atof(out.c_str());
  }
  // The screen rectangle of control `id` of window `who`.
  bool rect(const std::string& who, int id, int r[4]) {
    std::string out = probe("rect " + who + " " + std::to_string(id));
    return sscanf(out.c_str(), "rect: %d %d %d %d", &r[0], &r[1], &r[2], &r[3]) == 4;
  }
  void click(int id) {
    int r[4];
    ASSERT_TRUE(rect("main", id, r));
    x("mousemove " + std::to_string(r[0] + r[2] / 2) + " " + std::to_string(r[1] + r[3] / 2) + " click 1");
  }
  // Wait for the Lumivo process to end; its exit status, or -1.
  int wait_exit(double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
      int st;
      if (waitpid(lumivo, &st, WNOHANG) == lumivo) {
        lumivo = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
};

struct Control {
  int id, x, y, w, h;
  std::string cls, text;
};

std::vector<Control> parse_controls(const std::string& out, int& cw, int& ch) {
  std::vector<Control> v;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    int a, b;
    if (sscanf(line.c_str(), "client: %d %d %d %d", &a, &b, &cw, &ch) == 4) continue;
    Control c;
    char cls[64];
    if (sscanf(line.c_str(), "control %d %63s %d %d %d %d", &c.id, cls, &c.x, &c.y, &c.w, &c.h) == 6) {
      c.cls = cls;
      size_t q = line.find('"');
      c.text = q == std::string::npos ? "" : line.substr(q + 1, line.rfind('"') - q - 1);
      v.push_back(c);
    }
  }
  return v;
}

TEST_F(WineLumivo, TheDialogAppearsWithItsCaptionButtonsAndLayout) {
  std::string style = probe("style main");
  EXPECT_NE(style.find("caption: USB控制演示程序"), std::string::npos) << style;
  EXPECT_NE(style.find(" sysmenu"), std::string::npos) << style;
  EXPECT_NE(style.find(" appwindow"), std::string::npos) << "shown in the task bar: " << style;
  EXPECT_EQ(style.find("minimizebox"), std::string::npos) << style;
  EXPECT_EQ(style.find("maximizebox"), std::string::npos) << style;

  int cw = 0, ch = 0;
  std::vector<Control> cs = parse_controls(probe("controls main"), cw, ch);
  ASSERT_EQ(cs.size(), 5u);
  // Dialog units to pixels, from the LED1 button's 50 x 14.
  double sx = cs[0].w / 50.0, sy = cs[0].h / 14.0;
  const struct { int id; const char* cls; const char* text; int x, y, w, h; } want[] = {
      {1000, "Button", "LED1", 18, 39, 50, 14}, {1001, "Button", "LED2", 79, 39, 50, 14},
      {1002, "Button", "LED3", 148, 39, 50, 14}, {-1, "Static", "Board Lab", 14, 14, 39, 8},
      {-1, "Static", "www.example.com", 76, 14, 65, 8}};
  for (size_t i = 0; i < 5; i++) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(cs[i].id, want[i].id);
    EXPECT_EQ(cs[i].cls, want[i].cls);
    EXPECT_EQ(cs[i].text, want[i].text);
    EXPECT_NEAR(cs[i].x, want[i].x * sx, 1.5);
    EXPECT_NEAR(cs[i].y, want[i].y * sy, 1.5);
    EXPECT_NEAR(cs[i].w, want[i].w * sx, 1.5);
    EXPECT_NEAR(cs[i].h, want[i].h * sy, 1.5);
  }
  EXPECT_NEAR(cw, 212 * sx, 1.5);
  EXPECT_NEAR(ch, 73 * sy, 1.5);

  shot("lumivo_dialog.png");
  int r[4];
  ASSERT_TRUE(rect("main", 1000, r));
  // The button face is drawn (light), the screen around the dialog is not.
  EXPECT_GT(brightness("lumivo_dialog.png", r[0] + 2, r[1] + 2, r[2] - 4, r[3] - 4), 0.5);
  EXPECT_LT(brightness("lumivo_dialog.png", 600, 600, 100, 100), 0.1);
}

TEST_F(WineLumivo, PressingLed1WithNoBoardShowsOpenDeviceErrorOnce) {
  click(1000);
  std::string out = probe("boxes 4");
  EXPECT_EQ(out, "message: Open Device error!\nboxes: 1\n");
  // Every press tries again, and says so again.
  click(1000);
  out = probe("boxes 4");
  EXPECT_EQ(out, "message: Open Device error!\nboxes: 1\n");
}

TEST_F(WineLumivo, TheSystemMenuEntryOpensTheAboutBox) {
  std::string w = x("search --name 'USB控制演示程序'");
  ASSERT_FALSE(w.empty());
  w = w.substr(0, w.find('\n'));
  x("windowfocus --sync " + w);
  // The system menu, and its last entry (Lumivo's own, after Wine's).
  x("key alt+space");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  shot("lumivo_system_menu.png");
  x("key Up");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x("key Return");
  std::string found = probe("find about 10");
  ASSERT_NE(found.find("window:"), std::string::npos) << "no about box";
  shot("lumivo_about.png");
  int cw = 0, ch = 0;
  std::vector<Control> cs = parse_controls(probe("controls about"), cw, ch);
  std::vector<std::string> texts;
  for (auto& c : cs)
    if (c.cls != "Static" || c.text.find("Lumivo") != std::string::npos || c.text.find("版权") != std::string::npos)
      texts.push_back(std::to_string(c.id) + " " + c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"-1 Lumivo 1.0 版", "-1 版权所有 (C) Board Lab", "1 确定"}));
  // OK closes it; the dialog is still there.
  int r[4];
  ASSERT_TRUE(rect("about", 1, r));
  x("mousemove " + std::to_string(r[0] + r[2] / 2) + " " + std::to_string(r[1] + r[3] / 2) + " click 1");
  int rc = -1;
  probe("gone about 10", &rc);
  EXPECT_EQ(rc, 0) << "the about box stayed";
  EXPECT_NE(probe("find main 1").find("window:"), std::string::npos);
  // Another system command does what it always does: SC_CLOSE ends the program.
  probe("syscmd main F060");
  EXPECT_EQ(wait_exit(20), 0) << "Lumivo did not end on SC_CLOSE";
}

// The program file's own resources, read by Windows: the version, the
// icon's two images and the system-menu string.
TEST(WineResources, VersionIconAndSystemMenuString) {
  for (const char* t : {"wine"})
    if (!have(t)) VB_MISSING(t << " is not installed (tools/deps.sh installs Wine)");
  if (!exists(LUMIVO_WIN64) || !exists(WINPROBE_WIN64)) VB_MISSING("no 64-bit Windows build");
  std::string env = "WINEPREFIX=" + std::string(WINE_PREFIX) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LANG=C.UTF-8";
  for (const char* exe : {LUMIVO_WIN64, LUMIVO_WIN32}) {
    SCOPED_TRACE(exe);
    if (!exists(exe)) continue;
    std::string out = run(env + " timeout 60 wine " + WINPROBE_WIN64 + " resources Z:" + exe);
    EXPECT_EQ(out,
              "version: file 1.0.0.1 product 1.0.0.1\n"
              "icon: 32x32 32 bits\n"
              "icon: 16x16 32 bits\n"
              "string 101: 关于 Lumivo(&A)...\n");
  }
}

// Both Windows builds need nothing beyond Windows' own DLLs: the C++
// runtime is linked in.
TEST(WindowsBuilds, ImportOnlyWindowsDllsAndHaveTheirWordSize) {
  const struct { const char* exe; const char* objdump; const char* magic; } builds[] = {
      {LUMIVO_WIN64, "x86_64-w64-mingw32-objdump", "PE32+"}, {LUMIVO_WIN32, "i686-w64-mingw32-objdump", "(PE32)"}};
  for (auto& b : builds) {
    SCOPED_TRACE(b.exe);
    if (!exists(b.exe) || !have(b.objdump)) VB_MISSING("no Windows build (mingw-w64 missing when the build was configured)");
    std::string out = run(std::string(b.objdump) + " -p " + b.exe);
    EXPECT_NE(out.find(b.magic), std::string::npos);
    std::vector<std::string> dlls;
    for (size_t at = out.find("DLL Name: "); at != std::string::npos; at = out.find("DLL Name: ", at + 1))
      dlls.push_back(out.substr(at + 10, out.find('\n', at) - at - 10));
    EXPECT_EQ(dlls, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll", "SETUPAPI.dll", "USER32.dll"}));
    EXPECT_NE(out.find("Subsystem\t\t00000002"), std::string::npos) << "a GUI program";
  }
}

}  // namespace
