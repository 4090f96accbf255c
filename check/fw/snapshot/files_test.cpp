// Snapshot files: the registers of every processor mode kept whole, and
// bad files (truncated, foreign, another version, another board or image,
// inconsistent sections) each refused with a message that says what is
// wrong, the board left exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "check/fw/image_fixture.h"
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
