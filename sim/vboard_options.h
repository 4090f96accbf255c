// vboard's command line: every option once, in one table (vboard_options.cpp)
// that gives its name, its value and the values it takes, its help line and
// the field of VboardOptions it sets.  The parser, --help and the messages
// for bad values all come from that table; the checks between options
// follow it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/cpu.h"
#include "sim/devices/pdiusbd12.h"
#include "sim/host/monitor_end.h"
#include "sim/host/serial_endpoint.h"
#include "sim/host/trace.h"
#include "sim/soc/lcd.h"

namespace vb {

struct VboardOptions {
  // The image, and a second board beside the first.
  std::string image;
  bool bin = false;                 // a raw binary, placed and entered at bin_addr
  uint32_t bin_addr = 0;
  std::string wiring;               // "": as the ELF image's note says
  std::string peer_image, peer_wiring;
  enum class PeerLink { Cable, Irda } peer_link = PeerLink::Cable;
  bool eeprom = true;
  // The run.
  double run_for = -1;              // seconds of board time; <0: no limit
  uint32_t baud = 115200;
  bool pace = true;                 // false: --no-pace
  bool force_pace = false;          // --pace
  bool exit_on_eof = false;
  std::string script_path;
  // What the run leaves behind.
  std::string log_path;
  TraceSpec trace;
  bool quiet = false;
  std::string audio_path, lcd_path;
  LcdController::PixelOrder lcd_order = LcdController::PixelOrder::ByteAddress;
  bool display = false;
  std::string save_snapshot_path, snapshot_path, restore_path;
  // The console and the serial ends.
  std::string send_path;
  SerialSpec serial[2];
  bool serial_given[2] = {false, false};
  // USB.
  std::vector<uint16_t> usb_leds;
  Pdiusbd12::Variant usb_chip;
  bool usb_trace = false;
  bool usbip = false;
  std::string usbip_addr = "127.0.0.1";
  uint32_t usbip_port = 0;          // set to the USB/IP default port by the parser
  // The debugger.
  int gdb_port = -1;                // <0: no gdb stub
  bool wait_gdb = false;
  // The CPU.
  bool reference = false;
  bool abort_unmapped = false;
  bool check_alignment = false;
  Cpu::Unaligned unaligned = Cpu::Unaligned::Host;
  Cpu::OddHalfword odd_halfword = Cpu::OddHalfword::Rotate;
  bool odd_given = false;
  // The logic analyzer and the monitor console.
  std::string vcd_path;
  std::vector<std::string> probes;   // checked names (LogicAnalyzer::parse_list)
  uint32_t vcd_limit_mb = 256;
  bool monitor = false;
  MonitorEnd::Endpoint monitor_end;
  // The board in a browser.
  bool web = false;
  std::string web_addr = "127.0.0.1";
  uint32_t web_port = 0;
};

// Reads the command line into o.  Returns -1 to run; otherwise the exit
// status, after printing the help or the version (0) or the message for
// bad input (2).
int parse_vboard_options(int argc, char** argv, VboardOptions& o);

// The help text (--help, and the terminal's Ctrl-A h shows its last part,
// from "In a terminal").
std::string vboard_help();

// "vboard 0.9.0 (Unicorn 2.0.1)"
std::string vboard_version();

}  // namespace vb
