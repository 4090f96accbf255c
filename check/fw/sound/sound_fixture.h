// The audio and download monitor on the board it is built for: booted to
// its menu, or stopped at the entry of Main with its clock, tick, ports
// and console set up by calls (for the routines that need no more), and
// the DNW frames and WAV files the tests send it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../image_fixture.h"
#include "sim/harness/regs.h"

namespace soundtest {

constexpr const char* kElf = "monitor/sound.elf";
// The last line of the menu.
constexpr const char* kMenuEnd = "1 : IIS Play test(Please download *.wav by Uart first)\r\n";
constexpr const char* kMenu =
    "\r\n0 : Download File by uart(DNW)\r\n1 : IIS Play test(Please download *.wav by Uart first)\r\n";
constexpr uint32_t kDownload = 0x0c400000;
constexpr uint32_t kDownloadEnd = 0x0c7ff000;   // the payload and its checksum end below this
// Scratch SDRAM for strings and buffers of calls, away from the image and
// the download area.
constexpr uint32_t kScratch = 0x0c300000;
constexpr uint32_t kReservedVector = 0x0c000014;   // "b ." in the vector table

inline vb::BoardOptions options() {
  vb::BoardOptions o;
  o.wiring = "sound";
  return o;
}

// The DNW frame of a file: total size (4 bytes, LSB first), the file, the
// 16-bit byte sum (LSB first).
inline std::string frame(const std::string& file) {
  uint32_t size = (uint32_t)file.size() + 6;
  uint32_t sum = 0;
  for (unsigned char c : file) sum += c;
  std::string f;
  for (int i = 0; i < 4; i++) f += (char)((size >> (8 * i)) & 0xff);
  f += file;
  f += (char)(sum & 0xff);
  f += (char)((sum >> 8) & 0xff);
  return f;
}

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += (char)x;
  return s;
}

// A canonical 44-byte WAV header and its samples (16-bit, little-endian).
inline std::string wav(uint16_t format, uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples,
                       uint32_t data_size_field = 0xffffffff) {
  auto u16 = [](uint16_t v) { return std::string{(char)(v & 0xff), (char)(v >> 8)}; };
  auto u32 = [&](uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
  uint32_t data = (uint32_t)samples.size() * 2;
  if (data_size_field == 0xffffffff) data_size_field = data;
  std::string w = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(format) + u16(channels) + u32(rate) +
                  u32(rate * channels * 2) + u16((uint16_t)(channels * 2)) + u16(16) + "data" + u32(data_size_field);
  for (int16_t s : samples) w += u16((uint16_t)s);
  return w;
}

// The monitor booted to its menu.  The write log is off (the menu loop
// writes the LED port all the time); tests that look at writes turn it on.
class SoundMenu : public ::testing::Test {
 protected:
  SoundMenu() : h(options()) {}
  void SetUp() override {
    h.start(vb::fw_image(kElf));
    boot_started();
    ASSERT_TRUE(h.run_until(kMenuEnd, 3000));
    boot_console = h.console();
    boot_writes = h.writes();
    h.clear_writes();
    h.board().bus.set_write_logging(false);
  }
  // Called between loading and running (set the RTC, keep the write log).
  virtual void boot_started() {}

  // Menu entry 0 with this frame sent after the prompt (paced: each byte
  // once the board has taken the previous one).
  ::testing::AssertionResult download(const std::string& fr, bool wait_prompt = true) {
    h.type("0");
    if (wait_prompt) {
      auto r = h.run_until("Now download file from uart0 to 0xC400000...\r\n", 200);
      if (!r) return r;
    }
    h.type(fr);
    return ::testing::AssertionSuccess();
  }
  // A whole file downloaded, not run, and the menu back.
  void load_file(const std::string& file) {
    ASSERT_TRUE(download(frame(file)));
    ASSERT_TRUE(h.run_until("Do you want to run it? [y/n] ", 200 + file.size() * 0.1));
    h.type("n");
    ASSERT_TRUE(h.run_until(kMenuEnd, 200));
  }
  uint32_t word(const char* sym) { return h.read32(h.symbol(sym)); }

  vb::Harness h;
  std::string boot_console;
  std::vector<vb::BusWrite> boot_writes;
};

// The image stopped at Main's entry (the start-up done), then the clock,
// timer 5, the ports and both UARTs set up as Main does it, by calls:
// for the routines that need no more than that.
class SoundCalls : public ::testing::Test {
 protected:
  SoundCalls() : h(options()) {}
  void SetUp() override {
    h.start(vb::fw_image(kElf));
    vb::Board& b = h.board();
    b.set_trap(h.symbol("Main"));
    ASSERT_EQ(b.run_for(10 * vb::kPsPerMs), vb::RunResult::Trap);
    b.set_trap(0xffffffff);
    // Park the processor on the reserved vector's branch to itself, so that
    // running the board between calls runs nothing of Main.
    b.cpu.set_reg(15, kReservedVector);
    h.call("SystemClockInit");
    h.call("TimerInit", {1000});
    h.call("PortInit");
    h.call("SerialChgBaud", {115200});
    h.clear_console();
  }
  // A string in scratch SDRAM.
  uint32_t str(const std::string& s, uint32_t at = kScratch) {
    fwtest::put_string(h, at, s);
    return at;
  }
  void put_string_at(uint32_t at, const std::string& s) { fwtest::put_string(h, at, s); }
  // Call with the console output it produced, waiting for the line to
  // carry it all.
  std::string out(const std::string& fn, std::initializer_list<uint32_t> args, double max_ms = 200) {
    h.take_console();
    h.call(fn, args, max_ms);
    h.run_ms(0.2);
    return h.take_console();
  }

  vb::Harness h;
};

}  // namespace soundtest
