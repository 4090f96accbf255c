// The virtual board: the S3C44B0X, its memories (boot flash on bank 0,
// SDRAM on bank 6), the board's devices on the chip's pins and buses, the
// wiring between them (chosen per board variant, see wiring.h), and the
// boot program that places an image in memory and enters it.  The far ends
// of the board's cables (terminal, USB host) are not part of it: see
// sim/host/.  Everything on a board runs on its chip's clock domain, so the
// same image and inputs always give the same run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board_memory.h"
#include "sim/board/wiring.h"
#include "sim/core/elf.h"
#include "sim/devices/at24c01.h"
#include "sim/devices/buzzer.h"
#include "sim/devices/lcd_panel.h"
#include "sim/devices/cs4334.h"
#include "sim/devices/leds.h"
#include "sim/devices/nand.h"
#include "sim/devices/pdiusbd12.h"
#include "sim/soc/s3c44b0x.h"

namespace vb {

struct BoardOptions {
  uint32_t host_baud = 115200;     // line rate of the UARTs' far ends (used by whoever cables them)
  bool echo_warnings = true;       // model warnings also on stderr
  std::string wiring = "default";  // a row of BoardWiring::all()
  // Byte order of the LCD controller's 8-bit pixels (open in the data
  // sheet, see sim/soc/lcd.h).
  LcdController::PixelOrder lcd_pixel_order = LcdController::PixelOrder::ByteAddress;
  bool eeprom = true;              // the AT24C01 on the IIC bus (false: left off the board)
  // The CPU's cycle accounting: per translated block, or instruction by
  // instruction (the slow reference, same results).  Default: blocks, or
  // what the test harness is told (VBOARD_EXACT_REFERENCE=1).
  enum class Accounting { Default, Blocks, Reference };
  Accounting accounting = Accounting::Default;
  // An access outside every mapped region (an unused bank, an undecoded
  // area): the data sheet does not say what the chip does.  Stop: the run
  // stops and names the access (default).  Abort: a data or prefetch
  // abort, while rSYSCFG's DA bit is 0, as an abort-capable memory system
  // would answer (the access is reported all the same).
  enum class Unmapped { Stop, Abort };
  Unmapped unmapped = Unmapped::Stop;
  // Unaligned word and halfword accesses of the CPU (see the alignment
  // block of sim/core/cpu.h): reported (check_alignment; each instruction
  // and kind once, in the run log as "alignment:" lines), and made the
  // ARM7TDMI's way (Unaligned::Arm7, which reports them too) instead of as
  // Unicorn's core makes them (Host, the default).  Either puts the CPU on
  // the reference accounting: the same run, slower.
  bool check_alignment = false;
  Cpu::Unaligned unaligned = Cpu::Unaligned::Host;
  Cpu::OddHalfword odd_halfword = Cpu::OddHalfword::Rotate;   // with Arm7: LDRH/LDRSH at an odd address
};

// Break: the CPU stopped for the debugger (Cpu::debug_stop() says why).
enum class RunResult { TimeUp, Stopped, Fault, Trap, Break };

class Board {
 public:
  // Memory map
  static constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 0x00200000;  // boot flash, bank 0
  static constexpr uint32_t kSdramBase = 0x0c000000, kSdramSize = 0x00800000;  // 8 MB, bank 6
  static constexpr uint32_t kCacheRamBase = S3c44b0x::kCacheRamBase, kCacheRamSize = S3c44b0x::kCacheRamSize;
  // Scratch memory outside the chip's map that only the test harness uses
  // (its stack and return trap for calling firmware functions).  It is
  // there only while the harness calls a function: any other access to it
  // is one outside the memory map, as on the real board.
  static constexpr uint32_t kScratchBase = 0xf0000000, kScratchSize = 0x10000;
  void map_scratch(bool on);

  // Throws std::invalid_argument for an unknown wiring name.
  explicit Board(BoardOptions opts = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // --- loading and booting (the board's boot program) ---------------------
  // Each reads the file once and throws std::runtime_error naming it on a
  // bad image (unreadable, oversized, malformed, or a layout the board
  // cannot hold: outside its memory, overlapping segments, an entry or
  // load address that is not word-aligned).
  void load_elf(const std::string& path);
  void load_bin(const std::string& path, uint32_t addr);
  // An ELF, or with raw a binary placed at addr.
  void load(const std::string& path, bool raw, uint32_t addr);
  // The same from the file's bytes, read by the caller (path names it).
  void load_bytes(const std::vector<uint8_t>& bytes, const std::string& path, bool raw, uint32_t addr);
  // Enter the loaded image at its entry: supervisor mode, IRQ/FIQ off.
  void boot();
  // Board reset (watchdog, or the reset button): every block back to its
  // reset values, the boot program enters the image again; SDRAM is kept.
  void reset();
  uint32_t entry() const { return entry_; }
  const ElfImage* elf() const { return elf_.get(); }
  // What was loaded, for a snapshot's check that it is restored onto the
  // same image: "none", or the entry and a CRC-32 of the bytes placed.
  const std::string& image_id() const { return image_id_; }
  // Take another board's image identity (a scratch board that tries a
  // snapshot on this one's behalf).
  void copy_image_identity(const Board& o) { image_id_ = o.image_id_; }

  // --- snapshots (sim/core/state.h) ------------------------------------------
  // The whole board: its variant and image (checked on restore), the
  // chip, the memories and every device.  What the board recorded (the
  // bus's write log, LED and key logs, tones, the DAC's samples, the run
  // log) is not state: after a restore those records hold what happened
  // since.  Restore only onto a board made with the same options and
  // image; on a bad snapshot it throws StateError with the board half
  // restored (see Harness::restore for the safe way).
  void state(Archive& a);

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

  // The run log's line for an unaligned access (without the time and the
  // "alignment: " category), and the count of them at the end of a run
  // (logged, and on stderr unless warnings are off).
  std::string describe_unaligned(const Cpu::AlignReport& r) const;
  void report_alignment_count();

  // Boot program words placed in the flash's vector area.
  static constexpr uint32_t kBootTable = 0x100;

  BoardOptions opts;
  const BoardWiring& wiring;
  S3c44b0x chip;
  // The chip's clock domain, log, core and bus, by their short names.
  Clock& clock;
  Scheduler& sched;
  RunLog& log;
  Cpu& cpu;
  Bus& bus;

  // Devices.
  Leds leds;
  Keys keys;
  Buzzer buzzer;
  Pdiusbd12 usb;           // USB device controller on bank 1
  LcdPanel panel;          // 320 x 240 colour STN on the LCD controller
  At24c01 eeprom;          // on the IIC bus (PF0/PF1) unless BoardOptions::eeprom is false
  Cs4334 dac;              // stereo DAC on the IIS pins
  std::unique_ptr<NandFlash> nand;   // NAND flash on bank 7, where the variant has one

 private:
  void write_boot_rom();
  void alignment_line(const std::string& text);
  std::string region_name(uint32_t addr) const;   // what part of the memory map addr is in
  // A DMA channel's access on the system bus: the memories directly, the
  // devices and registers through their models.
  void load_elf_image(ElfImage img, const std::string& path);
  void load_bin_bytes(const std::vector<uint8_t>& bytes, const std::string& path, uint32_t addr);
  BoardMemory flash_, sdram_, scratch_;
  std::vector<const uint8_t*> restore_pages_;   // a memory's pages where a snapshot being restored holds them
  void restore_memory(Archive& a, uint32_t base, BoardMemory& live, uint8_t fill,
                      std::vector<Cpu::CodeRange>& changed);
  std::unique_ptr<ElfImage> elf_;
  std::string image_id_ = "none";
  void note_image(const std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>>& parts);
  uint32_t entry_ = kSdramBase;
  bool stop_ = false;
  Ps slice_end_ = 0;
  bool reset_pending_ = false;
  bool scratch_mapped_ = false;
  std::string fault_;
};

}  // namespace vb
