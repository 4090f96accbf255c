#include "sim/board/board.h"

#include "sim/core/file.h"
#include "sim/core/state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vb {

namespace {
const BoardWiring& wiring_named(const std::string& name) {
  const BoardWiring* w = BoardWiring::find(name);
  if (!w) {
    std::string names;
    for (auto& x : BoardWiring::all()) names += (names.empty() ? "" : ", ") + x.name;
    throw std::invalid_argument("no board variant named \"" + name + "\" (there are: " + names + ")");
  }
  return *w;
}
}  // namespace

Board::Board(BoardOptions o)
    : opts(o),
      wiring(wiring_named(o.wiring)),
      clock(chip.clock),
      sched(chip.sched),
      log(chip.log),
      cpu(chip.cpu),
      bus(chip.bus),
      leds(chip.ports, sched, log, wiring.leds),
      keys(chip.ports, sched, wiring.keys),
      buzzer(chip.ports, chip.timers, sched, log, wiring.buzzer),
      usb(sched, log),
      panel(chip.lcd, chip.ports, sched, log),
      eeprom(sched, log),
      dac(chip.ports, sched, log, wiring.dac),
      flash_(kFlashSize, 0xff),
      sdram_(kSdramSize, 0),
      scratch_(kScratchSize, 0) {
  log.set_echo_warnings(o.echo_warnings);
  if (o.accounting == BoardOptions::Accounting::Reference) cpu.set_exact_reference(true);
  if (o.check_alignment || o.unaligned == Cpu::Unaligned::Arm7) {
    cpu.set_alignment_check(true, o.unaligned, o.odd_halfword);
    cpu.on_unaligned = [this](const Cpu::AlignReport& r) { alignment_line(describe_unaligned(r)); };
  }

  // Memory.  Unpopulated parts of each bank go through the bus, which
  // reports every access there.
  cpu.map_ram(kFlashBase, kFlashSize, flash_.data(), false);
  cpu.map_mmio(kFlashSize, S3c44b0x::kSfrBase - kFlashSize, &bus);   // rest of bank 0
  cpu.map_mmio(0x02000000, 0x0a000000, &bus);                          // banks 1-5
  cpu.map_ram(kSdramBase, kSdramSize, sdram_.data());
  cpu.map_mmio(kSdramBase + kSdramSize, 0x10000000 - (kSdramBase + kSdramSize), &bus);
  cpu.on_unpredictable = [this](uint32_t pc, uint32_t w, bool thumb, const char* why) {
    char t[200];
    snprintf(t, sizeof t, "cpu: the %s instruction 0x%0*x at 0x%08x (%s) is unpredictable on the ARM7TDMI; "
             "the run goes on with what the CPU core makes of it", thumb ? "Thumb" : "ARM", thumb ? 4 : 8, w, pc, why);
    log.warn(now(), t);
  };
  cpu.on_unmapped = [this](uint32_t a, bool w, int size) { bus.report_unhandled(a, size, w, "outside the memory map"); };
  cpu.abort_unmapped = [this] {
    return opts.unmapped == BoardOptions::Unmapped::Abort && chip.syscfg.data_abort_enabled();
  };
  // What the DMA channels reach of the memories directly: SDRAM, and the
  // boot flash to read from (it takes no bus writes).  The cache's memory
  // is reached through its model on the bus, which gates it by the cache
  // mode; the harness's scratch area is not on the chip's bus at all.
  chip.sysbus.memory = [this](uint32_t a, uint32_t n, bool write) -> uint8_t* {
    auto in = [&](uint32_t base, BoardMemory& m) {
      return a >= base && (uint64_t)a + n <= (uint64_t)base + m.size() ? m.data() + (a - base) : nullptr;
    };
    if (uint8_t* p = in(kSdramBase, sdram_)) return p;
    return write ? nullptr : in(kFlashBase, flash_);
  };

  // The PDIUSBD12 in bank 1 (A0 selects data or command), its data lines
  // on D[7:0].  Its INT_N output is not wired: the firmware polls the
  // interrupt register.
  bus.attach(Pdiusbd12::kBase, 2, &usb);
  chip.memctl.on_width_change([this] { usb.set_bank_width(chip.memctl.bus_width(1)); });
  usb.set_bank_width(chip.memctl.bus_width(1));

  // The LCD controller's DMA reads the board's memory.
  chip.lcd.set_memory([this](uint32_t a, uint32_t n) -> const uint8_t* { return host_ptr(a, n); });
  chip.lcd.set_pixel_order(o.lcd_pixel_order);
  // The EEPROM on the IIC bus, its address pins A2-A0 tied low.
  if (o.eeprom) chip.iic.bus.attach(&eeprom);

  // The ZDMA channels reach the memories and devices over the system bus.
  chip.zdma.bus_read = [this](uint32_t a, unsigned n, uint32_t& v) { return chip.sysbus.read(a, n, v); };
  chip.zdma.bus_write = [this](uint32_t a, unsigned n, uint32_t v) { return chip.sysbus.write(a, n, v, false); };
  chip.zdma.on_written = [this](uint32_t lo, uint32_t hi) { cpu.invalidate_code(lo, hi); };
  // The CS4334 on the IIS pins; the NAND flash's latches in bank 7 (data
  // at offset 0, CLE on A1, ALE on A2), its enable and ready/busy on port
  // pins.
  chip.iis.connect(&dac);
  if (wiring.nand) {
    nand = std::make_unique<NandFlash>(chip.ports, sched, log, *wiring.nand);
    bus.attach(NandFlash::kBase, 8, nand.get());
    chip.memctl.on_width_change([this] { nand->set_bank_width(chip.memctl.bus_width(7)); });
    nand->set_bank_width(chip.memctl.bus_width(7));
  }

  chip.wdt.on_reset = [this] { reset_pending_ = true; cpu.request_stop(); };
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
  auto in = [&](uint32_t base, uint8_t* data, size_t size) -> uint8_t* {
    if (addr >= base && (uint64_t)addr + len <= (uint64_t)base + size) return data + (addr - base);
    return nullptr;
  };
  if (auto* p = in(kFlashBase, flash_.data(), flash_.size())) return p;
  if (auto* p = in(kSdramBase, sdram_.data(), sdram_.size())) return p;
  if (auto* p = in(kCacheRamBase, chip.cache_ram().data(), chip.cache_ram().size())) return p;
  if (scratch_mapped_)
    if (auto* p = in(kScratchBase, scratch_.data(), scratch_.size())) return p;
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

namespace {
std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}
}  // namespace

void Board::load_elf(const std::string& path) { load_elf_image(ElfImage::read(path), path); }

void Board::load_elf_image(ElfImage img, const std::string& path) {
  for (auto& s : img.segments) {
    if (s.data.empty()) continue;
    if (!host_ptr(s.paddr, (uint32_t)s.data.size()))
      throw std::runtime_error(path + ": segment at " + hex(s.paddr) + " (" + std::to_string(s.data.size()) +
                               " bytes) does not fit the board's flash or SDRAM");
  }
  // The boot program enters with "ldr pc", which on the ARM7TDMI never
  // changes to Thumb state: the entry must be an ARM instruction's address.
  if (img.entry & 3)
    throw std::runtime_error(path + ": entry point " + hex(img.entry) +
                             " is not word-aligned; the board's loader enters in ARM state");
  if (!host_ptr(img.entry, 4)) throw std::runtime_error(path + ": entry point " + hex(img.entry) + " outside the board's memory");
  for (auto& s : img.segments)
    if (!s.data.empty()) write_mem(s.paddr, s.data.data(), (uint32_t)s.data.size());
  entry_ = img.entry;
  {
    std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>> parts;
    for (auto& seg : img.segments)
      if (!seg.data.empty()) parts.push_back({seg.paddr, &seg.data});
    note_image(parts);
  }
  elf_ = std::make_unique<ElfImage>(std::move(img));
  if (entry_ >= 0x200) write_boot_rom();
}

void Board::load_bin(const std::string& path, uint32_t addr) {
  // Never read more than the largest memory could hold.
  load_bin_bytes(read_file(path, kSdramSize), path, addr);
}

void Board::load_bin_bytes(const std::vector<uint8_t>& b, const std::string& path, uint32_t addr) {
  if (b.empty()) throw std::runtime_error(path + ": empty image");
  if (addr & 3)
    throw std::runtime_error(path + ": load address " + hex(addr) +
                             " is not word-aligned; the board's loader enters the image there in ARM state");
  if (!host_ptr(addr, (uint32_t)b.size())) {
    char m[96];
    snprintf(m, sizeof m, ": %zu bytes at 0x%08x do not fit the board's flash or SDRAM", b.size(), addr);
    throw std::runtime_error(path + m);
  }
  entry_ = addr;
  // An image at address 0 replaces the boot program: it is the boot device.
  if (addr >= 0x200) write_boot_rom();
  write_mem(addr, b.data(), (uint32_t)b.size());
  note_image({{addr, &b}});
}

void Board::load(const std::string& path, bool raw, uint32_t addr) {
  load_bytes(read_file(path, raw ? kSdramSize : ElfImage::kMaxFile), path, raw, addr);
}

void Board::load_bytes(const std::vector<uint8_t>& b, const std::string& path, bool raw, uint32_t addr) {
  if (raw) return load_bin_bytes(b, path, addr);
  if (!ElfImage::looks_like_elf(b))
    throw std::runtime_error(path + (b.empty() ? ": empty file" : ": not an ELF file") +
                             " (for a raw binary give --bin-at ADDR)");
  load_elf_image(ElfImage::parse(b, path), path);
}

void Board::map_scratch(bool on) {
  if (on == scratch_mapped_) return;
  if (on) cpu.map_ram(kScratchBase, kScratchSize, scratch_.data());
  else cpu.unmap_ram(kScratchBase, kScratchSize);
  scratch_mapped_ = on;
}

std::string Board::region_name(uint32_t a) const {
  if (a < S3c44b0x::kSfrBase) return "bank 0 beyond the boot flash";
  if (a < S3c44b0x::kSfrBase + S3c44b0x::kSfrSize) return "the special function register area";
  if (a < kSdramBase) return "bank " + std::to_string(1 + (a - 0x02000000) / 0x02000000) + ", nothing fitted";
  if (a < 0x10000000) return "bank 6 beyond the 8 MB of SDRAM";
  return "outside the chip's memory map";
}

void Board::boot() {
  cpu.set_cpsr(0xd3);
  cpu.set_reg(15, entry_);
}

void Board::reset() {
  chip.reset();
  usb.reset();   // its reset pin is on the board's reset line
  log.note(now(), "board reset");
  // The core restarts at address 0; the boot program enters the image.
  cpu.enter_exception(Cpu::Exception::Reset, 0);
  cpu.set_reg(15, entry_);
}

void Board::alignment_line(const std::string& text) {
  std::string line = "alignment: " + text;
  log.note(now(), line);
  if (opts.echo_warnings) fprintf(stderr, "vboard: [%s] %s\r\n", fmt_time(now()).c_str(), line.c_str());
}

std::string Board::describe_unaligned(const Cpu::AlignReport& r) const {
  char b[160];
  snprintf(b, sizeof b, "unaligned %u-bit %s at 0x%08x by %s%s at pc 0x%08x", r.size * 8u, r.write ? "write" : "read",
           r.addr, r.thumb ? "Thumb " : "", r.kind.c_str(), r.pc);
  std::string s = b;
  uint32_t off;
  if (r.device) {
    Device* d = bus.device_at(r.addr, &off);
    s += d ? " (a register access: " + d->name() + ")" : " (outside the memory)";
  }
  return s;
}

void Board::report_alignment_count() {
  if (!cpu.alignment_check()) return;
  uint64_t n = cpu.unaligned_count(), places = cpu.alignment_reports().size(), more = cpu.unaligned_unlisted();
  char b[200];
  if (!n) snprintf(b, sizeof b, "no unaligned accesses");
  else
    snprintf(b, sizeof b, "%llu unaligned access%s by %llu instruction%s%s", (unsigned long long)n, n == 1 ? "" : "es",
             (unsigned long long)places, places == 1 ? "" : "s", more ? " listed" : "");
  std::string s = b;
  if (more) s += " and " + std::to_string(more) + " more at places not listed (past " +
                 std::to_string(Cpu::kMaxAlignReports) + ")";
  alignment_line(s);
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
    chip.clkpow.poll_wake();
    if (stop_) return RunResult::Stopped;
    if (pred && pred()) return RunResult::Stopped;
    if (now() >= t) return RunResult::TimeUp;
    Ps next = std::min(sched.next_time(), t);   // kNever only when t is
    if (cpu.halted()) {
      // Nothing runs until the next event; with none, the board idles to t.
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
        if (cpu.fault_addr() != 0xffffffff) {
          // Name what is at the address: a register, a block, or nothing.
          uint32_t off;
          Device* d = bus.device_at(cpu.fault_addr(), &off);
          fault_ += d ? " (" + bus.describe(cpu.fault_addr()) + ", in " + d->name() + ")"
                      : " (" + region_name(cpu.fault_addr()) + ")";
        }
        log.warn(now(), fault_);
        return RunResult::Fault;
      case StopReason::Trap:
        return RunResult::Trap;
      case StopReason::Break:
        return RunResult::Break;
      default:
        break;
    }
  }
}

void Board::note_image(const std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>>& parts) {
  std::vector<uint8_t> all;
  for (auto& [addr, data] : parts) {
    for (int i = 0; i < 4; i++) all.push_back((uint8_t)(addr >> (8 * i)));
    all.insert(all.end(), data->begin(), data->end());
  }
  char b[64];
  snprintf(b, sizeof b, "entry 0x%08x, CRC-32 0x%08x", entry_, crc32(all.data(), all.size()));
  image_id_ = b;
}

// A memory restored from a snapshot: its pages are read and checked whole
// first (a refused snapshot leaves the memory as it was), then each page
// is compared where it lies in the snapshot (or with the fill, for a page
// the snapshot leaves out) and only what differs is copied into place and
// its board addresses noted (word runs, near ones merged), so that the
// core translates again only code that changed.  Restoring the same
// snapshot again and again (a test per restore) then translates nothing
// anew: the engine's code buffer does not grow with each restore.  The
// memory is read once and nothing the size of a memory is written or
// allocated: a restore costs little more than a pass over the memory.
void Board::restore_memory(Archive& a, uint32_t base, BoardMemory& live, uint8_t fill,
                           std::vector<Cpu::CodeRange>& changed) {
  constexpr size_t kPage = 4096, kMerge = 64;
  std::vector<const uint8_t*>& pages = restore_pages_;
  a.memory_pages(live.size(), pages);
  uint8_t blank[kPage];
  std::memset(blank, fill, kPage);
  for (size_t n = 0, p = 0; p < live.size(); n++, p += kPage) {
    size_t len = std::min(kPage, live.size() - p);
    const uint8_t* in = pages[n] ? pages[n] : blank;
    if (!memcmp(&live[p], in, len)) continue;
    for (size_t i = 0; i < len; i += 4) {
      size_t w = std::min<size_t>(4, len - i);
      if (!memcmp(&live[p + i], in + i, w)) continue;
      uint32_t lo = base + (uint32_t)(p + i), hi = lo + (uint32_t)w;
      if (!changed.empty() && changed.back().end + kMerge >= lo) changed.back().end = hi;
      else changed.push_back({lo, hi});
    }
    memcpy(&live[p], in, len);
  }
}

void Board::state(Archive& a) {
  if (a.saving() && scratch_mapped_) throw StateError("no snapshot while the harness calls a firmware function");
  a.section("board", 1, [&] {
    std::string variant = wiring.name, image = image_id_;
    bool eeprom = opts.eeprom, has_nand = nand != nullptr;
    a.io(variant, 256, "variant");
    a.expect(variant == wiring.name,
             "taken on the \"" + escape_bytes(variant) + "\" board variant, this board is \"" + wiring.name + "\"");
    a.io(eeprom);
    a.expect(eeprom == opts.eeprom, std::string("taken on a board ") + (eeprom ? "with" : "without") +
                                        " the EEPROM, this one is " + (opts.eeprom ? "with" : "without"));
    a.io(has_nand);
    a.expect(has_nand == (nand != nullptr), "the NAND flash fitted on one board and not on the other");
    a.io(image, 256);
    a.expect(image == image_id_, "taken with another image (" + escape_bytes(image) + "), this board has " + image_id_);
    a.io(entry_);
    a.io(reset_pending_);
  });
  a.section("chip", 1, [&] { chip.state(a); });
  std::vector<Cpu::CodeRange> rewritten;
  a.section("memory", 1, [&] {
    if (a.saving()) {
      a.io_memory(flash_.data(), flash_.size(), 0xff);
      a.io_memory(sdram_.data(), sdram_.size(), 0);
    } else {
      restore_memory(a, kFlashBase, flash_, 0xff, rewritten);
      restore_memory(a, kSdramBase, sdram_, 0, rewritten);
    }
  });
  a.section("leds", 1, [&] { leds.state(a); });
  a.section("keys", 1, [&] { keys.state(a); });
  a.section("buzzer", 1, [&] { buzzer.state(a); });
  a.section("PDIUSBD12", 1, [&] { usb.state(a); });
  a.section("panel", 1, [&] { panel.state(a); });
  a.section("eeprom", 1, [&] { eeprom.state(a); });
  a.section("dac", 1, [&] { dac.state(a); });
  if (nand) a.section("nand", 1, [&] { nand->state(a); });
  if (a.loading()) {
    cpu.code_rewritten(rewritten);
    bus.clear_writes();
    usb.clear_trace();
    log.note(now(), "snapshot restored");
  }
}

}  // namespace vb
