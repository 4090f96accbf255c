// The virtual board: the S3C44B0X's CPU, memory map and on-chip blocks,
// wired to the board's devices, plus the boot program that places an image
// in memory and enters it.  Everything runs on one scheduler of virtual
// time, so the same image and inputs always give the same run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/buzzer.h"
#include "sim/board/devices.h"
#include "sim/board/pdiusbd12.h"
#include "sim/board/usbhost.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/cpu.h"
#include "sim/core/elf.h"
#include "sim/host/uart_host.h"
#include "sim/soc/clkpow.h"
#include "sim/soc/dma.h"
#include "sim/soc/intc.h"
#include "sim/soc/ports.h"
#include "sim/soc/sysconf.h"
#include "sim/soc/timers.h"
#include "sim/soc/uart.h"
#include "sim/soc/watchdog.h"

namespace vb {

struct BoardOptions {
  uint32_t host_baud = 115200;     // line rate of the UARTs' far ends
  bool echo_warnings = true;       // model warnings also on stderr
  // The CPU's cycle accounting: per translated block, or instruction by
  // instruction (the slow reference, same results).  Default: blocks, or
  // what the test harness is told (VBOARD_EXACT_REFERENCE=1).
  enum class Accounting { Default, Blocks, Reference };
  Accounting accounting = Accounting::Default;
};

enum class RunResult { TimeUp, Stopped, Fault, Trap };

class Board {
 public:
  // Memory map
  static constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 0x00200000;  // boot flash, bank 0
  static constexpr uint32_t kSdramBase = 0x0c000000, kSdramSize = 0x00800000;  // 8 MB, bank 6
  static constexpr uint32_t kCacheRamBase = 0x10000000, kCacheRamSize = 0x4800;
  // Scratch memory outside the chip's map that only the test harness uses
  // (its stack and return trap for calling firmware functions).
  static constexpr uint32_t kScratchBase = 0xf0000000, kScratchSize = 0x10000;

  explicit Board(BoardOptions opts = {});
  ~Board();

  // --- loading and booting (the board's boot program) ---------------------
  void load_elf(const std::string& path);              // throws on bad image
  void load_bin(const std::string& path, uint32_t addr);
  // Enter the loaded image at its entry: supervisor mode, IRQ/FIQ off.
  void boot();
  // Board reset (watchdog, or the reset button): every block back to its
  // reset values, the boot program enters the image again; SDRAM is kept.
  void reset();
  uint32_t entry() const { return entry_; }
  const ElfImage* elf() const { return elf_.get(); }

  // --- running ---------------------------------------------------------------
  RunResult run_until(Ps t);
  RunResult run_for(Ps d) { return run_until(now() + d); }
  // Run until pred() holds (checked after every slice) or time t.
  RunResult run_until(Ps t, const std::function<bool()>& pred);
  void stop() { stop_ = true; cpu.request_stop(); }
  Ps now() const { return clock.now(); }
  const std::string& fault() const { return fault_; }
  // Return trap for harness calls: run_until returns Trap when PC gets here.
  void set_trap(uint32_t a) { cpu.set_trap(a); }

  // --- memory as the CPU sees it (RAM and flash only) ------------------------
  uint8_t* host_ptr(uint32_t addr, uint32_t len);     // null when not RAM/flash
  void write_mem(uint32_t addr, const void* p, uint32_t len);
  void read_mem(uint32_t addr, void* p, uint32_t len);

  // Boot program words placed in the flash's vector area.
  static constexpr uint32_t kBootTable = 0x100;

  // Parts, in wiring order (public: tests and the host ends reach them).
  BoardOptions opts;
  Clock clock;
  Scheduler sched;
  RunLog log;
  Cpu cpu;
  Bus bus;
  InterruptController intc;
  ClockPower clkpow;
  SysConfig syscfg;
  BusPriority sbus;
  MemoryController memctl;
  Ports ports;
  Uart uart0, uart1;
  Watchdog wdt;
  PwmTimers timers;
  DmaBlock zdma, bdma;
  Leds leds;
  Keys keys;
  Buzzer buzzer;           // on PE5 (TOUT2), second channel PE6 (TOUT3)
  UartHost host0, host1;
  Pdiusbd12 usb;           // USB device controller on bank 1
  UsbHost usbhost;         // the PC at the other end of its cable

 private:
  void write_boot_rom();
  std::vector<uint8_t> flash_, sdram_, cache_ram_, scratch_;
  std::unique_ptr<ElfImage> elf_;
  uint32_t entry_ = kSdramBase;
  bool uerr0_ = false, uerr1_ = false;
  bool stop_ = false;
  Ps slice_end_ = 0;
  bool reset_pending_ = false;
  std::string fault_;
};

}  // namespace vb
