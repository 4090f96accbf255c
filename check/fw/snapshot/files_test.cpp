// Snapshot files: the registers of every processor mode kept whole, and
// bad files (truncated, foreign, another version, another board or image,
// inconsistent sections, a state no model can be in) each refused with a
// message that says what is wrong, the board left exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/board/board.h"
#include "sim/core/state.h"
#include "sim/harness/harness.h"

namespace {

using vb::Harness;
using vb::Mode;

// The index into this table is the m used all through the bank checks. User has to stay at index
// 0: the tests on m skip it because it has no SPSR, and the owner of shared registers falls back
// to 0.
const Mode kModes[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undef};

// Gives each mode and register pair a distinct value, so a bank restored into the wrong place
// shows which one it came from. Mode index 2 (Irq), r13 gives 0x30000000 + 0xd00 + 0x5a =
// 0x30000d5a.
uint32_t value_for(int m, int n) { return 0x10000000u * (uint32_t)(m + 1) + 0x100u * (uint32_t)n + 0x5a; }

// Every banked register and SPSR set to its own value, with the CPU in
// IRQ mode (so that the current view and the banks differ).
void fill_banks(vb::Cpu& cpu) {
  cpu.set_cpsr(0xd2);
  for (int m = 0; m < 6; m++) {
    // Only r13 and r14 have a copy in each of these modes; r8 to r12 exist twice, once for User
    // and once for FIQ, so they are written for those two alone.
    for (int n = 8; n <= 14; n++)
      if (n >= 13 || kModes[m] == Mode::User || kModes[m] == Mode::Fiq) cpu.set_banked_reg(kModes[m], n, value_for(m, n));
    // The addition binds before the OR: for m = 2 this is 0x02000010 | 0x13 = 0x02000013, so the
    // top byte tells the SPSRs apart.
    if (m) cpu.set_banked_spsr(kModes[m], 0x10 + (uint32_t)m * 0x01000000u | 0x13);
  }
  for (int n = 0; n < 8; n++) cpu.set_reg(n, 0xa0 + (uint32_t)n);
  cpu.set_reg(15, 0x0c001234);
}

// Recomputes the values fill_banks wrote and reads them back through the banked view. Only the low
// byte of the CPSR is compared, so the condition flags are not checked.
void expect_banks(vb::Cpu& cpu, const std::string& what) {
  EXPECT_EQ(cpu.cpsr() & 0xff, 0xd2u) << what;
  for (int m = 0; m < 6; m++) {
    for (int n = 8; n <= 14; n++) {
      int owner = (n >= 13 || kModes[m] == Mode::Fiq) ? m : 0;   // r8-r12 of the other modes are User's
      // In IRQ mode r9 is read as User's, 0x1000095a, while r13 is its own, 0x30000d5a.
      EXPECT_EQ(cpu.banked_reg(kModes[m], n), value_for(owner, n)) << what << ": mode " << m << " r" << n;
    }
    if (m) EXPECT_EQ(cpu.banked_spsr(kModes[m]), 0x10 + (uint32_t)m * 0x01000000u | 0x13) << what << ": SPSR " << m;
  }
  for (int n = 0; n < 8; n++) EXPECT_EQ(cpu.reg(n), 0xa0 + (uint32_t)n) << what;
  EXPECT_EQ(cpu.reg(15), 0x0c001234u) << what;
}

TEST(SnapshotCpu, KeepsTheRegistersOfEveryModeAndEverySpsr) {
  Harness a;
  fill_banks(a.board().cpu);
  expect_banks(a.board().cpu, "as set");
  vb::Snapshot s = a.snapshot();
  // Scramble everything, then restore.
  for (int m = 0; m < 6; m++)
    for (int n = 8; n <= 14; n++) a.board().cpu.set_banked_reg(kModes[m], n, 0xdead0000u + (uint32_t)n);
  // Mode 0x1f is System, which runs on User's registers, so the restore has to bring back the IRQ
  // view as well as the banks.
  a.board().cpu.set_cpsr(0x1f);
  a.restore(s);
  expect_banks(a.board().cpu, "restored");
  Harness b;
  // With the flag cleared the restore makes its full check too, as in the USB test.
  s.checked = false;
  b.restore(s);
  expect_banks(b.board().cpu, "restored on another board");
}

// A file of this test process's own (ctest runs the cases side by side).
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "/snapshot_" + name + "." + std::to_string(getpid()) + ".vbs";
}

// A file that cannot be opened reads as an empty vector, not as an error.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The stream is flushed and closed on return, so the file is complete before it is loaded.
void write_all(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char*)b.data(), (std::streamsize)b.size());
}

// The body with a valid frame around it again (the CRC and length of a
// crafted body).
std::vector<uint8_t> reframe(const std::vector<uint8_t>& file, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f = vb::StateFile::wrap(body);
  std::copy(file.begin() + 8, file.begin() + 12, f.begin() + 8);   // the version as it was
  return f;
}

// The file must be at least kHeader bytes long.
std::vector<uint8_t> body_of(const std::vector<uint8_t>& f) {
  return std::vector<uint8_t>(f.begin() + vb::StateFile::kHeader, f.end());
}

// One way to spoil a snapshot. make gets the bytes of a good file and returns those to load; the
// cases that need a different board or image ignore its argument.
struct BadFile {
  const char* name;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>& good)> make;
  const char* message;   // part of the error
};

class BadSnapshot : public ::testing::TestWithParam<BadFile> {};
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

TEST_P(BadSnapshot, IsRefusedWithTheBoardUntouched) {
  const BadFile& c = GetParam();
  // Built by the first case to run in this process and reused by later ones; it stays empty if
  // that boot fails, so the next case tries again.
  static std::vector<uint8_t> good;
  if (good.empty()) {
    Harness g;
    ASSERT_NO_FATAL_FAILURE(fwtest::boot(g, fwtest::kTrialix));
    std::string p = temp_path("good");
    g.save_snapshot(p);
    good = read_all(p);
    std::remove(p.c_str());
  }
  // The board to restore onto: the same image, elsewhere in its run.
  Harness h;
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(h, fwtest::kTrialix));
  h.type("14\r");
  // Well away from the ready point where the good file was taken, so any part of it applied before
  // the refusal would change this board's state.
  h.run_ms(1500.3);
  vb::Snapshot before = h.snapshot();
  std::string path = temp_path(std::string("bad_") + c.name);
  write_all(path, c.make(good));
  try {
    h.load_snapshot(path);
    ADD_FAILURE() << "a bad snapshot was restored";
  } catch (const vb::StateError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << "names the file: " << e.what();
  }
  std::remove(path.c_str());
  // Comparing the serialized bytes covers everything a snapshot holds.
  EXPECT_EQ(h.snapshot().file, before.file) << "the board changed";
  // And it runs on.
  ASSERT_TRUE(h.run_until("002 sec", 1500));
}

// Patches the version of the body's first section.
std::vector<uint8_t> section_version(const std::vector<uint8_t>& g, uint32_t v) {
  std::vector<uint8_t> b = body_of(g);
  // A section starts with a length byte and its name, then a four-byte little-endian version: with
  // a five-letter name the version is at bytes 6 to 9.
  size_t at = 1 + b[0];
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
  return reframe(g, b);
}

// A snapshot of another harness at its ready point.
std::vector<uint8_t> taken_on(const fwtest::Image& img, vb::BoardOptions opts) {
  Harness o(opts);
  fwtest::boot(o, img);
  std::string p = temp_path("other");
  o.save_snapshot(p);
  std::vector<uint8_t> f = read_all(p);
  std::remove(p.c_str());
  return f;
}

// Cases that edit the body reframe it, so that the length and CRC hold and the check meant to fail
// is the one reached. The names become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Files, BadSnapshot,
    ::testing::Values(
        BadFile{"Empty", [](auto&) { return std::vector<uint8_t>{}; }, "not a vboard snapshot"},
        BadFile{"WrongMagic",
                [](auto& g) {
                  auto f = g;
                  f[0] = 'X';
                  return f;
                },
                "not a vboard snapshot"},
        BadFile{"TruncatedHeader", [](auto& g) { return std::vector<uint8_t>(g.begin(), g.begin() + 14); },
                "truncated in its header"},
        BadFile{"TruncatedBody", [](auto& g) { return std::vector<uint8_t>(g.begin(), g.begin() + g.size() / 2); },
                "snapshot truncated"},
        BadFile{"TrailingBytes",
                [](auto& g) {
                  auto f = g;
                  f.push_back(0);
                  return f;
                },
                "bytes after its end"},
        BadFile{"WrongVersion",
                [](auto& g) {
                  auto f = g;
                  f[8] = 9;
                  return f;
                },
                "format version 9"},
        BadFile{"Corrupted",
                [](auto& g) {
                  auto f = g;
                  // A single flipped bit inside the body leaves the length right, so only the CRC
                  // can tell.
                  f[f.size() - 100] ^= 0x10;
                  return f;
                },
                "CRC does not match"},
        BadFile{"SectionTooLong",
                [](auto& g) {
                  std::vector<uint8_t> b = body_of(g);
                  size_t at = 1 + b[0] + 4;   // the first section's length
                  // Byte 6 of the eight-byte little-endian length adds 0x7f << 48, far more than
                  // the body holds.
                  b[at + 6] = 0x7f;
                  return reframe(g, b);
                },
                "claims"},
        BadFile{"SectionOfANewerVersion", [](auto& g) { return section_version(g, 7); }, "version 7"},
        BadFile{"SectionMissing",
                [](auto& g) {
                  // The section to drop takes 1 + 13 + 4 + 8 + 16 = 42 bytes, the 13 being the
                  // letters of "console marks". The sum must follow any change to what the body
                  // ends with.
                  std::vector<uint8_t> b = body_of(g);
                  // The last section (its name, version, length and two marks) cut off.
                  b.resize(b.size() - (1 + 13 + 4 + 8 + 16));
                  return reframe(g, b);
                },
                "ends where section \"console marks\" was expected"},
        BadFile{"ExtraSection",
                [](auto& g) {
                  std::vector<uint8_t> b = body_of(g);
                  // A well-formed empty section of 14 bytes: name "x", version 1, length 0.
                  b.insert(b.end(), {1, 'x', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
                  return reframe(g, b);
                },
                "after the last section"},
        BadFile{"OtherBoardVariant",
                [](auto&) {
                  vb::BoardOptions o;
                  // The image is the same as on the restoring board, so the wiring alone has to
                  // cause the refusal.
                  o.wiring = "sound";
                  return taken_on(fwtest::kTrialix, o);
                },
                "\"sound\" board variant"},
        BadFile{"BoardWithoutEeprom",
                [](auto&) {
                  vb::BoardOptions o;
                  o.eeprom = false;
                  return taken_on(fwtest::kTrialix, o);
                },
                "without the EEPROM"},
        BadFile{"OtherImage", [](auto&) { return taken_on(fwtest::kTastel, {}); }, "taken with another image"}),
    [](const ::testing::TestParamInfo<BadFile>& i) { return std::string(i.param.name); });

// Any SPSR the core can hold comes back: firmware may write only its flags
// (no mode bits), and an MSR to its control field may write mode bits that
// name no mode; both are the core's state until an exception return.
TEST(SnapshotCpu, KeepsSpsrsWithoutAProcessorMode) {
  Harness a;
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(a, fwtest::kTrialix));
  // In SVC mode: mov r0, #0x60000000; msr spsr_f, r0; b .
  const uint32_t code[] = {0xe3a00206, 0xe168f000, 0xeafffffe};
  const uint32_t at = 0x0c700000;
  for (int i = 0; i < 3; i++) a.write32(at + 4 * i, code[i]);
  vb::Cpu& cpu = a.board().cpu;
  cpu.set_banked_spsr(Mode::Svc, 0);   // as the core leaves it at reset
  cpu.set_cpsr(0xd3);
  cpu.set_reg(15, at);
  a.run_ms(0.1);
  ASSERT_EQ(cpu.banked_spsr(Mode::Svc), 0x60000000u) << "the firmware's MSR ran";
  // And through the debugger: mode bits that name no mode, all bits.
  cpu.set_banked_spsr(Mode::Irq, 0x00000005);
  cpu.set_banked_spsr(Mode::Abort, 0xffffffff);
  uint32_t spsr[5];
  const Mode with_spsr[] = {Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undef};
  for (int m = 0; m < 5; m++) spsr[m] = cpu.banked_spsr(with_spsr[m]);
  std::string p = temp_path("spsr");
  a.save_snapshot(p);
  Harness b;
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(b, fwtest::kTrialix));
  ASSERT_NO_THROW(b.load_snapshot(p));
  std::remove(p.c_str());
  for (int m = 0; m < 5; m++) EXPECT_EQ(b.board().cpu.banked_spsr(with_spsr[m]), spsr[m]) << "SPSR " << m;
  EXPECT_EQ(b.board().cpu.reg(15), a.board().cpu.reg(15));
}

// A value of the snapshot's body patched by name (the CRC made good again).
struct Patch {
  const char* section;   // "chip/uart0"
  const char* field;     // a named value of it (of an array: its first 8 bytes)
  std::function<uint64_t(uint64_t)> to;   // the new value from the saved one
  bool every = false;    // each value of that name in the section, not only the first
};

struct BadContents {
  const char* name;
  bool sound_board;      // the board variant with the NAND flash
  std::vector<Patch> patches;
  const char* section;   // the refusal names them
  const char* field;
  const char* message;
};

void PrintTo(const BadContents& b, std::ostream* os) { *os << b.name; }

std::function<uint64_t(uint64_t)> to(uint64_t v) {
  return [v](uint64_t) { return v; };
}

class PatchedSnapshot : public ::testing::TestWithParam<BadContents> {};

// A board at a point of its run where most of its models have state to
// patch: a character in the UART's shifter and on its line, faulty cache
// cells.
vb::Snapshot busy_snapshot(const BadContents& c, std::vector<vb::StateField>& map) {
  vb::BoardOptions o;
  if (c.sound_board) o.wiring = "sound";
  Harness g(o);
  fwtest::boot(g, fwtest::kTrialix);
  g.write_reg(0x01d00020, 'x');   // rUTXH0
  g.board().chip.cache.stick(0x10000010, 3, true);
  g.board().chip.cache.couple({0x10000000, 1, true, 0x10000004, 2, vb::CacheMemory::Effect::Set});
  return g.snapshot_mapped(map);
}

TEST_P(PatchedSnapshot, IsRefusedNamingTheFieldWithTheBoardUntouched) {
  const BadContents& c = GetParam();
  std::vector<vb::StateField> map;
  vb::Snapshot good = busy_snapshot(c, map);
  std::vector<uint8_t> body = body_of(good.file);
  for (const Patch& p : c.patches) {
    int found = 0;
    for (const vb::StateField& f : map) {
      if (f.section != p.section || f.name != p.field) continue;
      // A value of up to 8 bytes; of an array, its first 8 bytes.
      size_t n = std::min<size_t>(f.size, 8);
      uint64_t v = 0;
      for (size_t i = 0; i < n; i++) v |= (uint64_t)body[f.offset + i] << (8 * i);
      v = p.to(v);
      for (size_t i = 0; i < n; i++) body[f.offset + i] = (uint8_t)(v >> (8 * i));
      found++;
      if (!p.every) break;
    }
    ASSERT_GT(found, 0) << "no field " << p.field << " in section " << p.section;
  }
  vb::Snapshot bad;
  bad.file = reframe(good.file, body);
  // The board to restore onto: the same image, elsewhere in its run.
  vb::BoardOptions o;
  if (c.sound_board) o.wiring = "sound";
  Harness h(o);
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(h, fwtest::kTrialix));
  h.type("14\r");
  h.run_ms(1500.3);
  vb::Snapshot before = h.snapshot();
  try {
    h.restore(bad);
    ADD_FAILURE() << "a snapshot with an impossible state was restored";
  } catch (const vb::StateError& e) {
    std::string w = e.what();
    EXPECT_NE(w.find(std::string("section ") + c.section + ":"), std::string::npos) << w;
    EXPECT_NE(w.find(std::string("field ") + c.field + ":"), std::string::npos) << w;
    EXPECT_NE(w.find(c.message), std::string::npos) << w;
  }
  EXPECT_EQ(h.snapshot().file, before.file) << "the board changed";
  ASSERT_TRUE(h.run_until("002 sec", 1500)) << "it runs on";
  // The unpatched snapshot restores (the patch alone is refused).
  good.checked = false;
  EXPECT_NO_THROW(h.restore(good));
}

uint64_t mode_bits(uint64_t v, uint32_t m) { return (v & ~0x1full) | m; }

INSTANTIATE_TEST_SUITE_P(
    Contents, PatchedSnapshot,
    ::testing::Values(
        BadContents{"CpsrWithoutAMode", false, {{"chip/cpu", "CPSR", [](uint64_t v) { return mode_bits(v, 0x00); }}},
                    "chip/cpu", "CPSR", "no processor mode"},
        BadContents{"CpsrWithAReservedMode", false, {{"chip/cpu", "CPSR", [](uint64_t v) { return mode_bits(v, 0x1e); }}},
                    "chip/cpu", "CPSR", "(mode bits 0x1e)"},
        BadContents{"MclkNotWhatThePllGives", false, {{"chip/clock", "MCLK", to(1000000000000000ull)}},
                    "chip/clkpow", "rPLLCON", "MCLK of 1000000000000000 Hz where rPLLCON and rCLKSLOW give"},
        BadContents{"MclkOfZero", false, {{"chip/clock", "MCLK", to(0)}}, "chip/clock", "MCLK", "MCLK of 0 Hz"},
        BadContents{"CyclesBeforeTheirEpoch", false, {{"chip/clock", "epoch cycles", to(~0ull)}},
                    "chip/clock", "cycles", "before its epoch"},
        // Found by the fuzzer: a count at the top of its range stops there,
        // and board time with it (a run never reached its end).
        BadContents{"CyclesAtTheTopOfTheirRange", false,
                    {{"chip/clock", "epoch cycles", to(~0ull - 4294966497ull)}, {"chip/clock", "cycles", to(~0ull)}},
                    "chip/clock", "cycles", "that no run reaches"},
        BadContents{"UartBitOfZeroInTheShifter", false,
                    {{"chip/uart0", "frame bit time", to(0), true}}, "chip/uart0", "frame bit time", "bit of 0 ps"},
        BadContents{"UartFrameLongerThanItsBits", false,
                    {{"chip/uart0", "frame length", to(33), true}}, "chip/uart0", "frame length", "33 bits"},
        BadContents{"RegisterWiderThanItsWidth", false, {{"chip/uart0", "rUTXH0", to(0x1ff)}},
                    "chip/uart0", "rUTXH0", "511 in a 8-bit register"},
        BadContents{"TimerCountingWithoutAClock", false,
                    {{"chip/timers", "rTCFG1", to(0x8)}, {"chip/timers", "counting", to(1)}},
                    "chip/timers", "counting", "timer 0 counting with rTCFG1's MUX code 8"},
        BadContents{"TimerTickStartingInTheFuture", false, {{"chip/timers", "tick start", to(~0ull >> 1)}},
                    "chip/timers", "tick start", "after the board's"},
        BadContents{"WatchdogTickStartingInTheFuture", false, {{"chip/watchdog", "tick start", to(~0ull >> 1)}},
                    "chip/watchdog", "tick start", "after the board's"},
        BadContents{"TimerCountAboveSixteenBits", false, {{"chip/timers", "count", to(0x10000)}},
                    "chip/timers", "count", "65536"},
        BadContents{"EepromPageBaseOutside", false, {{"eeprom", "page base", to(130)}}, "eeprom", "page base",
                    "a page base of 130"},
        BadContents{"EepromPageBaseInsideAPage", false, {{"eeprom", "page base", to(3)}}, "eeprom", "page base",
                    "a page base of 3"},
        BadContents{"EepromAddressOutside", false, {{"eeprom", "address counter", to(200)}}, "eeprom",
                    "address counter", "an address of 200"},
        BadContents{"EepromAddressOutsideItsPageWrite", false,
                    {{"eeprom", "IIC state", to(2)}, {"eeprom", "page base", to(8)}, {"eeprom", "address counter", to(0)}},
                    "eeprom", "address counter", "outside the page being written"},
        BadContents{"EepromIicStateUnknown", false, {{"eeprom", "IIC state", to(4)}}, "eeprom", "IIC state",
                    "out of its range"},
        BadContents{"CacheStuckCellOutside", false, {{"chip/cache", "stuck cell", to(0x7ffffff0)}}, "chip/cache",
                    "stuck cell", "offset 2147483632"},
        BadContents{"CacheStuckCellOfTwoBits", false, {{"chip/cache", "stuck cell bit", to(0x18)}}, "chip/cache",
                    "stuck cell bit", "more or less than one bit"},
        BadContents{"CacheCouplingVictimOutside", false, {{"chip/cache", "coupling victim", to(0x20000000)}},
                    "chip/cache", "coupling victim", "outside the cache memory"},
        BadContents{"CacheCouplingBitBeyondTheWord", false, {{"chip/cache", "coupling aggressor bit", to(32)}},
                    "chip/cache", "coupling aggressor bit", "out of its range"},
        BadContents{"CacheNoiseAtZero", false, {{"chip/cache", "noise", to(0)}}, "chip/cache", "noise",
                    "noise generator at 0"},
        BadContents{"NandReadPastThePage", true,
                    {{"nand", "mode", to(1)}, {"nand", "address cycles", to(3)}, {"nand", "column", to(528)}}, "nand",
                    "column", "a read at column 528 of a 528-byte page"},
        BadContents{"NandColumnBeyondThePage", true, {{"nand", "column", to(529)}}, "nand", "column",
                    "out of its range"},
        BadContents{"ZdmaMoreUnitsDoneThanItMoves", false, {{"chip/zdma", "units done", to(5)}}, "chip/zdma",
                    "units done", "5 of 0 units done"},
        BadContents{"ZdmaUnitOfThreeBytes", false, {{"chip/zdma", "unit", to(3)}}, "chip/zdma", "unit",
                    "a unit of 3 bytes"},
        BadContents{"LcdLineLongerThanItsPagewidth", false, {{"chip/LCD controller", "fetched line length", to(40)}},
                    "chip/LCD controller", "fetched line length", "40 bytes a line"},
        BadContents{"InterruptPendingBeyondItsSources", false, {{"chip/intc", "pending", to(1u << 26)}},
                    "chip/intc", "pending", "out of its range"},
        BadContents{"AdcInputBeyondTenBits", false, {{"chip/adc", "inputs", to(0x400)}}, "chip/adc", "inputs",
                    "an input of 1024"},
        BadContents{"BuzzerDutyAboveOne", false, {{"buzzer", "tone duty", to(0x4000000000000000ull)}}, "buzzer",
                    "tone duty", "a duty of 2"},
        BadContents{"UsbHostDeviceAddressBeyondSevenBits", false, {{"usb host", "device address", to(200)}},
                    "usb host", "device address", "out of its range"}),
    [](const ::testing::TestParamInfo<BadContents>& i) { return std::string(i.param.name); });

// Bytes of the file in a refusal are shown escaped: a terminal escape in a
// section's name or the board variant reaches no terminal as it is.
TEST(SnapshotRefusals, PrintBytesFromTheFileEscaped) {
  Harness g;
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(g, fwtest::kTrialix));
  std::vector<vb::StateField> map;
  vb::Snapshot good = g.snapshot_mapped(map);
  std::vector<uint8_t> in_name = body_of(good.file);
  in_name[1] = 0x1b;   // the first section's name, "board"
  std::vector<uint8_t> in_variant = body_of(good.file);
  for (auto& f : map)
    if (f.section == "board" && f.name == "variant") in_variant[f.offset + 8] = 0x1b;   // after its length
  for (auto* body : {&in_name, &in_variant}) {
    vb::Snapshot bad;
    bad.file = reframe(good.file, *body);
    try {
      g.restore(bad);
      ADD_FAILURE() << "restored";
    } catch (const vb::StateError& e) {
      std::string w = e.what();
      EXPECT_NE(w.find("\\x1b"), std::string::npos) << w;
      for (unsigned char ch : w) EXPECT_GE(ch, 0x20) << "a control byte in: " << w;
    }
  }
}

// One board tries snapshot after snapshot on the scratch board it keeps:
// the verdict on each is the one a fresh scratch board gives, whatever the
// scratch board was left with by the one before (a refusal late in the
// body leaves it half restored, with the memories and the chip done).
TEST(SnapshotRefusals, EachTrialOnTheKeptScratchBoardIsAsOnAFreshOne) {
  BadContents c{"BuzzerDutyAboveOne", false, {}, "buzzer", "tone duty", ""};
  std::vector<vb::StateField> map;
  vb::Snapshot good = busy_snapshot(c, map);
  good.checked = false;
  std::vector<uint8_t> body = body_of(good.file);
  const vb::StateField* duty = nullptr;
  for (const vb::StateField& f : map)
    if (f.section == "buzzer" && f.name == "tone duty") duty = &f;
  ASSERT_NE(duty, nullptr);
  for (size_t i = 0; i < duty->size; i++) body[duty->offset + i] = i == duty->size - 1 ? 0x40 : 0;
  vb::Snapshot late_bad;
  late_bad.file = reframe(good.file, body);
  vb::Snapshot truncated;
  truncated.file = reframe(good.file, std::vector<uint8_t>(body.begin(), body.begin() + body.size() / 2));
  Harness h;
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(h, fwtest::kTrialix));
  const struct { const vb::Snapshot* s; const char* refused; } order[] = {
      {&late_bad, "section buzzer"}, {&good, nullptr}, {&truncated, "follow"}, {&late_bad, "section buzzer"},
      {&good, nullptr},              {&good, nullptr}, {&late_bad, "section buzzer"}, {&good, nullptr},
  };
  int n = 0;
  for (auto& o : order) {
    SCOPED_TRACE(n++);
    h.run_ms(3);
    vb::Snapshot before = h.snapshot();
    try {
      h.restore(*o.s);
      EXPECT_EQ(o.refused, nullptr) << "accepted";
      EXPECT_EQ(h.snapshot().file, o.s->file) << "the board is not the snapshot's";
    } catch (const vb::StateError& e) {
      ASSERT_NE(o.refused, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(o.refused), std::string::npos) << e.what();
      EXPECT_EQ(h.snapshot().file, before.file) << "the board changed";
    }
  }
}

TEST(SnapshotRefusals, ABenchOfSeveralBoards) {
  Harness a;
  // Never used by name, but its construction on a's bench makes the second board that the message
  // counts.
  Harness b(a, {});
  try {
    a.snapshot();
    ADD_FAILURE() << "a two-board bench was saved";
  } catch (const vb::StateError& e) {
    EXPECT_NE(std::string(e.what()).find("this bench has 2"), std::string::npos) << e.what();
  }
}

// The directory does not exist, so saving cannot create the file and loading cannot open it; both
// errors must name the path.
TEST(SnapshotRefusals, AnUnwritableFile) {
  Harness a;
  try {
    a.save_snapshot("/nonexistent-dir/x.vbs");
    ADD_FAILURE() << "no error";
  } catch (const vb::StateError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/x.vbs"), std::string::npos) << e.what();
  }
  try {
    a.load_snapshot("/nonexistent-dir/x.vbs");
    ADD_FAILURE() << "no error";
  } catch (const vb::StateError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/x.vbs"), std::string::npos) << e.what();
  }
}

}  // namespace
