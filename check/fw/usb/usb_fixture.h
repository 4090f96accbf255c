// The UsbLed image on the virtual board, with the virtual USB host on the
// other end of the cable: synchronous control and bulk transfers, the
// controller's access trace, and a way to stop the firmware's service loop
// at a clean point (between two controller commands) to call its
// functions directly.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/harness/harness.h"
#include "sim/harness/regs.h"
#include "sim/host/usb_led.h"
#include "usb/ledpacket.h"

namespace usbtest {

using Bytes = std::vector<uint8_t>;
using vb::UsbRecord;
using vb::UsbResult;
using vb::UsbSetup;
using vb::UsbStatus;

constexpr uint32_t kScratch = 0x0c400000;   // free SDRAM for call buffers

// The descriptors as they must go on the wire.
inline const Bytes kDeviceDesc = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x10, 0x71,
                                  0x04, 0x22, 0x02, 0x13, 0x01, 0x00, 0x00, 0x00, 0x01};
inline const Bytes kConfigDesc = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04,
                                  0x00, 0x00, 0x02, 0x08, 0x04, 0x50, 0x00, 0x07, 0x05, 0x82, 0x02,
                                  0x40, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00};

inline UsbSetup req(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  UsbSetup s;
  s.bmRequestType = type;
  s.bRequest = request;
  s.wValue = value;
  s.wIndex = index;
  s.wLength = length;
  return s;
}

class UsbBoard : public ::testing::Test {
 protected:
  vb::Harness h;

  vb::Board& board() { return h.board(); }
  vb::UsbHost& host() { return h.usb_host(); }
  vb::Pdiusbd12& d12() { return h.board().usb; }

  void SetUp() override {
    // The service loop writes the command byte of every poll: keep the
    // write log for the tests that look at it.
    board().bus.set_write_logging(false);
  }

  // Power-up with the host attached; enumeration runs on its own.
  void boot_and_enumerate() {
    h.start(vb::fw_image("usb/UsbLed.elf"));
    ASSERT_TRUE(h.run_until("controller ready", 200));
    ASSERT_TRUE(run_until([&] { return host().state() == vb::UsbHost::State::Configured; }, 500))
        << "host state: " << vb::UsbHost::state_name(host().state());
    h.take_console();
  }

  bool run_until(const std::function<bool()>& pred, double max_ms) {
    board().run_until(board().now() + (vb::Ps)(max_ms * vb::kPsPerMs), pred);
    return pred();
  }

  // Transfers, run to their end (or max_ms of board time).
  UsbResult control(const UsbSetup& s, Bytes out = {}, double max_ms = 2000) {
    auto res = std::make_shared<std::pair<bool, UsbResult>>();
    host().control(s, std::move(out), [res](const UsbResult& r) { *res = {true, r}; });
    EXPECT_TRUE(run_until([&] { return res->first; }, max_ms)) << "control transfer did not end";
    return res->second;
  }
  UsbResult bulk_out(const Bytes& data, double max_ms = 2000) {
    auto res = std::make_shared<std::pair<bool, UsbResult>>();
    host().bulk_out(2, data, [res](const UsbResult& r) { *res = {true, r}; });
    EXPECT_TRUE(run_until([&] { return res->first; }, max_ms)) << "bulk transfer did not end";
    return res->second;
  }
  // Packet sizes the host received on control IN from record entry `from` on.
  std::vector<size_t> in_packet_sizes(size_t from) {
    std::vector<size_t> v;
    for (size_t i = from; i < host().record().size(); i++) {
      const UsbRecord& r = host().record()[i];
      if (r.kind == UsbRecord::In && r.ep == 0 && r.hs == vb::UsbHandshake::Ack) v.push_back(r.data.size());
    }
    return v;
  }

  // Stop the service loop where it is about to read the interrupt register
  // again (no controller command half done); calls can then be made.
  void pause_service_loop() {
    board().set_trap(h.symbol("D12RdInt"));
    vb::RunResult r = board().run_for(20 * vb::kPsPerMs);
    board().set_trap(0xffffffff);
    ASSERT_EQ(r, vb::RunResult::Trap) << "service loop not reached";
  }

  // The controller's accesses during fn(), as "C>F4 D<00 ..." (C/D: A0,
  // > write, < read).
  template <typename F>
  std::string trace(F fn) {
    d12().clear_trace();
    d12().set_trace(true);
    fn();
    d12().set_trace(false);
    return vb::Pdiusbd12::describe(d12().trace());
  }

  uint8_t fw8(const std::string& sym) { return h.read8(h.symbol(sym)); }

  // Single transactions on control endpoint 0 at the host's address, for
  // sequences the host's transfer engine does not make (a stage cut short,
  // a token out of turn), each followed by us microseconds of board time.
  // An IN packet that came is acknowledged after its bus time.
  struct Raw {
    vb::UsbHandshake hs;
    Bytes data;
    int toggle = -1;
  };
  Raw raw_setup(const UsbSetup& s, double us = 100) {
    auto b = s.bytes();
    Raw r{d12().setup(host().address(), 0, b.data()), {}};
    h.run_ms(us / 1000);
    return r;
  }
  Raw raw_in(double us = 100) {
    Raw r;
    r.hs = d12().in(host().address(), 0, 16, r.toggle, r.data);
    h.run_ms(0.02);   // the packet and our handshake on the wire
    if (r.hs == vb::UsbHandshake::Ack) d12().in_acked(host().address(), 0);
    h.run_ms(us / 1000);
    return r;
  }
  Raw raw_out(int toggle, const Bytes& data, double us = 100) {
    Raw r{d12().out(host().address(), 0, toggle, data.data(), data.size()), {}};
    h.run_ms(us / 1000);
    return r;
  }
};

}  // namespace usbtest
