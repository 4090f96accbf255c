/*
 * Runs the flash chip as a state machine behind three byte-wide latches. A command byte sets
 * mode_, address bytes fill addr_ until page_ and col_ are known, and data bytes then move through
 * data_in() or data_out(). Loads, programs, erases and resets hold the ready/busy pin low until
 * the done_ event. Contents change at the confirm command, not at the end of the busy time, and a
 * page missing from pages_ counts as erased.
 */
#include "sim/devices/nand.h"

#include <algorithm>

#include "sim/core/state.h"

#include <cstdio>

namespace vb {

NandFlash::NandFlash(Ports& ports, Scheduler& s, RunLog& log, Pins pins)
    : ports_(ports), sched_(s), log_(log), pins_(pins), done_(s, "NAND ready", [this] { ready_again(); }) {
  // Chip enable is active low; an undriven pin is pulled high (deselected).
  ports_.watch(pins_.ce.port, pins_.ce.pin, [this](bool level, bool) { selected_ = !level; });
  drive_rb();
}

// One report per key, whatever the text: a read and a write with chip enable high share "ce", so
// just the first of them is logged.
void NandFlash::warn_once(const std::string& key, const std::string& msg) {
  if (warned_.insert(key).second) log_.warn(sched_.now(), "NAND flash: " + msg);
}

std::string NandFlash::reg_name(uint32_t off) const {
  switch (off) {
    case kData: return "NAND_DAT";
    case kCle: return "NAND_CLE";
    case kAle: return "NAND_ALE";
    default: return "";
  }
}

// Ready at once, unlike command FFh, which takes its busy time. The pending event is cancelled so
// that it cannot end a later operation early. The array and selected_, which follows the pin, are
// left alone.
void NandFlash::reset() {
  done_.cancel();
  busy_ = false;
  failed_ = false;
  mode_ = Mode::Idle;
  area_ = 0;
  area_once_ = false;
  addr_cycles_ = 0;
  drive_rb();
}

// Ready without a failure reads C0h, busy reads 80h.
uint8_t NandFlash::status() const {
  // I/O7: not write-protected (nWP is not wired); I/O6: ready; I/O0: fail.
  return (uint8_t)(0x80 | (busy_ ? 0 : 0x40) | (failed_ ? 1 : 0));
}

std::vector<uint8_t> NandFlash::page(int n) const {
  auto it = pages_.find(n);
  if (it == pages_.end()) return std::vector<uint8_t>(kPageSize, 0xff);
  return it->second;
}

// Replaces the page outright, where a program would only clear bits. Short input is filled up with
// FFh and long input is cut at 528 bytes.
void NandFlash::set_page(int n, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> p(kPageSize, 0xff);
  for (size_t i = 0; i < bytes.size() && i < p.size(); i++) p[i] = bytes[i];
  pages_[n] = p;
}

uint8_t NandFlash::byte_at(int page, int col) const {
  auto it = pages_.find(page);
  return it == pages_.end() ? 0xff : it->second[col];
}

// The line is pulled low or let go, never driven high, as an open-drain output needs.
void NandFlash::drive_rb() { ports_.drive(pins_.rb.port, pins_.rb.pin, busy_ ? 0 : -1); }

void NandFlash::set_busy(Ps d) {
  busy_ = true;
  drive_rb();
  done_.arm_in(d);
}

void NandFlash::ready_again() {
  busy_ = false;
  drive_rb();
}

// A wrong access size or a deselected chip stops the access; a wrong bank width is only reported
// and the access goes on.
bool NandFlash::check_access(unsigned size, bool write) {
  if (size != 1) {
    warn_once("size", std::to_string(size * 8) + "-bit access: the chip has one byte lane (use byte accesses)");
    return false;
  }
  if (bank_width_ != 8)
    warn_once("width", "bank 7 is " + std::to_string(bank_width_) + " bits wide in rBWSCON; the chip needs 8");
  if (!selected_) {
    warn_once("ce", std::string(write ? "write" : "read") + " with chip enable high: the chip ignores it");
    return false;
  }
  return true;
}

// False means that no latch sits at this offset. An access the chip ignores still returns true,
// because the offset itself is decoded.
bool NandFlash::write(uint32_t off, unsigned size, uint32_t val) {
  if (off != kData && off != kCle && off != kAle) return false;
  if (!check_access(size, true)) return true;
  uint8_t b = (uint8_t)val;
  if (off == kCle) command(b);
  else if (off == kAle) address(b);
  else data_in(b);
  return true;
}

bool NandFlash::read(uint32_t off, unsigned size, uint32_t& val) {
  if (off != kData && off != kCle && off != kAle) return false;
  if (!check_access(size, false)) {
    val = 0xffffffff;   // nobody drives the bus
    return true;
  }
  if (off != kData) warn_once("rdlatch", "read at the command or address latch: the chip puts out data");
  val = data_out();
  return true;
}

// Picks its value by mode as data_out() does, but moves neither id_index_ nor col_ and warns of
// nothing, so a peek does not disturb a transfer.
bool NandFlash::peek(uint32_t off, unsigned size, uint32_t& val) {
  if (off != kData && off != kCle && off != kAle) return false;
  switch (mode_) {
    case Mode::Status: val = status(); break;
    case Mode::ReadId: val = id_index_ % 2 ? kDevice : kMaker; break;
    case Mode::Read: val = byte_at(page_, col_); break;
    default: val = 0xff; break;
  }
  return true;
}

void NandFlash::command(uint8_t c) {
  if (busy_ && c != 0x70 && c != 0xff) {
    warn_once("busycmd", "command while busy (only read status and reset are accepted): ignored");
    return;
  }
  switch (c) {
    case 0x00:
    case 0x01:
    case 0x50:
      area_ = c == 0x00 ? 0 : c == 0x01 ? 1 : 2;
      // 01h holds for one operation: after a program, or once a read runs past the page end, the
      // pointer falls back to the first half.
      area_once_ = c == 0x01;
      mode_ = Mode::Read;
      addr_cycles_ = 0;
      break;
    case 0x90:
      mode_ = Mode::ReadId;
      addr_cycles_ = 0;
      id_index_ = 0;
      break;
    case 0x70:
      // The mode stays until the next command, so firmware can read the status again and again
      // while it waits for the ready bit.
      mode_ = Mode::Status;
      break;
    case 0xff:
      // The interrupted operation's end must not cut the reset's own busy time short. A program or
      // erase already confirmed has changed pages_ and is not undone.
      done_.cancel();
      mode_ = Mode::Idle;
      area_ = 0;
      area_once_ = false;
      failed_ = false;
      set_busy(kResetBusy);
      break;
    case 0x80:
      mode_ = Mode::ProgramAddr;
      addr_cycles_ = 0;
      // Columns the firmware does not write stay FFh, which leaves the cells under them unchanged
      // when the buffer is merged.
      buffer_.fill(0xff);
      break;
    case 0x10: {
      // ProgramData is entered only after all three address cycles, so page_ is valid below.
      if (mode_ != Mode::ProgramData) {
        warn_once("10", "program confirm (10h) without a page program under way: ignored");
        break;
      }
      std::vector<uint8_t>& p = pages_[page_];
      if (p.empty()) p.assign(kPageSize, 0xff);
      // A cell byte F0h programmed with 3Ch becomes 30h; only an erase brings ones back.
      for (int i = 0; i < kPageSize; i++) p[i] &= buffer_[i];   // programming only clears bits
      failed_ = false;
      mode_ = Mode::Idle;
      if (area_once_) area_ = 0, area_once_ = false;
      set_busy(kProgramBusy);
      break;
    }
    case 0x60:
      mode_ = Mode::EraseAddr;
      addr_cycles_ = 0;
      break;
    case 0xd0: {
      if (mode_ != Mode::EraseAddr || addr_cycles_ < 2) {
        warn_once("d0", "erase confirm (D0h) without a complete erase address: ignored");
        break;
      }
      // Address bytes 45h, 01h give row 325, and 325 / 32 is block 10: pages 320 to 351 go. The
      // page within the block is ignored, and rows past the last block wrap round.
      int block = (int)((addr_[0] | (addr_[1] << 8)) / kPagesPerBlock) % kBlocks;
      // Dropping the entries is the erase, since a missing page reads FFh.
      for (int n = 0; n < kPagesPerBlock; n++) pages_.erase(block * kPagesPerBlock + n);
      failed_ = false;
      mode_ = Mode::Idle;
      set_busy(kEraseBusy);
      break;
    }
    default: {
      char b[80];
      snprintf(b, sizeof b, "command %02Xh is not modelled: ignored", c);
      warn_once("cmd" + std::to_string(c), b);
      break;
    }
  }
}

void NandFlash::address(uint8_t a) {
  switch (mode_) {
    case Mode::ReadId:
      addr_cycles_++;
      break;
    case Mode::Read:
    case Mode::ProgramAddr:
      if (addr_cycles_ >= 3) {
        warn_once("addr", "more than three address cycles: ignored");
        break;
      }
      // The column byte comes first, then the row, low byte first. Nothing is decoded until the
      // third byte is in.
      addr_[addr_cycles_++] = a;
      if (addr_cycles_ < 3) break;
      // Column A0-A7 within the area the pointer selects, row A9-A23.
      page_ = (int)((addr_[1] | (addr_[2] << 8)) % kPages);
      // Address byte 10h gives column 16, 272 or 512 in areas 0, 1 and 2; the spare area uses the
      // low four bits only.
      col_ = area_ == 0 ? addr_[0] : area_ == 1 ? 256 + addr_[0] : kPageData + (addr_[0] & 0x0f);
      // A read must load the page before data is valid; a program goes straight on to take data
      // into buffer_.
      if (mode_ == Mode::Read) set_busy(kReadBusy);
      else mode_ = Mode::ProgramData;
      break;
    case Mode::EraseAddr:
      if (addr_cycles_ >= 2) {
        warn_once("eaddr", "more than two erase address cycles: ignored");
        break;
      }
      addr_[addr_cycles_++] = a;
      break;
    default:
      warn_once("addrnone", "address byte without a command that takes one: ignored");
      break;
  }
}

uint8_t NandFlash::data_out() {
  switch (mode_) {
    case Mode::Status:
      return status();
    case Mode::ReadId: {
      // Maker code, device code, and again.
      uint8_t v = id_index_ % 2 ? kDevice : kMaker;
      id_index_++;
      return v;
    }
    case Mode::Read: {
      if (addr_cycles_ < 3) {
        warn_once("rdaddr", "data read before the three address cycles of a read: reads FFh");
        return 0xff;
      }
      if (busy_) {
        warn_once("rdbusy", "data read while the page is still loading (ready/busy low): the byte is not valid");
        return 0xff;
      }
      uint8_t v = byte_at(page_, col_);
      // v already holds the byte at column 527, so the caller gets it although the chip now turns
      // busy. After the last page, reading goes on at page 0.
      if (++col_ >= kPageSize) {
        // On into the next page, from the area's start.
        page_ = (page_ + 1) % kPages;
        col_ = area_ == 2 ? kPageData : area_ == 1 ? 0 : 0;
        if (area_once_) area_ = 0, area_once_ = false;
        set_busy(kReadBusy);
      }
      return v;
    }
    default:
      warn_once("rdidle", "data read with no read, read ID or status command under way: reads FFh");
      return 0xff;
  }
}

void NandFlash::data_in(uint8_t d) {
  if (mode_ != Mode::ProgramData) {
    warn_once("wrdata", "data byte written outside a page program: ignored");
    return;
  }
  // The column starts where the address put it, so a program begun at 512 takes 16 bytes before
  // this stops it.
  if (col_ >= kPageSize) {
    warn_once("wrpast", "program data past the end of the page: ignored");
    return;
  }
  buffer_[col_++] = d;
}

// The order of the calls is the snapshot's layout. The limits keep loaded values inside what the
// code indexes with: col_ may equal kPageSize, as it does after a program filled the page.
void NandFlash::state(Archive& a) {
  a.io(done_);
  a.io(bank_width_);
  a.io(selected_);
  a.io(busy_);
  a.io(failed_);
  a.io_enum(mode_, 7);
  a.io_in(area_, 0, 2);
  a.io(area_once_);
  a.io_in(addr_cycles_, 0, 3);
  a.io(addr_);
  a.io_in(page_, 0, kPages - 1);
  a.io_in(col_, 0, kPageSize);
  a.io_in(id_index_, 0, 1 << 20);
  a.io(buffer_);
  // The array: the pages programmed (an erased page reads 0xff).
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> pages(pages_.begin(), pages_.end());
  // The map has no fixed order; sorting makes equal contents give equal snapshots.
  std::sort(pages.begin(), pages.end());
  a.seq(pages, (size_t)kPages, [](Archive& a, std::pair<int32_t, std::vector<uint8_t>>& p) {
    a.io_in(p.first, 0, kPages - 1);
    a.io(p.second, kPageSize);
  });
  if (a.loading()) {
    pages_.clear();
    for (auto& p : pages) {
      // byte_at() indexes pages without a check, so a page of another length must not get into the
      // map.
      a.expect(p.second.size() == (size_t)kPageSize, "a NAND page of " + std::to_string(p.second.size()) + " bytes");
      pages_[p.first] = std::move(p.second);
    }
  }
  a.io(warned_, 100000);
}

}  // namespace vb
