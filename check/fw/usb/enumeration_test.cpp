// UsbLed from power-up: controller bring-up, enumeration by the virtual
// host, LED packets changing the LEDs; also from vboard's command line.
#include <sys/wait.h>

#include <cstdio>

#include "usb_fixture.h"

namespace usbtest {
namespace {

TEST_F(UsbBoard, BringsUpTheControllerThenConnects) {
  d12().set_trace(true);
  h.start(vb::fw_image("usb/UsbLed.elf"));
  ASSERT_TRUE(h.run_until("controller ready, connected to the USB\r\n", 200));
  h.run_ms(1);
  d12().set_trace(false);
  std::string t = vb::Pdiusbd12::describe(d12().trace());
  // Chip ID, DMA register set and read back, Set Mode with SoftConnect off,
  // a pause, Set Mode with SoftConnect on; only then the service loop.
  const std::string init = "C>FD D<12 D<10 C>FB D>40 C>FB C<40 C>F3 D>0E D>01 C>F3 D>1E D>01";
  EXPECT_EQ(t.substr(0, init.size()), init);
  // Then the service loop's first Read Interrupt Register (the suspend
  // flag may be up: the host takes 100 ms to debounce the attach).
  EXPECT_EQ(t.substr(init.size(), 8), " C>F4 D<");
  // The pause off the bus is sysUtilsDelay(20000): 20001 passes of 4 cycles
  // at 40 MHz, 2 ms.
  const auto& tr = d12().trace();
  ASSERT_GE(tr.size(), 13u);
  double off_ms = (double)(tr[10].time - tr[9].time) / vb::kPsPerMs;
  EXPECT_NEAR(off_ms, 2.0, 0.05);
  EXPECT_NE(h.console().find("UsbLed: USB LED device on the PDIUSBD12\r\n"), std::string::npos);
  EXPECT_TRUE(d12().attached());
  EXPECT_EQ(d12().dma(), 0x40);
}

TEST_F(UsbBoard, HostEnumeratesTheBoardFromPowerUp) {
  boot_and_enumerate();
  EXPECT_EQ(host().device_descriptor(), kDeviceDesc);
  EXPECT_EQ(host().config_descriptor(), kConfigDesc);
  EXPECT_EQ(host().ep0_max_packet(), 16);
  EXPECT_EQ(host().address(), 1);
  EXPECT_EQ(d12().address(), 1);
  EXPECT_TRUE(d12().endpoints_enabled());
  EXPECT_FALSE(d12().stalled(4));
  EXPECT_FALSE(d12().stalled(5));
  EXPECT_EQ(fw8("usb_config"), 1);
  // Done well within the standard's times: 100 ms debounce + two resets.
  EXPECT_LT(h.now_ms(), 200);
  EXPECT_TRUE(h.unhandled().empty());
  // The block the firmware sends is ThisDevDesc, byte for byte.
  Bytes all = kDeviceDesc;
  all.insert(all.end(), kConfigDesc.begin(), kConfigDesc.end());
  ASSERT_EQ(h.symbol_size("ThisDevDesc"), 50u);
  EXPECT_EQ(h.read_block(h.symbol("ThisDevDesc"), 50), all);
}

TEST_F(UsbBoard, LedPacketSetsPortCAndPrintsTheBytes) {
  boot_and_enumerate();
  board().bus.set_write_logging(true);
  h.clear_writes();
  vb::UsbLedSender sender(host());
  std::vector<std::pair<uint16_t, bool>> sent;
  sender.on_sent = [&](uint16_t w, const UsbResult& r) { sent.push_back({w, r.ok()}); };
  sender.send(0x000e);
  ASSERT_TRUE(run_until([&] { return h.console().find("0x00 \r\n") != std::string::npos; }, 50));
  EXPECT_EQ(h.take_console(), "Data Received:0x4c 0x45 0x44 0x43 0x0e 0x00 \r\n");
  EXPECT_EQ(h.leds(), 7u);   // LED1-LED3 lit
  auto w = h.writes_to(rPDATC);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].size, 4);
  EXPECT_EQ(w[0].value, 0x0000000eu);
  EXPECT_EQ(sent, (std::vector<std::pair<uint16_t, bool>>{{0x000e, true}}));
}

TEST_F(UsbBoard, PacketsSentBackToBackAllArriveInOrder) {
  // Three packets in a row fill both buffers of endpoint 2 OUT before the
  // firmware has read the first.
  boot_and_enumerate();
  vb::UsbLedSender sender(host());
  for (uint16_t w : {0x0002, 0x0004, 0x0008}) sender.send(w);
  ASSERT_TRUE(run_until([&] { return sender.pending() == 0; }, 100));
  h.run_ms(20);
  EXPECT_EQ(h.take_console(),
            "Data Received:0x4c 0x45 0x44 0x43 0x02 0x00 \r\n"
            "Data Received:0x4c 0x45 0x44 0x43 0x04 0x00 \r\n"
            "Data Received:0x4c 0x45 0x44 0x43 0x08 0x00 \r\n");
  std::vector<unsigned> lit;
  for (auto& e : h.led_log()) lit.push_back(e.leds);
  // One store to rPDATC per packet: each moves the light to the next LED.
  EXPECT_EQ(lit, (std::vector<unsigned>{1, 2, 4}));
}

TEST_F(UsbBoard, WordsQueuedBeforeConfigurationGoOutOnceConfigured) {
  vb::UsbLedSender sender(host());
  sender.send(0xfff3);   // Lumivo's first LED1 press
  h.start(vb::fw_image("usb/UsbLed.elf"));
  ASSERT_TRUE(h.run_until("Data Received:0x4c 0x45 0x44 0x43 0xf3 0xff \r\n", 500));
  EXPECT_EQ(h.leds(), 1u);
  EXPECT_EQ(host().state(), vb::UsbHost::State::Configured);
}

TEST_F(UsbBoard, BusResetAndReEnumerationKeepTheBoardServing) {
  boot_and_enumerate();
  vb::UsbLedSender sender(host());
  sender.send(0x0002);
  ASSERT_TRUE(h.run_until("0x02 0x00 \r\n", 50));
  host().reset_port();
  ASSERT_TRUE(run_until([&] { return host().state() == vb::UsbHost::State::Configured; }, 300));
  sender.send(0x0008);
  ASSERT_TRUE(h.run_until("0x08 0x00 \r\n", 50));
  EXPECT_EQ(h.leds(), 4u);
}

TEST_F(UsbBoard, BoardResetDisconnectsAndTheHostEnumeratesAgain) {
  boot_and_enumerate();
  std::vector<vb::UsbHost::Event> ev;
  host().on_event([&](vb::UsbHost::Event e) { ev.push_back(e); });
  board().reset();   // the controller's reset pin is on the board's reset line
  EXPECT_EQ(host().state(), vb::UsbHost::State::Detached);
  ASSERT_TRUE(run_until([&] { return host().state() == vb::UsbHost::State::Configured; }, 500));
  EXPECT_EQ(ev.front(), vb::UsbHost::Event::Detached);
  EXPECT_EQ(ev.back(), vb::UsbHost::Event::Configured);
  vb::UsbLedSender sender(host());
  sender.send(0x0004);
  ASSERT_TRUE(h.run_until("0x04 0x00 \r\n", 50));
  EXPECT_EQ(h.leds(), 2u);
}

TEST_F(UsbBoard, MissingControllerIsReportedAndTheImageStops) {
  d12().set_fitted(false);
  h.start(vb::fw_image("usb/UsbLed.elf"));
  ASSERT_TRUE(h.run_until("stopped.\r\n", 200));
  EXPECT_EQ(h.console(),
            "\r\nUsbLed: USB LED device on the PDIUSBD12\r\n"
            "UsbLed: no answer from the PDIUSBD12 (chip ID or DMA register); stopped.\r\n");
  // Nothing answered at the command address: the chip-ID read was all the
  // firmware tried (no Set Mode, no service loop).
  ASSERT_FALSE(h.unhandled().empty());
  EXPECT_EQ(h.unhandled()[0].addr, 0x02000001u);
  size_t n = h.unhandled().size();
  h.run_ms(50);
  EXPECT_EQ(h.unhandled().size(), n);
  EXPECT_EQ(host().state(), vb::UsbHost::State::Detached);
}

// vboard's own command line: connect, address and configuration messages,
// and --usb-led packets in order.
std::string run_vboard(const std::string& args, int* rc) {
  std::string cmd = std::string(VBOARD) + " " + args + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = p ? pclose(p) : -1;
  *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(UsbVboard, UsbLedOptionSendsPacketsOnceConfigured) {
  // On the likely chip and on the strictest reading of it.
  for (const char* chip : {"", " --usb-chip strict"}) {
    SCOPED_TRACE(chip);
    int rc;
    std::string out = run_vboard(vb::fw_image("usb/UsbLed.elf") + chip +
                                     " --run-for 0.4 --usb-led 0x2 --usb-led 12",
                                 &rc);
    EXPECT_EQ(rc, 0) << out;
    const char* in_order[] = {
        "USB: device connected",
        "USB: device addressed (address 1)",
        "USB: device configured (configuration 1)",
        "USB: LED packet 0x0002 sent",
        "USB: LED packet 0x000c sent",
    };
    size_t at = 0;
    for (const char* s : in_order) {
      size_t f = out.find(s, at);
      EXPECT_NE(f, std::string::npos) << s << "\n" << out;
      if (f != std::string::npos) at = f;
    }
    // (vboard's own messages on stderr may fall inside a console line)
    size_t first = out.find("Data Received:0x4c 0x45 0x44 0x43 0x02 0x00 ");
    size_t second = out.find("Data Received:0x4c 0x45 0x44 0x43 0x0c 0x00 ");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_NE(out.find("LED1:off LED2:on LED3:on"), std::string::npos) << out;
    EXPECT_EQ(out.find("not sent"), std::string::npos) << out;
  }
}

TEST(UsbVboard, UsbLedWordsThatNeverGoOutAreReported) {
  struct Case { std::string args; const char* says; } cases[] = {
      // No USB device in the image: nothing ever connects.
      {vb::fw_image("check/progs/hello.elf") + " --run-for 0.05 --usb-led 5 --usb-led 6",
       "vboard: USB: 2 LED packets not sent: the board's USB device was never configured"},
      // The USB image, stopped before the host has enumerated it.
      {vb::fw_image("usb/UsbLed.elf") + " --run-for 0.05 --usb-led 0x8",
       "vboard: USB: 1 LED packet not sent: the board's USB device was never configured"},
  };
  for (const Case& c : cases) {
    int rc;
    std::string out = run_vboard(c.args, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
  }
}

TEST(UsbVboard, UsbLedRejectsAWordOutsideSixteenBits) {
  int rc;
  std::string out = run_vboard(vb::fw_image("usb/UsbLed.elf") + " --usb-led 0x10000", &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(out.find("--usb-led takes an LED word"), std::string::npos) << out;
}

}  // namespace
}  // namespace usbtest
