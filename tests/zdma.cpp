// ZDMA memory-to-memory tests: a 512 KB buffer copied to another by one of
// the two general DMA channels in word, half-word and byte units, each
// transfer timed with the watchdog stopwatch and the copy checked by the
// byte sum of the destination.
#include <string.h>

#include "tests.h"

namespace {

constexpr U32 kBufSize = 0x80000;

// rZDISRCn / rZDIDESn: unit size in bits 31-30, address direction in bits
// 29-28 (01: up).  rZDICNTn: the count in bits 19-0, then channel enable
// (bit 20), interrupt at terminal count (bits 23-22 = 11), unit transfers
// (bits 27-26 = 01) of the whole-service protocol (bits 29-28 = 10).
constexpr U32 kSrcUp = 1u << 28;
constexpr U32 kDesOptionUp = 0x90000000;
constexpr U32 kCntControl = 0x24d00000;
constexpr U32 kStart = 1;

struct Pass { U8 fill; int dw; U32 sum; };
constexpr Pass kPasses[] = {{1, 2, 0x80000}, {2, 1, 0x100000}, {3, 0, 0x180000}};

// One channel's registers, its interrupt and its done flag.
struct Channel {
  volatile U32 &con, &isrc, &ides, &icnt;
  U32 bit;
  volatile int &done;
  const char *name;
};

Channel channel(int ch) {
  if (ch == 0) return {rZDCON0, rZDISRC0, rZDIDES0, rZDICNT0, BIT_ZDMA0, zdma0Done, "ZDMA0"};
  return {rZDCON1, rZDISRC1, rZDIDES1, rZDICNT1, BIT_ZDMA1, zdma1Done, "ZDMA1"};
}

void transfer(int ch, int srcAddr, int dstAddr, int length, int dw) {
  Channel c = channel(ch);
  c.done = 0;
  rINTMSK = ~(BIT_GLOBAL | c.bit);
  c.isrc = (U32)srcAddr | ((U32)dw << 30) | kSrcUp;
  c.ides = (U32)dstAddr | kDesOptionUp;
  c.icnt = (U32)length | kCntControl;
  c.con = kStart;
  Timer_Start(3);   // one count every 128 us
  while (c.done == 0) {
  }
  int t = Timer_Stop();
  Uart_Printf("%s %8x->%8x,%x:time=%f\n", c.name, (unsigned)srcAddr, (unsigned)dstAddr, (unsigned)length,
              t * 0.000128);
  rINTMSK = BIT_GLOBAL;
}

U32 byte_sum(const U8 *p, U32 n) {
  U32 sum = 0;
  for (U32 i = 0; i < n; i++) sum += ((const volatile U8 *)p)[i];
  return sum;
}

void test_channel(int ch) {
  Channel c = channel(ch);
  rINTMSK = rINTMSK | BIT_GLOBAL;
  if (ch == 0) pISR_ZDMA0 = (unsigned)Zdma0Done;
  else pISR_ZDMA1 = (unsigned)Zdma1Done;
  Uart_Printf("[%s MEM2MEM Test]\n", c.name);

  U8 *dst = (U8 *)malloc(kBufSize);
  U8 *src = (U8 *)malloc(kBufSize);
  if (!dst || !src) {
    // Both buffers lie in the 1 MB from dst up; without that much heap
    // left the test does not run.
    free(dst);
    Uart_Printf("Not enough heap for two buffers of 512 KB: test skipped.\n");
    return;
  }
  // Non-cacheable area 1 from dst to one page past dst + 1 MB, so that the
  // processor reads what the DMA wrote.
  U32 d = (U32)dst;
  rNCACHBE1 = ((((d + 0x100000) >> 12) + 1) << 16) | (d >> 12);
  if (ch == 0) Uart_Printf("dst=%x,src=%x\n", (unsigned)dst, (unsigned)src);

  for (const Pass &p : kPasses) {
    memset(src, p.fill, kBufSize);
    if (ch == 0) Zdma0Int((int)src, (int)dst, (int)kBufSize, p.dw);
    else Zdma1Int((int)src, (int)dst, (int)kBufSize, p.dw);
    memSum = byte_sum(dst, kBufSize);
    Uart_Printf("memSum=%8x:", (unsigned)memSum);
    Uart_Printf("%s", memSum == p.sum ? "O.K.\n" : "ERROR!!!\n");
  }

  free(src);
  free(dst);
}

}  // namespace

extern "C" {

volatile int zdma0Done, zdma1Done;
U32 memSum;

// End-of-transfer interrupts.
__attribute__((interrupt("IRQ"))) void Zdma0Done(void) {
  rI_ISPC = BIT_ZDMA0;
  zdma0Done = 1;
}

__attribute__((interrupt("IRQ"))) void Zdma1Done(void) {
  rI_ISPC = BIT_ZDMA1;
  zdma1Done = 1;
}

// One transfer on the channel, waited for and timed.
void Zdma0Int(int srcAddr, int dstAddr, int length, int dw) { transfer(0, srcAddr, dstAddr, length, dw); }
void Zdma1Int(int srcAddr, int dstAddr, int length, int dw) { transfer(1, srcAddr, dstAddr, length, dw); }

void Test_Zdma0(void) { test_channel(0); }
void Test_Zdma1(void) { test_channel(1); }

}  // extern "C"
