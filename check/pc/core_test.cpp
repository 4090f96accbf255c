// Lumivo's core on a scripted device layer: the LED word and its toggles,
// the packet on the wire, the order of every open, write and close, and
// each way a press can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pc/core/lumivo.h"

using namespace lumivo;

namespace {

// Once the C escapes are resolved this is 31 characters, beginning with two backslashes, a
// question mark and a backslash. The pipe paths used below are this string plus \PIPE01 or
// \PIPE00.
constexpr const char* kDev = "\\\\?\\usb#vid_0471&pid_0222#board";

// One interface of the scripted class: an enumeration error, or a device
// path (whose detail request may fail).
struct Iface {
  uint32_t enum_error = 0;
  std::string path;
  bool detail_fails = false;
};

// Plays the Windows device calls from the fields a test fills in and records what the core asked
// for. A failing call sets last_ before it returns, so the core can read the reason through
// GetLastError. Tests reset it by assigning a fresh Scripted to the same object, which keeps the
// address given to Use valid.
class Scripted : public DeviceAccess {
 public:
  bool no_set = false;             // the class's device-information set cannot be had
  std::vector<Iface> ifaces;       // by member index; past the end: no more items
  std::map<std::string, int> opens_left;   // path -> opens that succeed (absent: none)
  bool write_fails = false;
  // The number the core must store in the first four bytes of the detail buffer. It is separate
  // from kDetailPathOffset, which says where the path text begins.
  uint32_t detail_header = 8;

  std::vector<std::string> io;     // opens, writes and closes, in order
  std::vector<uint32_t> enum_indices;
  std::vector<uint32_t> enum_cbsize, detail_cbsize;
  std::vector<std::vector<uint8_t>> writes;
  std::map<Handle, std::string> open;   // handles not yet closed
  // sets_open goes up and down and must end at 0; sets_made only grows, so it counts the searches
  // and gives each set its own value.
  int sets_open = 0, sets_made = 0;
  size_t longest_path = 0;

  // Replaces any earlier count. After board_present, openable(kDev, 2) lets the two presence
  // checks through and fails the third open of the device.
  void openable(const std::string& path, int times = 1000) { opens_left[path] = times; }

  DevInfoSet GetClassDevs(const Guid& cls, uint32_t flags) override {
    EXPECT_TRUE(cls == InterfaceClassGuid);
    // 0x12 is DIGCF_PRESENT (0x02) with DIGCF_DEVICEINTERFACE (0x10): only interfaces of devices
    // now plugged in.
    EXPECT_EQ(flags, 0x12u);
    if (no_set) {
      last_ = kErrorGenFailure;
      return kInvalid;
    }
    sets_open++;
    return (DevInfoSet)(0x5e7000 + ++sets_made);
  }
  bool EnumDeviceInterfaces(DevInfoSet, const Guid& cls, uint32_t index, InterfaceData& d) override {
    EXPECT_TRUE(cls == InterfaceClassGuid);
    // Logged before the range check, so the index that ends a search is recorded too: two
    // interfaces give 0, 1, 2.
    enum_indices.push_back(index);
    enum_cbsize.push_back(d.cbSize);
    if (index >= ifaces.size()) {
      last_ = kErrorNoMoreItems;
      return false;
    }
    if (ifaces[index].enum_error) {
      last_ = ifaces[index].enum_error;
      return false;
    }
    d.InterfaceClassGuid = cls;
    // Carries the member index to GetDeviceInterfaceDetail, which has no index argument of its
    // own.
    d.Reserved = index;
    return true;
  }
  bool GetDeviceInterfaceDetail(DevInfoSet, const InterfaceData& d, void* detail, uint32_t size,
                                uint32_t* required) override {
    const Iface& f = ifaces.at(d.Reserved);
    // The path needs its terminating NUL as well: kDev takes kDetailPathOffset + 32 bytes. The
    // size is reported even when the call then fails, so a first call without a buffer can ask for
    // it.
    uint32_t need = (uint32_t)(kDetailPathOffset + f.path.size() + 1);
    if (required) *required = need;
    if (!detail || size < need) {
      last_ = kErrorInsufficientBuffer;
      return false;
    }
    uint32_t cb;
    memcpy(&cb, detail, 4);
    // Reached only with a large enough buffer, so size queries leave no entry here.
    detail_cbsize.push_back(cb);
    // Comes after the size check: the size query still gets its answer, and the failure shows only
    // when the path itself is fetched.
    if (f.detail_fails) {
      last_ = kErrorGenFailure;
      return false;
    }
    memcpy((char*)detail + kDetailPathOffset, f.path.c_str(), f.path.size() + 1);
    return true;
  }
  bool DestroyDeviceInfoList(DevInfoSet) override {
    sets_open--;
    return true;
  }
  uint32_t DetailHeaderSize() const override { return detail_header; }

  Handle CreateFile(const char* path, uint32_t access, uint32_t share, uint32_t disp,
                    uint32_t flags) override {
    // Read and write access, shared for both, OPEN_EXISTING, and no flags, so the handle is not an
    // overlapped one.
    EXPECT_EQ(access, 0xc0000000u);
    EXPECT_EQ(share, 3u);
    EXPECT_EQ(disp, 3u);
    EXPECT_EQ(flags, 0u);
    // Measured before the lookup, so a path that fails to open counts as well.
    longest_path = std::max(longest_path, strlen(path));
    auto it = opens_left.find(path);
    if (it == opens_left.end() || it->second <= 0) {
      io.push_back(std::string("open ") + path + " failed");
      last_ = kErrorFileNotFound;
      return kInvalid;
    }
    it->second--;
    // Numbers start at 1 and are not reused after a close, so "h2" in io names one particular
    // open. A failed open uses up no number.
    Handle h = ++handles_;
    open[h] = path;
    io.push_back(std::string("open ") + path + " = h" + std::to_string(h));
    return h;
  }
  bool WriteFile(Handle h, const void* data, uint32_t n, uint32_t* written) override {
    EXPECT_TRUE(open.count(h)) << "write to a handle that is not open";
    io.push_back("write h" + std::to_string(h));
    // Copied now, because the caller's buffer need not outlive the call. A write scripted to fail
    // is recorded too.
    writes.emplace_back((const uint8_t*)data, (const uint8_t*)data + n);
    if (write_fails) {
      last_ = kErrorGenFailure;
      return false;
    }
    *written = n;
    return true;
  }
  bool CloseHandle(Handle h) override {
    // A closed handle leaves the map, so closing it twice or writing to it afterwards fails the
    // test.
    EXPECT_TRUE(open.count(h)) << "close of a handle that is not open";
    open.erase(h);
    io.push_back("close h" + std::to_string(h));
    return true;
  }
  uint32_t GetLastError() override { return last_; }

 private:
  // Successful calls leave this as it was, so it means something only right after a failure.
  uint32_t last_ = 0;
  Handle handles_ = 0;
};

std::vector<std::string> g_messages;
void Record(const char* text) { g_messages.push_back(text); }

class Core : public ::testing::Test {
 protected:
  Scripted dev;
  void SetUp() override {
    // Bits 1 to 3, one for each LED, start at 0. LED 1 toggles 0x2 (0xfff3), LED 2 toggles 0x4
    // (0xfff5) and LED 3 toggles 0x8 (0xfff9).
    g_ledState = 0x0000fff1;
    g_devicePath[0] = '\0';
    g_messages.clear();
    Use(&dev, Record);
  }
  // Checks for leaks after each test, but sees only the Scripted in place at the end; a test that
  // replaces dev in a loop has to check earlier ones itself.
  void TearDown() override {
    EXPECT_TRUE(dev.open.empty()) << dev.open.size() << " handles left open";
    EXPECT_EQ(dev.sets_open, 0) << "device-information sets not destroyed";
    Use(nullptr, nullptr);
  }
  // A board on which a press succeeds: one interface, with the device and both pipes openable.
  // Tests call this first and then break or replace single parts.
  void board_present(const std::string& path = kDev) {
    dev.ifaces = {{0, path}};
    dev.openable(path);
    dev.openable(path + "\\PIPE01");
    dev.openable(path + "\\PIPE00");
  }
  // The LED words of the packets written so far.
  std::vector<uint16_t> words() const {
    // Low byte first: 0xf5, 0xff gives 0xfff5. A packet shorter than six bytes makes at() throw.
    std::vector<uint16_t> w;
    for (auto& p : dev.writes) w.push_back((uint16_t)(p.at(4) | p.at(5) << 8));
    return w;
  }
};

void press(int led) {
  if (led == 1) OnLed1();
  else if (led == 2) OnLed2();
  else OnLed3();
}

TEST_F(Core, PressesToggleOneBitAndSendTheWholeWord) {
  const struct {
    std::vector<int> presses;
    std::vector<uint16_t> sent;
  } cases[] = {
      {{1, 1}, {0xfff3, 0xfff1}},
      {{2, 2}, {0xfff5, 0xfff1}},
      {{1, 3}, {0xfff3, 0xfffb}},
      {{3, 2, 1}, {0xfff9, 0xfffd, 0xffff}},
  };
  for (auto& c : cases) {
    // Run again by hand for each case, since the LED word and the messages are globals that would
    // carry over from the case before.
    SetUp();
    dev = Scripted();
    board_present();
    for (int l : c.presses) press(l);
    EXPECT_EQ(words(), c.sent);
    EXPECT_EQ(g_ledState, c.sent.back());
    EXPECT_TRUE(g_messages.empty());
  }
}

TEST_F(Core, ThePacketIsTheMarkerThenTheLowHalfOfTheWordLittleEndian) {
  board_present();
  OnLed2();
  // Only the low 16 bits go out: 0x5678 as 78 56, with 0x1234 dropped.
  SendLedCommand(0x12345678);
  ASSERT_EQ(dev.writes.size(), 2u);
  EXPECT_EQ(dev.writes[0], (std::vector<uint8_t>{'L', 'E', 'D', 'C', 0xf5, 0xff}));
  EXPECT_EQ(dev.writes[1], (std::vector<uint8_t>{'L', 'E', 'D', 'C', 0x78, 0x56}));
}

TEST_F(Core, APressOpensBothPipesAndTheDeviceWritesPipe01AndClosesInOrder) {
  board_present();
  OnLed1();
  std::string d = kDev;
  EXPECT_EQ(dev.io, (std::vector<std::string>{
                        "open " + d + " = h1", "close h1",        // PIPE01: is the device there?
                        "open " + d + "\\PIPE01 = h2",
                        "open " + d + " = h3", "close h3",        // PIPE00: is the device there?
                        "open " + d + "\\PIPE00 = h4",
                        "open " + d + " = h5",                    // the device itself
                        "write h2",
                        "close h2", "close h4", "close h5"}));
  EXPECT_STREQ(g_devicePath, kDev);   // OpenDevice left the plain path
  // Each search enumerates the class once: three per press.
  EXPECT_EQ(dev.sets_made, 3);
  // The caller has to fill in cbSize before each enumeration call, as the Windows function
  // demands.
  for (uint32_t cb : dev.enum_cbsize) EXPECT_EQ(cb, sizeof(InterfaceData));
  for (uint32_t cb : dev.detail_cbsize) EXPECT_EQ(cb, 8u);
}

TEST_F(Core, EveryFailureShowsItsMessageOnceAndClosesWhatWasOpen) {
  std::string d = kDev;
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing; they use kDev instead of the
    // local d.
    void (*script)(Scripted&);
    std::vector<std::string> io;
    const char* message;
  } cases[] = {
      {"no board", [](Scripted& s) { s.ifaces.clear(); }, {}, "Open Device error!"},
      {"no device-information set", [](Scripted& s) { s.no_set = true; }, {}, "Open Device error!"},
      {"PIPE01 does not open", [](Scripted& s) { s.opens_left.erase(std::string(kDev) + "\\PIPE01"); },
       {"open " + d + " = h1", "close h1", "open " + d + "\\PIPE01 failed"},
       "Open Device error!"},
      {"PIPE00 does not open", [](Scripted& s) { s.opens_left.erase(std::string(kDev) + "\\PIPE00"); },
       {"open " + d + " = h1", "close h1", "open " + d + "\\PIPE01 = h2", "open " + d + " = h3",
        "close h3", "open " + d + "\\PIPE00 failed", "close h2"},
       "Open Device error!"},
      {"the device itself does not open the third time", [](Scripted& s) { s.openable(kDev, 2); },
       {"open " + d + " = h1", "close h1", "open " + d + "\\PIPE01 = h2", "open " + d + " = h3",
        "close h3", "open " + d + "\\PIPE00 = h4", "open " + d + " failed", "close h2", "close h4"},
       "Open Device error!"},
      {"the write fails", [](Scripted& s) { s.write_fails = true; },
       {"open " + d + " = h1", "close h1", "open " + d + "\\PIPE01 = h2", "open " + d + " = h3",
        "close h3", "open " + d + "\\PIPE00 = h4", "open " + d + " = h5", "write h2", "close h2",
        "close h4", "close h5"},
       "Write usb error!"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    dev = Scripted();
    board_present();
    // Runs after board_present, so each case differs from a working board in one point only.
    c.script(dev);
    OnLed2();
    EXPECT_EQ(dev.io, c.io);
    EXPECT_EQ(g_messages, std::vector<std::string>{c.message});
    EXPECT_EQ(g_ledState, 0xfff5u) << "the toggle stays whatever the send did";
    // Checked per case because the next one replaces dev before TearDown can look at it.
    EXPECT_TRUE(dev.open.empty());
    EXPECT_EQ(dev.sets_open, 0);
  }
}

TEST_F(Core, AfterAFailedPressTheNextOneSendsTheAccumulatedWord) {
  OnLed1();   // no board yet
  OnLed3();
  EXPECT_EQ(g_messages, (std::vector<std::string>{"Open Device error!", "Open Device error!"}));
  board_present();
  OnLed2();   // 0xfff1 with all three bits toggled
  EXPECT_EQ(words(), std::vector<uint16_t>{0xffff});
}

TEST_F(Core, AnEnumerationErrorOtherThanNoMoreItemsSkipsOneIndex) {
  board_present("B");
  // Replaces the single interface from board_present, whose openable paths for B stay in force.
  dev.ifaces = {{kErrorGenFailure, ""}, {kErrorAccessDenied, ""}, {0, "B"}};
  OnLed1();
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(words(), std::vector<uint16_t>{0xfff3});
  // Each of the three searches reads indices 0, 1 and 2 and stops at the device.
  EXPECT_EQ(dev.enum_indices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
}

TEST_F(Core, AnInterfaceThatDoesNotOpenIsSkippedForTheNext) {
  board_present("B");
  dev.ifaces = {{0, "A"}, {0, "D", true}, {0, "B"}};   // A does not open, D has no detail
  OnLed1();
  EXPECT_TRUE(g_messages.empty());
  ASSERT_EQ(dev.writes.size(), 1u);
  // D leaves no trace in io, because its detail request fails before there is a path to open.
  // Entry 2, not checked here, is the close of h1.
  EXPECT_EQ(dev.io.at(0), "open A failed");
  EXPECT_EQ(dev.io.at(1), "open B = h1");
  EXPECT_EQ(dev.io.at(3), "open B\\PIPE01 = h2");
  // With nothing that opens, the search ends at the end of the class.
  SetUp();
  dev = Scripted();
  dev.ifaces = {{0, "A"}, {0, "D", true}};
  OnLed1();
  EXPECT_EQ(g_messages, std::vector<std::string>{"Open Device error!"});
  // One search only: it passes A and D, meets the end of the class at index 2, and the press gives
  // up before looking for the second pipe.
  EXPECT_EQ(dev.enum_indices, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(Core, ADevicePathThatDoesNotFitWithItsPipeSuffixIsRefused) {
  // 259 characters is the most the 260-character buffer holds; the pipe
  // suffix adds 7.
  const struct {
    // 252 + 7 = 259 characters, which with the NUL fills the 260 bytes exactly; 253 is one too
    // many.
    size_t len;
    bool sent;
  } cases[] = {{252, true}, {253, false}, {259, false}, {260, false}, {400, false}};
  for (auto& c : cases) {
    SCOPED_TRACE("device path of " + std::to_string(c.len) + " characters");
    SetUp();
    dev = Scripted();
    // The prefix is four characters, so the path comes out at exactly c.len.
    std::string p = "\\\\?\\" + std::string(c.len - 4, 'x');
    board_present(p);
    OnLed1();
    EXPECT_EQ(dev.writes.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(g_messages, c.sent ? std::vector<std::string>{} : std::vector<std::string>{"Open Device error!"});
    // strnlen stops at kMaxPath, so a missing terminator shows as a failed comparison and not as a
    // read past the buffer.
    EXPECT_LT(strnlen(g_devicePath, kMaxPath), (size_t)kMaxPath);
    EXPECT_LT(dev.longest_path, (size_t)kMaxPath) << "a path longer than the buffer was opened";
  }
}

}  // namespace
