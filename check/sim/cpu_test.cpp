// The CPU core on a test program: exception entry and return, interrupt
// masking, priorities and vectored dispatch.
#include "prog_fixture.h"

using namespace vb;

namespace {

struct CpuProg : CpuProgram {
  // IRQ on in the controller (non-vectored), everything masked but `bits`.
  void irq_setup(uint32_t bits, uint32_t intcon = 0x5) {
    poke(rINTMOD, 0);
    poke(rINTCON, intcon);
    poke(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | bits));
  }
};

TEST_F(CpuProg, UndefinedInstructionEntersUndefModeAndResumes) {
  uint32_t at = h.symbol("do_undef");
  EXPECT_EQ(h.call("do_undef"), 7u);  // execution went on after the bad word
  EXPECT_EQ(var("undef_count"), 1u);
  EXPECT_EQ(var("undef_count", 1), at + 4);             // LR: the next instruction
  EXPECT_EQ(var("undef_count", 2) & 0xdf, 0xdbu);       // undefined mode, IRQ and FIQ masked
  EXPECT_EQ(var("undef_count", 3), 0x0c7ff400u - 8);    // on its own stack
  EXPECT_EQ(h.cpsr() & 0x1f, 0x13u);
}

TEST_F(CpuProg, CoprocessorInstructionIsUndefined) {
  EXPECT_EQ(h.call("do_mcr"), 9u);
  EXPECT_EQ(var("undef_count"), 1u);
  EXPECT_EQ(var("undef_count", 1), h.symbol("do_mcr") + 4);
}

TEST_F(CpuProg, SwiEntersSupervisorModeWithItsComment) {
  h.call("do_swi");
  EXPECT_EQ(var("swi_number"), 0x123456u);
}

TEST_F(CpuProg, WatchdogIntervalInterruptArrivesEachPeriod) {
  irq_setup(BIT_WDT);
  // 64 MHz reset clock: prescaler 63, /16 -> 16 us per count; 100 counts.
  poke(rWTDAT, 100);
  poke(rWTCNT, 100);
  double t0 = h.now_ms();
  poke(rWTCON, (63 << 8) | 0x20 | 0x04);
  h.call("irq_on");
  h.call("wait_irqs", {3});
  EXPECT_NEAR(h.now_ms() - t0, 4.8, 0.01);
  for (int i = 0; i < 3; i++) EXPECT_EQ(var("irq_log", i), (uint32_t)BIT_WDT);
  uint32_t spsr = var("irq_count", 1);
  EXPECT_EQ(spsr & 0x1f, 0x13u);  // taken from supervisor mode
  EXPECT_EQ(spsr & 0x80, 0u);     // with IRQ enabled there
  EXPECT_EQ(peek(rINTPND), 0u);   // every one acknowledged
}

TEST_F(CpuProg, MaskedSourcePendsButIsNotTaken) {
  irq_setup(0);
  h.call("irq_on");
  h.board().chip.intc.pulse(Irq::WDT);
  h.run_ms(1);
  EXPECT_EQ(var("irq_count"), 0u);
  EXPECT_EQ(peek(rINTPND), (uint32_t)BIT_WDT);
  EXPECT_EQ(peek(rI_ISPR), 0u);
  // The global mask bit alone also keeps it out.
  poke(rINTMSK, 0x07ffffff & ~BIT_WDT);
  h.run_ms(1);
  EXPECT_EQ(var("irq_count"), 0u);
  poke(rINTMSK, 0x07ffffff & ~(BIT_WDT | BIT_GLOBAL));
  h.run_ms(1);
  EXPECT_EQ(var("irq_count"), 1u);
}

TEST_F(CpuProg, CpsrIrqBitKeepsAPendingIrqOut) {
  irq_setup(BIT_WDT);
  h.board().chip.intc.pulse(Irq::WDT);
  h.run_ms(1);
  EXPECT_EQ(var("irq_count"), 0u);  // CPSR I still set
  h.call("irq_on");
  h.run_ms(0.01);
  EXPECT_EQ(var("irq_count"), 1u);
}

struct PriorityCase {
  uint32_t pmst;
  int first, second;
};

TEST_F(CpuProg, InServiceRegisterHoldsTheWinnerOnly) {
  // WDT (group C) and TIMER0 (group D): with the reset priorities group C
  // wins; with group D ranked above C, TIMER0 wins.
  const PriorityCase cases[] = {{0x1f1b, 15, 13}, {0x1f1e, 13, 15}};
  for (const auto& c : cases) {
    SetUp();
    irq_setup(BIT_WDT | BIT_TIMER0);
    poke(rI_PMST, c.pmst);
    h.board().chip.intc.pulse(Irq::TIMER0);
    h.board().chip.intc.pulse(Irq::WDT);
    h.call("irq_on");
    h.call("wait_irqs", {2});
    EXPECT_EQ(var("irq_log", 0), 1u << c.first) << std::hex << c.pmst;
    EXPECT_EQ(var("irq_log", 1), 1u << c.second) << std::hex << c.pmst;
  }
}

TEST_F(CpuProg, ResetPriorityOrderIsDescendingBitNumber) {
  const auto& order = h.board().chip.intc.order();
  for (int i = 0; i < 26; i++) EXPECT_EQ(order[i], 25 - i);
}

TEST_F(CpuProg, VectoredModeBranchesToTheSourceSlot) {
  const struct { int bit; uint32_t slot; } cases[] = {{25, 0x20}, {21, 0x30}, {15, 0x50}, {7, 0x80}, {0, 0xc0}};
  for (const auto& c : cases) {
    SetUp();
    irq_setup(1u << c.bit, 0x1);  // V = 0: vectored
    h.board().chip.intc.pulse(static_cast<Irq>(c.bit));
    h.call("irq_on");
    h.call("wait_irqs", {1});
    EXPECT_EQ(var("vec_slot"), c.slot) << "bit " << c.bit;
  }
}

TEST_F(CpuProg, FiqSourceGoesToTheFiqVector) {
  poke(rINTMOD, BIT_WDT);
  poke(rINTCON, 0x6);  // IRQ off, FIQ on
  poke(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_WDT));
  h.board().chip.intc.pulse(Irq::WDT);
  h.call("irq_on");
  h.run_ms(0.01);
  EXPECT_EQ(var("fiq_count"), 1u);
  EXPECT_EQ(var("irq_count"), 0u);
  EXPECT_EQ(peek(rINTPND), 0u);
}

TEST_F(CpuProg, LoopCostsFourCyclesPerPass) {
  uint64_t c0 = h.cycles();
  h.call("spin", {1});
  uint64_t one = h.cycles() - c0;
  c0 = h.cycles();
  h.call("spin", {1001});
  EXPECT_EQ(h.cycles() - c0 - one, 4000u);  // subs 1 + taken bne 3
}

// A loop that only polls a register or RAM sleeps until the next event;
// its exit time is what polling would give.  Loops that count, or poll a
// value that changes with time alone, run for real.
TEST_F(CpuProg, PollingLoopSleepsUntilTheEvent) {
  // UART0 at 64 MHz, divisor 34: a character takes 87.5 us.
  poke(rULCON0, 3);
  poke(rUCON0, 5);
  poke(rUBRDIV0, 34);
  h.call("pokeb", {rUTXH0, 'x'});
  double t0 = h.now_ms();
  uint64_t i0 = h.board().cpu.instructions();
  h.call("wait_tx_done");
  EXPECT_NEAR(h.now_ms() - t0, 0.0875, 0.001);
  EXPECT_LT(h.board().cpu.instructions() - i0, 200u);  // polling would take ~3000
  // Waiting for interrupts on a RAM counter: asleep between them.
  irq_setup(BIT_WDT);
  poke(rWTDAT, 100);
  poke(rWTCNT, 100);
  poke(rWTCON, (63 << 8) | 0x24);
  h.call("irq_on");
  t0 = h.now_ms();
  i0 = h.board().cpu.instructions();
  h.call("wait_irqs", {2});
  EXPECT_NEAR(h.now_ms() - t0, 3.2, 0.01);
  EXPECT_LT(h.board().cpu.instructions() - i0, 400u);
}

TEST_F(CpuProg, LoopsOnTimeOrCountsAreNotSkipped) {
  // The watchdog count moves with time alone: the poll sees it fall.
  poke(rWTCNT, 1000);
  poke(rWTCON, (63 << 8) | 0x20);  // 16 us per count, no events
  double t0 = h.now_ms();
  h.call("wait_wtcnt_below", {900});
  EXPECT_NEAR(h.now_ms() - t0, 1.6, 0.02);
  uint64_t i0 = h.board().cpu.instructions();
  h.call("spin", {10000});
  EXPECT_GE(h.board().cpu.instructions() - i0, 20000u);
}

TEST_F(CpuProg, SameRunGivesTheSameCycleCount) {
  auto run = [] {
    Harness x;
    x.start(fw_image("check/progs/cpu.elf"));
    x.run_ms(0.1);
    x.call("poke", {rWTDAT, 50});
    x.call("poke", {rWTCNT, 50});
    x.call("poke", {rINTCON, 5});
    x.call("poke", {rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_WDT)});
    x.call("poke", {rWTCON, (63 << 8) | 0x24});
    x.call("irq_on");
    x.call("wait_irqs", {5});
    return std::make_pair(x.cycles(), x.board().cpu.instructions());
  };
  EXPECT_EQ(run(), run());
}

}  // namespace

namespace {
// A block with one register computed from "now" (a free-running count,
// one per microsecond down from 1000) and no events, plus one plain
// register: a loop polling the counter is not waiting for an event.
struct TimeCounter : RegisterBlock {
  explicit TimeCounter(Board& b) : RegisterBlock("counter", b.sched, b.log), start(b.now()) {
    define({
        Reg("COUNT", 0x0, 32, Access::RO, 0).reads([this] {
          uint64_t us = (now() - start) / kPsPerUs;
          return us >= 1000 ? 0u : (uint32_t)(1000 - us);
        }),
        Reg("LATCH", 0x4, 32, Access::RW, 0),
    });
  }
  Ps start;
};
}  // namespace

TEST_F(CpuProg, ComputedRegisterIsNotTakenForAnEventWait) {
  TimeCounter counter(h.board());
  const uint32_t base = 0x01e40000;   // an unused SFR slot (between the interrupt controller and ZDMA)
  h.board().bus.attach(base, counter.size(), &counter);
  double t0 = h.now_ms();
  h.call("wait_below", {base, 900});   // 100 us of polling
  EXPECT_NEAR(h.now_ms() - t0, 0.1, 0.002);
}

namespace {
// A plain stored register that an event clears, and a second event that
// changes nothing but wakes a sleeping CPU: the two close together put a
// slice end in the middle of a polling loop's pass.
struct LateLatch : RegisterBlock {
  explicit LateLatch(Board& b)
      : RegisterBlock("latch", b.sched, b.log),
        wake(b.sched, "latch wake", [] {}),
        clear(b.sched, "latch clear", [this] { val(0x0) = 0; }) {
    define({Reg("VALUE", 0x0, 32, Access::RW, 1000)});
  }
  Event wake, clear;
};
}  // namespace

// An event that lands between a polling loop's load and its test must not
// let the loop be taken for idle on the value it loaded before the event:
// the next pass reads the new value and the loop ends at once, wherever
// in the pass the event falls.
TEST_F(CpuProg, EventInsideAPollingPassEndsTheWait) {
  LateLatch latch(h.board());
  const uint32_t base = 0x01e40000;   // an unused SFR slot (between the interrupt controller and ZDMA)
  h.board().bus.attach(base, latch.size(), &latch);
  Clock& clk = h.board().clock;
  for (unsigned k = 1; k <= 12; k++) {
    SCOPED_TRACE("cleared " + std::to_string(k) + " cycles after the wake");
    latch.reset();
    Ps wake_at = h.board().now() + 20 * kPsPerUs;   // the loop is asleep by then
    Ps clear_at = wake_at + clk.cycles_to_ps(k);
    latch.wake.arm(wake_at);
    latch.clear.arm(clear_at);
    h.call("wait_below", {base, 1}, 0.5);
    EXPECT_LT(h.board().now(), clear_at + clk.cycles_to_ps(40));
  }
}

TEST(RegisterRows, ReadPurityFollowsTheRow) {
  Board b;
  struct Block : RegisterBlock {
    explicit Block(Board& b) : RegisterBlock("rows", b.sched, b.log) {
      define({
          Reg("STORED", 0x00, 32, Access::RW, 0),
          Reg("COMPUTED", 0x04, 32, Access::RO, 0).reads([] { return 1u; }),
          Reg("EVENTS", 0x08, 32, Access::RO, 0).reads([] { return 1u; }).pure(),
          Reg("POPS", 0x0c, 32, Access::RO, 0).reads([] { return 1u; }).peeks([] { return 1u; }).pure(),
          Reg("WRITEONLY", 0x10, 32, Access::WO, 0),
      });
    }
  } blk(b);
  const struct { uint32_t off; bool pure; } cases[] = {{0x00, true}, {0x04, false}, {0x08, true}, {0x0c, false}, {0x10, false}};
  for (auto& c : cases) EXPECT_EQ(blk.read_is_pure(c.off), c.pure) << blk.reg_name(c.off);
  EXPECT_EQ(blk.size(), 0x14u);
}
