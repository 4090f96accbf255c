// Trialix from reset to its menu prompt: the reset sequence's register
// writes, the board set-up of Main, data and zero-initialised regions, the
// vector table, and the state the menu runs in.
#include <utility>
#include <vector>

#include <gtest/gtest-spi.h>

#include "trialix_fixture.h"

namespace trialix {
namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(Booted, ResetSequenceWritesInOrder) {
  ASSERT_GE(boot_writes.size(), 18u);
  const Writes expected = {
      {rWTCON, 0x0},
      {rINTMSK, 0x07ffffff},
      {rLOCKTIME, 0x320},
      {rPLLCON, 0x3a031},
      {rCLKCON, 0x7ff8},
      {rBWSCON, 0x11110090},
      {rBANKCON0, 0x00000600},
      {rBANKCON1, 0x00007ffc},
      {rBANKCON2, 0x00007ffc},
      {rBANKCON3, 0x00007ffc},
      {rBANKCON4, 0x00007ffc},
      {rBANKCON5, 0x00007ffc},
      {rBANKCON6, 0x00018000},
      {rBANKCON7, 0x00018000},
      {rREFRESH, 0x00820591},
      {rBANKSIZE, 0x00000016},
      {rMRSRB6, 0x00000020},
      {rMRSRB7, 0x00000020},
  };
  Writes got;
  for (size_t i = 0; i < expected.size(); i++)
    got.emplace_back(boot_writes[i].addr, boot_writes[i].value);
  EXPECT_EQ(got, expected);

  // The 13 memory-controller words go out in one multiple-store: one
  // instruction, back-to-back bus cycles.
  for (size_t i = 6; i < 18; i++) {
    EXPECT_EQ(boot_writes[i].pc, boot_writes[5].pc) << "word " << i - 4;
    EXPECT_LE(boot_writes[i].cycle - boot_writes[i - 1].cycle, 2u) << "word " << i - 4;
  }
}

TEST_F(Booted, MainSetsUpTheBoardInOrderBeforeTheMenu) {
  // Everything after the reset sequence except the console's data bytes.
  Writes got;
  for (size_t i = 18; i < boot_writes.size(); i++)
    if (boot_writes[i].addr != rUTXH0) got.emplace_back(boot_writes[i].addr, boot_writes[i].value);

  const Writes expected_head = {
      {rSYSCFG, 0xe},
      {rPLLCON, 0x3a031},
      // Isr_Init
      {rINTCON, 0x5},
      {rINTMOD, 0x0},
      {rINTMSK, 0x07ffffff},
      // Port_Init up to port E's data
      {rPCONA, 0x1ff},
      {rPDATA, 0x0},
      {rPCONB, 0x1cf},
      {rPDATC, 0xffff},
      {rPCONC, 0x0f05ff55},
      {rPUPC, 0x30f0},
      {rPCOND, 0xaaaa},
      {rPUPD, 0xff},
      {rPCONE, 0x2556a},
      {rPUPE, 0x0},
  };
  const Writes expected_tail = {
      {rPCONF, 0x9256a},
      {rPUPF, 0xff},
      {rPDATG, 0x0},
      {rPCONG, 0xffff},
      {rPUPG, 0xf},
      {rSPUCR, 0x7},
      {rEXTINT, 0x22222222},
      // Uart_Init(0, 115200)
      {rUFCON0, 0x0},
      {rUFCON1, 0x0},
      {rUMCON0, 0x0},
      {rUMCON1, 0x0},
      {rULCON0, 0x3},
      {rUCON0, 0x245},
      {rUBRDIV0, 35},
      {rULCON1, 0x3},
      {rUCON1, 0x245},
      {rUBRDIV1, 35},
      // Delay(0): watchdog as a 1 MHz / 64 timer, then stopped
      {rWTCON, 0x4110},
      {rWTDAT, 0xffff},
      {rWTCNT, 0xffff},
      {rWTCON, 0x4130},
      {rWTCON, 0x4110},
  };
  ASSERT_EQ(got.size(), expected_head.size() + 2 + expected_tail.size());
  EXPECT_EQ(Writes(got.begin(), got.begin() + expected_head.size()), expected_head);
  EXPECT_EQ(Writes(got.end() - expected_tail.size(), got.end()), expected_tail);

  // Port E's data: PE6 and PE7 set, then PE4 cleared and PE3 set, each on
  // the value read back.
  auto pdate1 = got[expected_head.size()];
  auto pdate2 = got[expected_head.size() + 1];
  ASSERT_EQ(pdate1.first, (uint32_t)rPDATE);
  ASSERT_EQ(pdate2.first, (uint32_t)rPDATE);
  EXPECT_EQ(pdate1.second & 0xc0, 0xc0u);
  EXPECT_EQ(pdate2.second, (pdate1.second & ~0x10u) | 0x8u);
}

TEST_F(Booted, BootTouchesNoRegisterTheBoardLacks) {
  EXPECT_TRUE(h.unhandled().empty()) << h.unhandled().size() << " unhandled, first at 0x"
                                     << std::hex << h.unhandled().front().addr;
}

TEST_F(Booted, MenuRunsInSupervisorModeWithTheHandlersInstalled) {
  EXPECT_EQ(h.cpsr() & 0x1f, 0x13u);
  EXPECT_EQ(h.cpsr() & 0xc0, 0x0u) << "IRQ and FIQ enabled in the processor";
  uint32_t sp = h.reg(13);
  EXPECT_GT(sp, 0x0c7ff000u);
  EXPECT_LE(sp, 0x0c7ff680u);

  EXPECT_EQ(h.read32(pISR_IRQ), h.symbol("IsrIRQ"));
  EXPECT_EQ(h.read32(pISR_UNDEF), h.symbol("HaltUndef"));
  EXPECT_EQ(h.read32(pISR_SWI), h.symbol("HaltSwi"));
  EXPECT_EQ(h.read32(pISR_PABORT), h.symbol("HaltPabort"));
  EXPECT_EQ(h.read32(pISR_DABORT), h.symbol("HaltDabort"));
  for (uint32_t a = 0x0c000000; a < 0x0c000020; a += 4)
    EXPECT_EQ(h.read32(a), 0xea001ffeu) << "redirect word at 0x" << std::hex << a;

  EXPECT_EQ(h.peek_reg(rINTCON), 0x5u);
  EXPECT_EQ(h.peek_reg(rINTMOD), 0x0u);
  EXPECT_EQ(h.peek_reg(rINTMSK), 0x07ffffffu);
  EXPECT_EQ(h.peek_reg(rSYSCFG), 0xeu);
}

TEST(TrialixImage, VectorWordsReachTheirTargets) {
  vb::Harness h;
  h.load(image());
  const uint32_t base = 0x0c008000;
  EXPECT_EQ(h.symbol("__image_entry"), base);
  struct Case { uint32_t off; const char* target; };
  const Case loads[] = {
      {0x20, "HandlerEINT0"}, {0x30, "HandlerEINT4567"}, {0x54, "HandlerUERR01"},
      {0x80, "HandlerURXD0"}, {0xa0, "HandlerRTC"},      {0xc0, "HandlerADC"},
      {0xe0, "EnterPWDN"},  // callers reach EnterPWDN through image base + 0xe0
  };
  for (const auto& c : loads) {
    uint32_t w = h.read32(base + c.off);
    ASSERT_EQ(w & 0xfffff000u, 0xe59ff000u) << "ldr pc, [pc, #n] at 0x" << std::hex << c.off;
    EXPECT_EQ(h.read32(base + c.off + 8 + (w & 0xfff)), h.symbol(c.target)) << c.target;
  }
  for (uint32_t off : {0x14u, 0x38u, 0x5cu, 0xa4u, 0xbcu, 0xc4u, 0xdcu})
    EXPECT_EQ(h.read32(base + off), 0xeafffffeu) << "branch to itself at 0x" << std::hex << off;
}

TEST(TrialixImage, DataStaysInPlaceAndZeroInitialisedDataIsCleared) {
  vb::Harness h;
  h.load(image());
  // The read-write data follow the code directly: nothing to copy.
  EXPECT_EQ(h.symbol("__ro_limit"), h.symbol("__rw_base"));
  uint32_t zi = h.symbol("__zi_base"), zi_end = h.symbol("__zi_limit");
  ASSERT_LT(zi, zi_end);
  for (uint32_t a = zi; a < zi_end; a += 4) h.write32(a, 0xdeadbeef);
  h.write32(zi_end, 0x5a5a5a5a);  // first heap word: not part of the region

  h.boot();
  ASSERT_TRUE(h.run_until(kPrompt, 5000));
  for (uint32_t a = zi; a < zi_end; a += 4) EXPECT_EQ(h.read32(a), 0u) << std::hex << a;
  EXPECT_EQ(h.read32(zi_end), 0x5a5a5a5au);
  // Initialised data as linked.
  EXPECT_EQ(h.read32(h.symbol("g_Menus")), h.symbol("Test_Cache"));
  EXPECT_EQ(h.read32(h.symbol("mallocPt")), zi_end);
}

}  // namespace

// An access outside the memory map, on both readings of what the chip does
// (the data sheet leaves it open): with aborts, Trialix's exception
// handlers report a data abort for a load and a prefetch abort for a jump
// there, entered as the ARM7TDMI enters them; with rSYSCFG's DA bit set, or
// on the stopping reading, the run stops and names the access.
TEST(UnmappedAccess, AbortsReachTheConsolesHandlersOrTheRunStops) {
  constexpr uint32_t kNowhere = 0x20000000, kCode = 0x0c700000;
  struct Case {
    const char* what;
    vb::BoardOptions::Unmapped reading;
    bool da_set;
    bool jump;           // fetch from kNowhere rather than load from it
    const char* report;  // on the console; nullptr: the run stops instead
  } cases[] = {
      {"load, aborts", vb::BoardOptions::Unmapped::Abort, false, false, "Dabort exception!!!\r\n"},
      {"fetch, aborts", vb::BoardOptions::Unmapped::Abort, false, true, "Pabort exception!!!\r\n"},
      {"load, DA set", vb::BoardOptions::Unmapped::Abort, true, false, nullptr},
      {"load, stopping reading", vb::BoardOptions::Unmapped::Stop, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vb::BoardOptions o;
    o.unmapped = c.reading;
    vb::Harness h(o);
    ASSERT_NO_FATAL_FAILURE(fwtest::boot(h, fwtest::kTrialix));
    h.take_console();
    if (c.da_set) h.write_reg(rSYSCFG, h.peek_reg(rSYSCFG) | 0x20);
    h.write32(kCode, 0xe5910000);       // ldr r0, [r1]
    h.write32(kCode + 4, 0xeafffffe);   // b .
    vb::Cpu& cpu = h.board().cpu;
    cpu.set_reg(1, kNowhere);
    cpu.set_reg(15, c.jump ? kNowhere : kCode);
    if (!c.report) {
      EXPECT_NONFATAL_FAILURE(h.run_ms(5), "0x20000000 outside the memory map");
      continue;
    }
    std::vector<std::pair<vb::Cpu::Exception, uint32_t>> entered;
    auto traced = cpu.on_exception;
    cpu.on_exception = [&](vb::Cpu::Exception e, uint32_t ret) {
      entered.push_back({e, ret});
      if (traced) traced(e, ret);
    };
    h.run_ms(20);
    std::string shown = h.take_console();
    h.run_ms(200);
    shown += h.take_console();
    EXPECT_EQ(shown, c.report);
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered[0].first, c.jump ? vb::Cpu::Exception::PrefetchAbort : vb::Cpu::Exception::DataAbort);
    EXPECT_EQ(entered[0].second, c.jump ? kNowhere + 4 : kCode + 8) << "LR_abt";
    EXPECT_EQ(cpu.cpsr() & 0x1f, 0x17u) << "abort mode";
    EXPECT_EQ(cpu.banked_spsr(vb::Mode::Abort) & 0x1f, 0x13u) << "from the menu's supervisor mode";
    ASSERT_FALSE(h.unhandled().empty()) << "reported all the same";
    EXPECT_EQ(h.unhandled().back().addr, kNowhere);
  }
}


// What the host end keeps of a board's output is bounded: past its limit
// the bytes still reach whoever listens (the terminal), once warned.
TEST(HostEnd, KeepsWhatItReceivesUpToItsBoundAndPassesOnTheRest) {
  vb::Harness h;
  h.start(vb::fw_image(fwtest::kTrialix.elf));
  vb::UartHost& end = h.uart_host(0);
  end.set_keep_limit(64);
  std::string heard;
  end.on_byte = [&](uint8_t c) { heard += (char)c; };
  h.run_ms(1100);
  ASSERT_GT(heard.size(), 400u);
  EXPECT_NE(heard.find("Select the function to test?"), std::string::npos);
  EXPECT_EQ(h.console(), heard.substr(0, 64));
  int warnings = 0;
  for (auto& l : h.log()) warnings += l.find("later ones are passed on but not kept") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  h.clear_console();
  h.type("x");
  h.run_ms(50);
  EXPECT_FALSE(h.console().empty()) << "kept again once cleared";
}

}  // namespace trialix
