/*
 * Assembles the chip by constructing its parts around one clock and scheduler, then walking a
 * table of blocks to connect interrupt lines and place each block on the bus. Processor accesses
 * to the register area go to the bus, which has each block attached at its base. Reset and state
 * saving walk the same table, so its order is also the order of both. The cache memory is outside
 * the table and is mapped and saved separately.
 */
#include "sim/soc/s3c44b0x.h"

#include <map>

#include "sim/core/state.h"

namespace vb {

// Members are built in the order the header declares them, whatever this list says. Parts are
// passed by name to later ones, as clkpow is to the UARTs and sysbus to bdma, so moving a
// declaration can hand out an object not yet constructed.
S3c44b0x::S3c44b0x()
    : clock(ClockPower::pll_hz(0x38080)),
      sched(clock),
      cpu(clock),
      bus(cpu, sched, log),
      sysbus(bus, cpu),
      intc(sched, log, cpu),
      clkpow(sched, log, clock, cpu, intc),
      syscfg(sched, log),
      sbus(sched, log),
      memctl(sched, log),
      ports(sched, log, clkpow),
      uart0(0, sched, log, clkpow),
      uart1(1, sched, log, clkpow),
      wdt(sched, log),
      timers(sched, log, clkpow),
      zdma(sched, log, clkpow, syscfg, memctl),
      bdma(sched, log, sysbus),
      lcd(sched, log, clkpow),
      iic(sched, log, clkpow, ports),
      rtc(sched, log, clkpow),
      adc(sched, log, clkpow),
      iis(sched, log, clkpow),
      cache(syscfg, sched, log) {
  // Block, base, interrupt sources (in reset order: the interrupt
  // controller first, so that nothing requests into a stale one).
  blocks_ = {
      {&intc, InterruptController::kBase, {}},
      {&clkpow, ClockPower::kBase, {}},
      {&syscfg, SysConfig::kBase, {}},
      {&sbus, BusPriority::kBase, {}},
      {&memctl, MemoryController::kBase, {}},
      {&ports, Ports::kBase,
       {{&ports.eint[0], Irq::EINT0}, {&ports.eint[1], Irq::EINT1}, {&ports.eint[2], Irq::EINT2},
        {&ports.eint[3], Irq::EINT3}, {&ports.eint4567, Irq::EINT4567}}},
      {&uart0, Uart::kBase0, {{&uart0.irq_rx, Irq::URXD0}, {&uart0.irq_tx, Irq::UTXD0}, {&uart0.irq_err, Irq::UERR01}}},
      {&uart1, Uart::kBase1, {{&uart1.irq_rx, Irq::URXD1}, {&uart1.irq_tx, Irq::UTXD1}, {&uart1.irq_err, Irq::UERR01}}},
      {&wdt, Watchdog::kBase, {{&wdt.irq, Irq::WDT}}},
      {&timers, PwmTimers::kBase,
       {{&timers.irq[0], Irq::TIMER0}, {&timers.irq[1], Irq::TIMER1}, {&timers.irq[2], Irq::TIMER2},
        {&timers.irq[3], Irq::TIMER3}, {&timers.irq[4], Irq::TIMER4}, {&timers.irq[5], Irq::TIMER5}}},
      {&zdma, Zdma::kBase, {{&zdma.irq[0], Irq::ZDMA0}, {&zdma.irq[1], Irq::ZDMA1}}},
      {&bdma, Bdma::kBase, {{&bdma.irq[0], Irq::BDMA0}, {&bdma.irq[1], Irq::BDMA1}}},
      {&lcd, LcdController::kBase, {}},
      {&iic, Iic::kBase, {{&iic.irq, Irq::IIC}}},
      {&rtc, Rtc::kBase, {{&rtc.irq_alarm, Irq::RTC}, {&rtc.irq_tick, Irq::TICK}}},
      {&adc, Adc::kBase, {{&adc.irq, Irq::ADC}}},
      {&iis, Iis::kBase, {}},
  };

  // DMA request lines: each UART requests the BDMA channel of its number.
  bdma.connect(0, Bdma::kSrcUart, uart0.dma);
  bdma.connect(1, Bdma::kSrcUart, uart1.dma);
  // ... and the IIS interface requests either channel.
  bdma.connect(0, Bdma::kSrcIis, iis.dma);
  bdma.connect(1, Bdma::kSrcIis, iis.dma);

  // Request lines: a source named by one block is its own; a source named
  // by several (INT_UERR01) sees the OR of their levels.
  std::map<Irq, std::vector<IrqLine*>> by_source;
  // Groups lines by source before connecting any, since sharing shows only once the whole table is
  // read. UERR01 collects two lines, one from each UART; URXD0 collects one.
  for (auto& b : blocks_)
    for (auto& [line, src] : b.irqs) by_source[src].push_back(line);
  for (auto& [src, lines] : by_source) {
    if (lines.size() == 1) {
      lines[0]->connect(&intc, src);
      continue;
    }
    // Held through a pointer so the object keeps its address when shared_ grows.
    shared_.push_back(std::make_unique<SharedIrq>(&intc, src));
    for (IrqLine* l : lines) shared_.back()->add(*l);
  }

  // A block's range is its base plus the size from its register table, so the registers must be
  // defined by now; the block constructors have done that.
  for (auto& b : blocks_) {
    b.block->set_base(b.base);
    bus.attach(b.base, b.block->size(), b.block);
  }
  // One mapping covers 0x01c00000 up to 0x02000000. The cache memory at 0x10000000 lies outside it
  // and needs its own.
  cpu.map_mmio(kSfrBase, kSfrSize, &bus);
  bus.attach(kCacheRamBase, kCacheRamSize, &cache);
  cpu.map_mmio(kCacheRamBase, kCacheRamSize, &bus);
  // Both callbacks capture this, so the chip must stay at one address; the deleted copy operations
  // ensure it.
  cpu.on_irq_ack = [this] { return intc.ack_irq(); };
  cpu.on_fiq_ack = [this] { intc.ack_fiq(); };
}

S3c44b0x::~S3c44b0x() = default;

// Resets the table's blocks and takes the core out of its halted state. It does not itself touch
// the clock, the scheduler, other core state or the cache memory's contents.
void S3c44b0x::reset() {
  for (auto& b : blocks_) b.block->reset();
  cpu.set_halted(false);
}

// The section order is part of the saved format. Time and scheduler come first, ahead of the
// blocks that own events, and each block's section ends with its request lines in table order.
// Reordering the table or a row's lines therefore changes the layout.
void S3c44b0x::state(Archive& a) {
  a.section("clock", 1, [&] {
    clock.state(a);
    sched.state(a);
  });
  a.section("cpu", 1, [&] { cpu.state(a); });
  a.section("bus", 1, [&] { bus.state(a); });
  for (auto& b : blocks_)
    a.section(b.block->name(), 1, [&] {
      b.block->state(a);
      for (auto& irq : b.irqs) irq.first->state(a);
    });
  a.section("cache", 1, [&] { cache.state(a); });
}

}  // namespace vb
