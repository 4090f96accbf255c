// Lumivo for Linux: the LED press in a terminal.  Keys 1, 2 and 3 press
// LED1, LED2 and LED3 (each toggles its bit of the LED word and sends the
// word to the board); q quits.  The board is reached on this machine's
// USB, or with --usbip on a USB/IP server (a virtual board's export).
// Failures are shown as Lumivo's message boxes show them, one line each.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <libusb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pc/core/lumivo.h"
#include "pc/linux/libusb_access.h"
#include "pc/linux/usbip_access.h"

namespace {

const char* kUsage =
    "usage: lumivo [--usbip HOST[:PORT]]\n"
    "Toggles the LEDs of the S3C44B0X board over USB: keys 1, 2, 3 press LED1,\n"
    "LED2, LED3; q quits.\n"
    "\n"
    "  --usbip HOST[:PORT]  reach a board exported over USB/IP (for example the\n"
    "                       virtual board's vboard --usbip) instead of local USB;\n"
    "                       PORT defaults to 3240\n"
    "  --help               this text\n"
    "  --version            the version of this program and of libusb\n";

termios g_saved;
bool g_raw = false;
volatile sig_atomic_t g_stop = 0;

void restore_terminal() {
  if (g_raw) {
    tcsetattr(0, TCSANOW, &g_saved);
    g_raw = false;
  }
}

void on_signal(int) { g_stop = 1; }

void message(const char* text) {
  printf("Lumivo: %s\n", text);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string usbip;
  bool use_usbip = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      const libusb_version* v = libusb_get_version();
      printf("lumivo %s (libusb %u.%u.%u)\n", VBOARD_VERSION, v->major, v->minor, v->micro);
      return 0;
    } else if (a == "--usbip") {
      if (i + 1 >= argc) {
        fprintf(stderr, "lumivo: --usbip needs HOST[:PORT]\n(see lumivo --help)\n");
        return 2;
      }
      usbip = argv[++i];
      use_usbip = true;
    } else {
      fprintf(stderr, "lumivo: unknown argument %s\n(see lumivo --help)\n", a.c_str());
      return 2;
    }
  }

  std::unique_ptr<lumivo::DeviceAccess> dev;
  if (use_usbip) {
    std::string host;
    uint16_t port;
    if (!lumivo::ParseHostPort(usbip, host, port)) {
      fprintf(stderr, "lumivo: --usbip takes HOST or HOST:PORT (port 1-65535), not \"%s\"\n", usbip.c_str());
      return 2;
    }
    dev = std::make_unique<lumivo::UsbIpAccess>(host, port);
  } else {
    auto lib = std::make_unique<lumivo::LibusbAccess>();
    if (!lib->ok()) {
      fprintf(stderr, "lumivo: libusb could not be initialised\n");
      return 1;
    }
    dev = std::move(lib);
  }
  lumivo::Use(dev.get(), message);

  // Keys one at a time, without echo, when standard input is a terminal.
  if (isatty(0) && tcgetattr(0, &g_saved) == 0) {
    termios raw = g_saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    g_raw = true;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;   // no SA_RESTART: a signal ends the read below
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  printf("Lumivo: keys 1, 2, 3 press LED1, LED2, LED3; q quits\n");
  fflush(stdout);
  while (!g_stop) {
    char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == 'q' || c == 'Q') break;
    if (c < '1' || c > '3') continue;
    if (c == '1') OnLed1();
    else if (c == '2') OnLed2();
    else OnLed3();
    printf("LED%c: LED word 0x%04x\n", c, (unsigned)(g_ledState & 0xffff));
    fflush(stdout);
  }
  restore_terminal();
  // The device layer lets the board go (and gives it back to its kernel
  // driver) as it is destroyed.
  lumivo::Use(nullptr, nullptr);
  dev.reset();
  return 0;
}
