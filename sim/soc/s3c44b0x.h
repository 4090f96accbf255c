// The S3C44B0X: the ARM7TDMI core, its bus, the internal memory of the
// cache, and the on-chip blocks, assembled from one table (block, base,
// interrupt sources).  A block's size on the bus comes from its register
// table; a reset of the chip fans out over the table.  A new block is one
// model file, one member and one row here.
//
// Each chip is its own clock domain: its clock counts its MCLK cycles and
// its scheduler holds its blocks' events.  Several chips share one
// timeline through the Bench (sim/board/bench.h).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/cpu.h"
#include "sim/core/dma_port.h"
#include "sim/core/regblock.h"
#include "sim/core/signals.h"
#include "sim/soc/adc.h"
#include "sim/soc/bdma.h"
#include "sim/soc/cache.h"
#include "sim/soc/clkpow.h"
#include "sim/soc/dma.h"
#include "sim/soc/iic.h"
#include "sim/soc/iis.h"
#include "sim/soc/intc.h"
#include "sim/soc/lcd.h"
#include "sim/soc/ports.h"
#include "sim/soc/rtc.h"
#include "sim/soc/sysconf.h"
#include "sim/soc/timers.h"
#include "sim/soc/uart.h"
#include "sim/soc/watchdog.h"
#include "sim/soc/zdma.h"

namespace vb {

class S3c44b0x {
 public:
  // The special function register area and the cache's internal memory
  // (usable as RAM while the cache is off).
  static constexpr uint32_t kSfrBase = 0x01c00000, kSfrSize = 0x00400000;
  static constexpr uint32_t kCacheRamBase = CacheMemory::kBase, kCacheRamSize = CacheMemory::kSize;

  S3c44b0x();
  ~S3c44b0x();
  S3c44b0x(const S3c44b0x&) = delete;
  S3c44b0x& operator=(const S3c44b0x&) = delete;

  // Every block back to its reset values (the chip's nRESET).
  void reset();
  // The chip's whole state, a section per block (sim/core/state.h).
  void state(Archive& a);

  struct Block {
    RegisterBlock* block;
    uint32_t base;
    std::vector<std::pair<IrqLine*, Irq>> irqs;   // the block's request lines and their sources
  };
  const std::vector<Block>& blocks() const { return blocks_; }

  // Clock domain, run log, core and bus.
  Clock clock;
  Scheduler sched;
  RunLog log;
  Cpu cpu;
  Bus bus;
  // The bus as the DMA channels reach it (the board fills in its memories).
  SystemBus sysbus;

  // On-chip blocks.
  InterruptController intc;
  ClockPower clkpow;
  SysConfig syscfg;
  BusPriority sbus;
  MemoryController memctl;
  Ports ports;
  Uart uart0, uart1;
  Watchdog wdt;
  PwmTimers timers;
  Zdma zdma;
  Bdma bdma;
  LcdController lcd;
  Iic iic;
  Rtc rtc;
  Adc adc;
  Iis iis;
  // The cache's own memory, on the bus at 0x10000000.
  CacheMemory cache;

  Uart& uart(int n) { return n ? uart1 : uart0; }
  std::vector<uint8_t>& cache_ram() { return cache.cells(); }

 private:
  std::vector<Block> blocks_;
  std::vector<std::unique_ptr<SharedIrq>> shared_;
};

}  // namespace vb
