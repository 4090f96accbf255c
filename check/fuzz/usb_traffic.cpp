// USB traffic to the USB image (UsbLed, configured by the virtual host):
// the input is a sequence of operations, each from its first byte:
//  0: a control transfer: 8 SETUP bytes from the input (SET_ADDRESS
//     excepted: the address is the host's), an OUT data stage of wLength
//     (at most 255) bytes from the input for a host-to-device request;
//  1: a bulk OUT transfer on endpoint 2: a length byte, the data;
//  2: a bulk IN transfer on endpoint 1 or 2, up to 64 bytes;
//  3: a bus reset (the host enumerates the device again).
// Every transfer ends within its allowed time, the board never stops, its
// code and constants never change, and afterwards the device answers
// GET_DESCRIPTOR(device) with its descriptor.
#include <functional>

#include "check/fuzz/fuzz.h"

namespace {
struct Device {
  fuzz::Booted b{"usb/UsbLed.elf", 0};
  Device() {
    vb::UsbHost& u = b.h.usb_host();
    // A host that gives a NAKing bulk transfer 50 ms (not 5 s): the same
    // paths, sooner.
    u.timing().bulk_limit = 50 * vb::kPsPerMs;
    b.h.board().run_until(b.h.board().now() + 2 * vb::kPsPerSec,
                          [&] { return u.state() == vb::UsbHost::State::Configured && !u.busy(); });
    FUZZ_CHECK(u.state() == vb::UsbHost::State::Configured, "the host did not configure the device");
    b.h.run_ms(5);
    b.snap = b.h.snapshot();
  }
};
Device& device() {
  static Device d;
  return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Device& d = device();
  fuzz::Input input(d.b);
  vb::UsbHost& u = d.b.h.usb_host();
  // The host's record of the bus is no state (a restore keeps it): kept
  // per input only, so that it does not grow across the campaign.
  u.clear_record();
  vb::Board& board = d.b.h.board();
  size_t at = 0;
  // One transfer, run until it ends (at most 3 s of board time).
  auto run = [&](const char* what, const std::function<void(vb::UsbHost::Done)>& start) {
    bool done = false;
    start([&done](const vb::UsbResult&) { done = true; });
    vb::RunResult r = board.run_until(board.now() + 3 * vb::kPsPerSec, [&] { return done; });
    FUZZ_CHECK(r != vb::RunResult::Fault && r != vb::RunResult::Trap, "the board stopped: %s", board.fault().c_str());
    FUZZ_CHECK(done, "a %s did not end", what);
  };
  int ops = 0;
  while (at < size && ops++ < 16) {
    uint8_t op = data[at++] & 3;
    if (op == 0) {
      if (at + 8 > size) break;
      vb::UsbSetup s = vb::UsbSetup::from(data + at);
      at += 8;
      if (s.bRequest == vb::kUsbSetAddress && (s.bmRequestType & 0x60) == 0) continue;
      s.wLength = (uint16_t)(s.wLength & 0xff);
      std::vector<uint8_t> out;
      if (!(s.bmRequestType & 0x80))
        for (size_t k = 0; k < s.wLength && at < size; k++) out.push_back(data[at++]);
      if (!(s.bmRequestType & 0x80)) s.wLength = (uint16_t)out.size();
      run("control transfer", [&](vb::UsbHost::Done done) { u.control(s, out, done); });
    } else if (op == 1) {
      if (at >= size) break;
      size_t len = data[at++];
      std::vector<uint8_t> out;
      for (size_t k = 0; k < len && at < size; k++) out.push_back(data[at++]);
      run("bulk OUT transfer", [&](vb::UsbHost::Done done) { u.bulk_out(2, out, done); });
    } else if (op == 2) {
      if (at >= size) break;
      uint8_t ep = (data[at] & 1) ? 2 : 1;
      size_t len = data[at++] >> 2;
      run("bulk IN transfer", [&](vb::UsbHost::Done done) { u.bulk_in(ep, len, done); });
    } else {
      u.reset_port();
      board.run_until(board.now() + 2 * vb::kPsPerSec,
                      [&] { return u.state() == vb::UsbHost::State::Configured && !u.busy(); });
      FUZZ_CHECK(u.state() == vb::UsbHost::State::Configured, "not enumerated again after a bus reset");
    }
  }
  d.b.check_constants("USB traffic");
  bool ok = false;
  std::vector<uint8_t> desc;
  run("GET_DESCRIPTOR", [&](vb::UsbHost::Done done) {
    u.control(vb::UsbSetup::get_descriptor(vb::kUsbDescDevice, 0, 18), {}, [&ok, &desc, done](const vb::UsbResult& r) {
      ok = r.ok();
      desc = r.data;
      done(r);
    });
  });
  FUZZ_CHECK(ok && desc.size() == 18 && desc[0] == 18 && desc[1] == 1,
             "the device did not answer GET_DESCRIPTOR after the traffic (%zu bytes)", desc.size());
  return 0;
}
