// NAND flash on the board's SmartMedia socket, a Samsung K9F2808U0B (16 M x
// 8 bits: 1024 blocks of 32 pages of 512 + 16 bytes), in bank 7.  The
// board decodes the chip's latches from the bank's address lines: a byte
// at bank offset 0 is data, at offset 2 (A1) a command (CLE), at offset 4
// (A2) an address byte (ALE).  Chip enable is a port pin (PC9 on the
// monitor's board, low selects) and so is ready/busy (PC8, open drain,
// low while busy; the pin reads it only as an input).
//
// Commands modelled: read 1 (00h first half, 01h second half of the data
// area), read 2 (50h, spare area), read ID (90h), reset (FFh), page program
// (80h ... 10h), block erase (60h ... D0h) and read status (70h).  Reading
// runs on into the next page (with another page-load busy time), program
// only clears bits, erase sets a block to FFh.  Busy times: page load
// 10 us, program 200 us, erase 2 ms, reset 5 us.  Copy-back and the
// other later commands are reported and ignored.  Pages never programmed
// read FFh and cost no memory.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/devices/leds.h"
#include "sim/soc/ports.h"

namespace vb {

class NandFlash : public Device {
 public:
  static constexpr uint32_t kBase = 0x0e000000;   // bank 7
  static constexpr uint32_t kData = 0, kCle = 2, kAle = 4;
  static constexpr int kPageData = 512, kPageSize = 528, kPagesPerBlock = 32, kBlocks = 1024;
  static constexpr int kPages = kPagesPerBlock * kBlocks;
  static constexpr uint8_t kMaker = 0xec, kDevice = 0x73;
  static constexpr Ps kReadBusy = 10 * kPsPerUs, kProgramBusy = 200 * kPsPerUs,
                      kEraseBusy = 2 * kPsPerMs, kResetBusy = 5 * kPsPerUs;

  struct Pins { PinRef ce, rb; };
  NandFlash(Ports& ports, Scheduler& s, RunLog& log, Pins pins);

  std::string name() const override { return "NAND flash"; }
  bool read(uint32_t off, unsigned size, uint32_t& val) override;
  bool write(uint32_t off, unsigned size, uint32_t val) override;
  bool peek(uint32_t off, unsigned size, uint32_t& val) override;
  std::string reg_name(uint32_t off) const override;
  // The chip's own power-on state (its contents are kept).
  void reset() override;

  bool busy() const { return busy_; }
  bool selected() const { return selected_; }
  uint8_t status() const;
  // Contents, for tests: a page's 528 bytes.
  std::vector<uint8_t> page(int n) const;
  void set_page(int n, const std::vector<uint8_t>& bytes);
  // The data width the memory controller gives bank 7: the chip has one
  // byte lane; other widths are reported.
  void set_bank_width(unsigned bits) { bank_width_ = bits; }

  // Its state for a snapshot (sim/core/state.h).
  void state(Archive& a);

 private:
  enum class Mode { Idle, Read, ReadId, Status, ProgramAddr, ProgramData, EraseAddr };
  void command(uint8_t c);
  void address(uint8_t a);
  uint8_t data_out();
  void data_in(uint8_t d);
  void set_busy(Ps for_how_long);
  void ready_again();
  void drive_rb();
  uint8_t byte_at(int page, int col) const;
  bool check_access(unsigned size, bool write);
  void warn_once(const std::string& key, const std::string& msg);

  Ports& ports_;
  Scheduler& sched_;
  RunLog& log_;
  Pins pins_;
  Event done_;
  unsigned bank_width_ = 8;
  bool selected_ = false;
  bool busy_ = false;
  bool failed_ = false;                 // status bit 0 of the last program or erase
  Mode mode_ = Mode::Idle;
  int area_ = 0;                        // read pointer: 0 first half, 1 second half, 2 spare area
  bool area_once_ = false;              // 01h points at the second half for one operation only
  int addr_cycles_ = 0;
  uint32_t addr_[3] = {0, 0, 0};
  int page_ = 0, col_ = 0;              // current page and column (0-527)
  int id_index_ = 0;
  std::array<uint8_t, kPageSize> buffer_{};   // page register of a program
  std::unordered_map<int, std::vector<uint8_t>> pages_;
  std::set<std::string> warned_;
};

}  // namespace vb
