// What every firmware test does with an image: the images under test with
// the console text that says each is up, booting one on a fresh board until
// it is, a fixture that does so before each test, and small helpers for
// calls by symbol (strings in and out of SDRAM) and for the write log.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/core/state.h"
#include "sim/harness/harness.h"

#include <unistd.h>

namespace fwtest {

struct Image {
  const char* elf;     // under the firmware build, as for vb::fw_image
  const char* ready;   // console text (UART0) that says the image is up
  double max_ms;       // board time it may take to get there
  double settle_ms;    // board time run on after it
};

// The test console at its menu prompt.
inline const Image kTrialix{"tests/Trialix.elf", "Select the function to test?", 5000, 0};
// Tastel with its banner and layout out, in the key loop.
inline const Image kTastel{"keys/Tastel.elf", "&g_pBaseOfBSS = ", 500, 5};
// Tunelet with its line feed out and the first note written.
inline const Image kTunelet{"music/Tunelet.elf", "\r\n", 100, 1};
// The USB image with the controller up, before the host has enumerated it.
inline const Image kUsbLed{"usb/UsbLed.elf", "controller ready, connected to the USB\r\n", 200, 0};

// Load the image at its link addresses, enter it as the board's loader
// does and run until it is up (a fatal failure otherwise).
inline void boot(vb::Harness& h, const Image& img) {
  h.start(vb::fw_image(img.elf));
  ASSERT_TRUE(h.run_until(img.ready, img.max_ms));
  if (img.settle_ms > 0) h.run_ms(img.settle_ms);
}

// The image booted before every test, the boot's console text and register
// writes kept for the tests that look at them, the write log cleared.
//
// With from_snapshot, the image boots once: the first test saves the
// booted board in a snapshot file of the build tree (sim/host/snapshot.h)
// and the later ones, in this test program or another, start from it
// instead of booting again.  A file from another build of the image is
// refused by the restore (its image does not match) and the test boots
// and saves afresh.  The board and the console are the same either way;
// what the board recorded during the boot (boot_writes, LED and run logs,
// unanswered accesses) is empty after a restore, so groups that look at
// those boot each time.
class BootedImage : public ::testing::Test {
 protected:
  explicit BootedImage(const Image& img, bool from_snapshot = false) : image_(img), from_snapshot_(from_snapshot) {}

  void SetUp() override {
    std::string cached = snapshot_path();
    if (from_snapshot_) {
      try {
        h.load(vb::fw_image(image_.elf));
        h.load_snapshot(cached);
        boot_console = h.console();
        return;
      } catch (const vb::StateError&) {
        // none yet, or from another build of the image: boot
      }
    }
    ASSERT_NO_FATAL_FAILURE(boot(h, image_));
    boot_console = h.console();
    boot_writes = h.writes();
    h.clear_writes();
    if (from_snapshot_) {
      // Written whole under another name first: tests run in parallel.
      std::string tmp = cached + "." + std::to_string(::getpid());
      h.save_snapshot(tmp);
      std::rename(tmp.c_str(), cached.c_str());
    }
  }

  vb::Harness h;
  std::string boot_console;
  std::vector<vb::BusWrite> boot_writes;

 private:
  std::string snapshot_path() const {
    std::string name = image_.elf;
    for (char& c : name)
      if (c == '/') c = '_';
    // Keyed by this test program's build as well: a snapshot made by an
    // older build of the models would start the tests from its boot.
    struct stat st {};
    std::string build = ::stat("/proc/self/exe", &st) == 0 ? std::to_string((long long)st.st_mtime) : "0";
    return vb::fw_image("booted-" + name + "-" + build + ".vbs");
  }
  const Image& image_;
  bool from_snapshot_;
};

// A NUL-terminated string in SDRAM, for a function called by symbol.
inline void put_string(vb::Harness& h, uint32_t at, const std::string& s) {
  for (size_t i = 0; i < s.size(); i++) h.write8(at + (uint32_t)i, (uint8_t)s[i]);
  h.write8(at + (uint32_t)s.size(), 0);
}

// The NUL-terminated string at `at` (at most max chars).
inline std::string get_string(vb::Harness& h, uint32_t at, size_t max = 256) {
  std::string s;
  for (size_t i = 0; i < max; i++) {
    char c = (char)h.read8(at + (uint32_t)i);
    if (!c) break;
    s += c;
  }
  return s;
}

// Every word from `from` up to `to` set to v.
inline void fill_words(vb::Harness& h, uint32_t from, uint32_t to, uint32_t v) {
  for (uint32_t a = from; a < to; a += 4) h.write32(a, v);
}

// The values of the log's writes to addr, in order.
inline std::vector<uint32_t> values(const std::vector<vb::BusWrite>& log, uint32_t addr) {
  std::vector<uint32_t> v;
  for (const auto& w : log)
    if (w.addr == addr) v.push_back(w.value);
  return v;
}

}  // namespace fwtest
