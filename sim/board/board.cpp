#include "sim/board/board.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vb {

Board::Board(BoardOptions o)
    : opts(o),
      clock(ClockPower::pll_hz(0x38080)),
      sched(clock),
      cpu(clock),
      bus(cpu, sched, log),
      intc(sched, log, cpu),
      clkpow(sched, log, clock, cpu, intc),
      syscfg(sched, log),
      sbus(sched, log),
      memctl(sched, log),
      ports(sched, log, intc, clkpow),
      uart0(0, sched, log, intc, clkpow),
      uart1(1, sched, log, intc, clkpow),
      wdt(sched, log, intc),
      timers(sched, log, intc, clkpow),
      zdma("Z", sched, log),
      bdma("B", sched, log),
      leds(ports, sched),
      keys(ports, sched),
      buzzer(ports, timers, sched, log),
      host0(uart0, sched, log, o.host_baud),
      host1(uart1, sched, log, o.host_baud),
      usb(sched, log),
      usbhost(sched, log),
      flash_(kFlashSize, 0xff),
      sdram_(kSdramSize, 0),
      cache_ram_(kCacheRamSize, 0),
      scratch_(kScratchSize, 0) {
  log.set_echo_warnings(o.echo_warnings);
  if (o.accounting == BoardOptions::Accounting::Reference) cpu.set_exact_reference(true);

  // Memory.  Unpopulated parts of each bank go through the bus, which
  // reports every access there.
  cpu.map_ram(kFlashBase, kFlashSize, flash_.data(), false);
  cpu.map_mmio(kFlashSize, 0x01c00000 - kFlashSize, &bus);       // rest of bank 0
  cpu.map_mmio(0x01c00000, 0x00400000, &bus);                    // special function registers
  cpu.map_mmio(0x02000000, 0x0a000000, &bus);                    // banks 1-5
  cpu.map_ram(kSdramBase, kSdramSize, sdram_.data());
  cpu.map_mmio(kSdramBase + kSdramSize, 0x10000000 - (kSdramBase + kSdramSize), &bus);
  cpu.map_ram(kCacheRamBase, kCacheRamSize, cache_ram_.data());
  cpu.map_ram(kScratchBase, kScratchSize, scratch_.data());
  cpu.on_unmapped = [this](uint32_t a, bool w, int size) { bus.report_unhandled(a, size, w, "outside the memory map"); };

  // On-chip blocks on the SFR area.
  struct { uint32_t base, size; Device* d; } blocks[] = {
      {SysConfig::kBase, 0x10, &syscfg},
      {BusPriority::kBase, 0x4, &sbus},
      {MemoryController::kBase, 0x34, &memctl},
      {Uart::kBase0, 0x2c, &uart0},
      {Uart::kBase1, 0x2c, &uart1},
      {Ports::kBase, 0x58, &ports},
      {Watchdog::kBase, 0xc, &wdt},
      {PwmTimers::kBase, 0x50, &timers},
      {ClockPower::kBase, 0x10, &clkpow},
      {InterruptController::kBase, 0x40, &intc},
      {DmaBlock::kZdmaBase, 0x3c, &zdma},
      {DmaBlock::kBdmaBase, 0x3c, &bdma},
  };
  for (auto& b : blocks) {
    bus.attach(b.base, b.size, b.d);
    if (auto* rb = dynamic_cast<RegisterBlock*>(b.d)) rb->set_base(b.base);
  }

  // The PDIUSBD12 in bank 1 (A0 selects data or command), its data lines
  // on D[7:0]; the virtual USB host on its cable.  Its INT_N output is not
  // wired: the firmware polls the interrupt register.
  bus.attach(Pdiusbd12::kBase, 2, &usb);
  usb.bank_width = [this] {
    uint32_t v = 0;
    memctl.peek(0x00, 4, v);
    unsigned dw = (v >> 4) & 3;   // rBWSCON DW1
    return dw == 0 ? 8 : dw == 1 ? 16 : 32;
  };
  usbhost.plug(&usb);

  // Interrupt wiring the blocks do not do themselves.
  cpu.on_irq_ack = [this] { return intc.ack_irq(); };
  cpu.on_fiq_ack = [this] { intc.ack_fiq(); };
  uart0.on_error_level = [this](bool on) { uerr0_ = on; intc.set_level(14, uerr0_ || uerr1_); };
  uart1.on_error_level = [this](bool on) { uerr1_ = on; intc.set_level(14, uerr0_ || uerr1_); };
  wdt.on_reset = [this] { reset_pending_ = true; cpu.request_stop(); };
  sched.on_arm = [this](Ps at) {
    if (at < slice_end_) cpu.request_stop();
  };

  write_boot_rom();
}

Board::~Board() = default;

// The boot program's exception vectors: every word from 0x00 to 0xfc
// jumps to the same offset at the start of SDRAM (where an image in SDRAM
// keeps its vectors or redirect words), except the reset vector, which
// enters the loaded image.  Each is "ldr pc, [pc, #0xf8]" reading a word of
// the table at 0x100.
void Board::write_boot_rom() {
  for (uint32_t off = 0; off < 0x100; off += 4) {
    uint32_t insn = 0xe59ff0f8;
    uint32_t target = off == 0 ? entry_ : kSdramBase + off;
    memcpy(&flash_[off], &insn, 4);
    memcpy(&flash_[kBootTable + off], &target, 4);
  }
  cpu.invalidate_code(0, 0x200);
}

uint8_t* Board::host_ptr(uint32_t addr, uint32_t len) {
  auto in = [&](uint32_t base, std::vector<uint8_t>& v) -> uint8_t* {
    if (addr >= base && (uint64_t)addr + len <= (uint64_t)base + v.size()) return v.data() + (addr - base);
    return nullptr;
  };
  if (auto* p = in(kFlashBase, flash_)) return p;
  if (auto* p = in(kSdramBase, sdram_)) return p;
  if (auto* p = in(kCacheRamBase, cache_ram_)) return p;
  if (auto* p = in(kScratchBase, scratch_)) return p;
  return nullptr;
}

void Board::write_mem(uint32_t addr, const void* p, uint32_t len) {
  uint8_t* h = host_ptr(addr, len);
  if (!h) throw std::runtime_error("write outside the board's RAM and flash at " + bus.describe(addr));
  memcpy(h, p, len);
  cpu.invalidate_code(addr, addr + len);
}

void Board::read_mem(uint32_t addr, void* p, uint32_t len) {
  uint8_t* h = host_ptr(addr, len);
  if (!h) throw std::runtime_error("read outside the board's RAM and flash at " + bus.describe(addr));
  memcpy(p, h, len);
}

void Board::load_elf(const std::string& path) {
  auto img = std::make_unique<ElfImage>(ElfImage::read(path));
  for (auto& s : img->segments) {
    if (s.data.empty()) continue;
    if (!host_ptr(s.paddr, (uint32_t)s.data.size()))
      throw std::runtime_error(path + ": segment at 0x" + [&] { char b[16]; snprintf(b, sizeof b, "%08x", s.paddr); return std::string(b); }() +
                               " does not fit the board's flash or SDRAM");
  }
  for (auto& s : img->segments)
    if (!s.data.empty()) write_mem(s.paddr, s.data.data(), (uint32_t)s.data.size());
  entry_ = img->entry;
  elf_ = std::move(img);
  if (!host_ptr(entry_, 4)) throw std::runtime_error(path + ": entry point outside the board's memory");
  if (entry_ >= 0x200) write_boot_rom();
}

void Board::load_bin(const std::string& path, uint32_t addr) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error(path + ": cannot open");
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.empty()) throw std::runtime_error(path + ": empty image");
  if (!host_ptr(addr, (uint32_t)b.size())) {
    char m[96];
    snprintf(m, sizeof m, ": %zu bytes at 0x%08x do not fit the board's flash or SDRAM", b.size(), addr);
    throw std::runtime_error(path + m);
  }
  entry_ = addr;
  // An image at address 0 replaces the boot program: it is the boot device.
  if (addr >= 0x200) write_boot_rom();
  write_mem(addr, b.data(), (uint32_t)b.size());
}

void Board::boot() {
  cpu.set_cpsr(0xd3);
  cpu.set_reg(15, entry_);
}

void Board::reset() {
  intc.reset();
  clkpow.reset();
  syscfg.reset();
  sbus.reset();
  memctl.reset();
  ports.reset();
  uart0.reset();
  uart1.reset();
  wdt.reset();
  timers.reset();
  zdma.reset();
  bdma.reset();
  usb.reset();   // its reset pin is on the board's reset line
  cpu.set_halted(false);
  log.note(now(), "board reset");
  // The core restarts at address 0; the boot program enters the image.
  cpu.enter_exception(Cpu::Exception::Reset, 0);
  cpu.set_reg(15, entry_);
}

RunResult Board::run_until(Ps t) { return run_until(t, nullptr); }

RunResult Board::run_until(Ps t, const std::function<bool()>& pred) {
  stop_ = false;
  for (;;) {
    sched.run_due();
    if (reset_pending_) {
      reset_pending_ = false;
      reset();
    }
    clkpow.poll_wake();
    if (stop_) return RunResult::Stopped;
    if (pred && pred()) return RunResult::Stopped;
    if (now() >= t) return RunResult::TimeUp;
    Ps next = std::min(sched.next_time(), t);
    if (cpu.halted()) {
      if (next == kNever) return RunResult::TimeUp;
      clock.skip_to(next);
      continue;
    }
    cpu.take_interrupts();
    slice_end_ = next;
    StopReason r = cpu.run(clock.cycles_at(next));
    slice_end_ = 0;
    switch (r) {
      case StopReason::Idle:
        // A branch to itself: nothing changes until the next event.
        if (next == kNever) return RunResult::TimeUp;
        clock.skip_to(next);
        break;
      case StopReason::Fault:
        fault_ = cpu.fault();
        log.warn(now(), fault_);
        return RunResult::Fault;
      case StopReason::Trap:
        return RunResult::Trap;
      default:
        break;
    }
  }
}

}  // namespace vb
