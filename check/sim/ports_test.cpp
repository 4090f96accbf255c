// I/O ports and external interrupts: pin levels, LEDs and keys on the
// board's wiring, EINT trigger modes and EXTINTPND.
#include "prog_fixture.h"

using namespace vb;

namespace {

struct PortsProg : CpuProgram {};

TEST_F(PortsProg, LedsLightOnlyFromOutputPinsDrivenHigh) {
  poke(rPDATC, 0xe);        // latch set, pins still inputs (reset: function)
  EXPECT_EQ(h.leds(), 0u);
  poke(rPCONC, 0x54);       // PC1-PC3 outputs
  EXPECT_EQ(h.leds(), 7u);
  poke(rPDATC, 0x4);
  EXPECT_EQ(h.leds(), 2u);  // LED 2 only
  poke(rPCONC, 0x14);       // PC3 back to input
  poke(rPDATC, 0xe);
  EXPECT_EQ(h.leds(), 3u);
  ASSERT_GE(h.led_log().size(), 3u);
}

TEST_F(PortsProg, InputPinsReadTheKeys) {
  poke(rPCONG, 0);  // all inputs
  poke(rPUPG, 0);   // pull-ups on
  EXPECT_EQ(peek(rPDATG) & 0xf0, 0xf0u);
  h.press_key(2);
  EXPECT_EQ(peek(rPDATG) & 0xf0, 0xb0u);
  h.press_key(0);
  EXPECT_EQ(peek(rPDATG) & 0xf0, 0xa0u);
  h.release_key(2);
  h.release_key(0);
  h.release_key(0);  // already up: no change
  EXPECT_EQ(peek(rPDATG) & 0xf0, 0xf0u);
  const auto& log = h.board().keys.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].key, 2);
  EXPECT_TRUE(log[0].down);
  EXPECT_EQ(log[3].key, 0);
  EXPECT_FALSE(log[3].down);
  EXPECT_LE(log[0].t, log[3].t);
  // Output pins read back their latch.
  poke(rPCONG, 0x5500);
  poke(rPDATG, 0x50);
  EXPECT_EQ(peek(rPDATG) & 0xf0, 0x50u);
}

TEST_F(PortsProg, LowLevelKeyRequestStaysWhileHeld) {
  poke(rPCONG, 0xff00);     // PG4-7: EINT4-7
  poke(rEXTINT, 0);         // low level
  h.press_key(1);
  EXPECT_EQ(peek(rEXTINTPND), 0x2u);
  EXPECT_TRUE(peek(rINTPND) & BIT_EINT4567);
  poke(rEXTINTPND, 0x2);    // cleared, but the key is still down
  EXPECT_EQ(peek(rEXTINTPND), 0x2u);
  h.release_key(1);
  poke(rEXTINTPND, 0x2);
  EXPECT_EQ(peek(rEXTINTPND), 0u);
  poke(rI_ISPC, BIT_EINT4567);
  EXPECT_EQ(peek(rINTPND) & BIT_EINT4567, 0u);
}

TEST_F(PortsProg, EdgeTriggeredKeyPendsOnce) {
  const struct { uint32_t mode; bool on_press, on_release; } cases[] = {
      {0x2, true, false}, {0x4, false, true}, {0x6, true, true}};
  for (auto& c : cases) {
    poke(rPCONG, 0xff00);
    poke(rEXTINT, c.mode << 16);  // EINT4 = key 0
    poke(rEXTINTPND, 0xf);
    h.press_key(0);
    EXPECT_EQ(peek(rEXTINTPND) & 1, c.on_press ? 1u : 0u) << c.mode;
    poke(rEXTINTPND, 0x1);
    EXPECT_EQ(peek(rEXTINTPND) & 1, 0u) << "an edge request does not come back by itself";
    h.release_key(0);
    EXPECT_EQ(peek(rEXTINTPND) & 1, c.on_release ? 1u : 0u) << c.mode;
    poke(rEXTINTPND, 0xf);
  }
}

TEST_F(PortsProg, KeyPinNotInEintFunctionRaisesNothing) {
  poke(rPCONG, 0);  // inputs, not EINT
  poke(rEXTINT, 0);
  h.press_key(3);
  EXPECT_EQ(peek(rEXTINTPND), 0u);
  EXPECT_EQ(peek(rINTPND) & BIT_EINT4567, 0u);
}

}  // namespace

// The LEDs sit where the board wires them: on the monitor's board LED1 is
// on PE5 and LED2-LED4 on PC1-PC3; on the standard board PE5 lights nothing.
TEST(PortsWiring, LedsFollowTheBoardVariant) {
  const struct { const char* board; unsigned pe5, pc1, count; } cases[] = {{"default", 0, 1, 3}, {"sound", 1, 2, 4}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.board);
    BoardOptions o;
    o.wiring = c.board;
    Harness h(o);
    h.start(fw_image("check/progs/cpu.elf"));
    h.run_ms(0.1);
    EXPECT_EQ(h.board().leds.count(), (int)c.count);
    h.call("poke", {rPCONE, 0x1 << 10});   // PE5 output
    h.call("poke", {rPDATE, 0x20});
    EXPECT_EQ(h.leds(), c.pe5);
    h.call("poke", {rPDATE, 0});
    h.call("poke", {rPCONC, 0x1 << 2});    // PC1 output
    h.call("poke", {rPDATC, 0x2});
    EXPECT_EQ(h.leds(), c.pc1);
  }
}

TEST(PortsWiring, UnknownBoardVariantIsRefused) {
  BoardOptions o;
  o.wiring = "nosuch";
  EXPECT_THROW({ Board b(o); }, std::invalid_argument);
}

// An image toggling its LEDs without a pause: the LED log keeps its bound
// (with one warning) and still counts every change.
TEST_F(PortsProg, LedLogIsBoundedWhenLedsToggleFlatOut) {
  poke(rPCONC, 0x54);
  const uint32_t n = Leds::kMaxChanges + 1000;
  h.call("toggle_leds", {n}, 5000);
  EXPECT_EQ(h.led_log().size(), Leds::kMaxChanges);
  EXPECT_EQ(h.board().leds.changes(), n);
  EXPECT_EQ(h.leds(), n % 2 ? 7u : 0u);
  int warnings = 0;
  for (auto& l : h.log()) warnings += l.find("LED log full") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

namespace {

// A waiting loop may sleep through a write that changes nothing: a data
// latch of ports A-F given the value it holds, full width.  A new value,
// a narrower write, a configuration register, and port G (whose writes
// also evaluate the external interrupts) always count as work.
TEST_F(PortsProg, OnlyALatchGivenItsOwnValueIsARepeatableWrite) {
  poke(rPCONC, 0x54);
  poke(rPDATC, 0xe);
  poke(rPDATG, 0x30);
  Ports& p = h.board().chip.ports;
  const uint32_t pdatc = rPDATC - p.base(), pdatg = rPDATG - p.base(), pconc = rPCONC - p.base();
  const struct {
    const char* what;
    uint32_t off;
    unsigned size;
    bool write;
    uint32_t value;
    bool repeatable;
  } cases[] = {
      {"rPDATC, its value", pdatc, 4, true, 0xe, true},
      {"rPDATC, its value and bits above its pins", pdatc, 4, true, 0xffff000e, true},
      {"rPDATC, a new value", pdatc, 4, true, 0x6, false},
      {"rPDATC, a byte of its value", pdatc, 1, true, 0xe, false},
      {"rPDATC, a read", pdatc, 4, false, 0, false},
      {"rPCONC, its value", pconc, 4, true, 0x54, false},
      {"rPDATG, its value", pdatg, 4, true, 0x30, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(p.access_repeatable(c.off, c.size, c.write, c.value), c.repeatable) << c.what;
}

}  // namespace
