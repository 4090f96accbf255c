/*
 * A start arms one timed event; when it fires, the selected input's code becomes the result, the
 * flag rises and the interrupt pulses. Starts come from a control write or from a data read, and
 * both pass the same sleep and clock-gate tests.
 */
#include "sim/soc/adc.h"

#include "sim/core/state.h"

#include "sim/soc/clkpow.h"

namespace vb {

namespace {
enum { ADCCON = 0x00, ADCPSR = 0x04, ADCDAT = 0x08 };
namespace adccon { constexpr Field enable_start{0, 1}, read_start{1, 1}, channel{2, 3}, sleep{5, 1}, flag{6, 1}; }
}  // namespace

Adc::Adc(Scheduler& s, RunLog& log, ClockPower& clkpow)
    : RegisterBlock("adc", s, log), clkpow_(clkpow), ev_(s, "adc conversion", [this] { done(); }) {
  define({
      // name       offset  width access      reset
      Reg("rADCCON", ADCCON, 32, Access::RW, 0x20)
          .fields({{"enable_start", adccon::enable_start}, {"read_start", adccon::read_start}, {"channel", adccon::channel}, {"sleep", adccon::sleep}, {"flag", adccon::flag}})
          .pure()
          .reads([this] { return (get(ADCCON) & 0x3e) | adccon::flag.of(flag_); })
          .writes([this](uint32_t v) {
            val(ADCCON) = v & 0x3e;   // ENABLE_START clears itself; FLAG is read-only
            // The register is stored first because start() reads the sleep bit back from it: a
            // write of 0x01 leaves standby and starts a conversion in one go.
            if (adccon::enable_start(v)) start();
          }),
      Reg("rADCPSR", ADCPSR, 32, Access::RW, 0x0).writes([this](uint32_t v) { val(ADCPSR) = v & 0xff; }),
      Reg("rADCDAT", ADCDAT, 32, Access::RO, 0x0)
          .reads([this] {
            uint32_t d = get(ADCDAT);
            // This read returns the previous result and arms the next conversion.
            if (adccon::read_start(get(ADCCON))) start();
            return d;
          })
          .peeks([this] { return get(ADCDAT); }),
  });
}

bool Adc::standby() const { return adccon::sleep(get(ADCCON)); }

void Adc::reset() {
  RegisterBlock::reset();
  // Without the cancel, a conversion begun before the reset would still raise the flag and the
  // interrupt. The input codes are kept.
  ev_.cancel();
  flag_ = false;
}

void Adc::start() {
  if (standby()) {
    warn_once("sleep", "conversion started with the ADC in standby (rADCCON bit 5): nothing converts");
    return;
  }
  if (!clkpow_.gate_on(ClockPower::kAdc)) {
    warn_once("gate", "conversion started with the ADC clock off (rCLKCON bit 12): nothing converts");
    return;
  }
  flag_ = false;
  // A prescaler of 19 gives 16 * 2 * 20 = 640 MCLK cycles.
  uint64_t cycles = kClocksPerConversion * 2 * (get(ADCPSR) + 1);
  ev_.arm_in(clock().cycles_to_ps(cycles));
}

void Adc::done() {
  // The channel is looked up when the conversion ends, so a control write in between decides which
  // input is taken.
  val(ADCDAT) = in_[adccon::channel(get(ADCCON))];
  flag_ = true;
  irq.pulse();
}

void Adc::state(Archive& a) {
  RegisterBlock::state(a);
  a.io(in_);
  a.io(flag_);
  a.io(ev_);
}

}  // namespace vb
