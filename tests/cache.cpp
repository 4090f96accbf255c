// Cache memory test: the internal 8 KB cache memory seen as plain memory
// with the cache off, each region marched through by the March C-
// algorithm (a write pass, four read-then-write passes up and down, a read
// pass), then the two sets that remain SRAM in the 4 KB cache mode.  Each
// mismatch is printed as it is found.
#include "tests.h"

namespace {

// Internal memory with the cache off (word addresses).
constexpr U32 kSetBase[4] = {0x10000000, 0x10000800, 0x10001000, 0x10001800};
constexpr U32 kTagBase[4] = {0x10002000, 0x10002800, 0x10003000, 0x10003800};
constexpr U32 kLruBase = 0x10004000;
constexpr int kSetUnit = 0x1ff;       // 512 words per set
constexpr int kTagUnit = 0x7f;        // 128 entries, 16 bytes apart
constexpr U32 kTagMask = 0x1ffff;     // the 17 bits of a tag entry
constexpr U32 kLruMask = 0xf;         // the 4 bits of an LRU entry

constexpr U32 kDataPatterns[] = {0x00000000, 0x0f0f0f0f, 0x33333333, 0x55555555, 0xaaaaaaaa};
constexpr U32 kTagPatterns[] = {0x00000000, 0x0000ffff, 0x00ff00ff, 0x0f0f0f0f, 0x33333333, 0x55555555};

inline volatile U32 *cell(U32 *pt) { return (volatile U32 *)pt; }

void test_set(int n) {
  for (U32 p : kDataPatterns) MarchCMinus32((int)kSetBase[n], kSetUnit, p);
}

}  // namespace

extern "C" {

int marchError;

// One march element over unit + 1 words, stepping incdec words: each word
// is read before it is written; it should hold what the previous element
// wrote, ~pattern.
void _MarchSub1(U32 *pt, int unit, U32 pattern, int incdec) {
  for (U32 i = 0; i <= (U32)unit; i++) {
    U32 rp = *cell(pt);
    *cell(pt) = pattern;
    if (rp != ~pattern) {
      marchError = 1;
      Uart_Printf("ERROR1:A=%x,RP=%x,WP=%x \n", (unsigned)pt, (unsigned)rp, (unsigned)~pattern);
    }
    pt += incdec;
  }
}

void MarchCMinus32(int address, int unit, U32 pattern) {
  U32 *first = (U32 *)address, *last = first + unit;
  for (U32 i = 0; i <= (U32)unit; i++) *cell(first + i) = pattern;
  _MarchSub1(first, unit, ~pattern, 1);
  _MarchSub1(first, unit, pattern, 1);
  _MarchSub1(last, unit, ~pattern, -1);
  _MarchSub1(last, unit, pattern, -1);
  for (U32 i = 0; i <= (U32)unit; i++) {
    if (*cell(first + i) != pattern) {
      marchError = 1;
      Uart_Printf("ERROR0:%x\n", (unsigned)(first + i));
    }
  }
}

// The same for cells 16 bytes apart of which only the bits in mask exist:
// the other bits read back anything and are not compared.
void _MarchSub1_10(U32 *pt, int unit, U32 pattern, int incdec, U32 mask) {
  U32 *pt2 = pt;
  for (U32 i = 0; i <= (U32)unit; i++) {
    U32 rp = *cell(pt);
    *cell(pt) = pattern;
    if ((rp & mask) != (~pattern & mask)) {
      marchError = 1;
      Uart_Printf("ERROR1:A=%x,RP=%x,WP=%x pt2=%x \n", (unsigned)pt, (unsigned)rp, (unsigned)~pattern,
                  (unsigned)pt2);
    }
    pt += incdec;
  }
}

void MarchCMinusM_10(int address, int unit, U32 pattern, U32 mask) {
  U32 *first = (U32 *)address, *last = first + 4 * unit;
  for (U32 i = 0; i <= (U32)unit; i++) *cell(first + 4 * i) = pattern;
  _MarchSub1_10(first, unit, ~pattern, 4, mask);
  _MarchSub1_10(first, unit, pattern, 4, mask);
  _MarchSub1_10(last, unit, ~pattern, -4, mask);
  _MarchSub1_10(last, unit, pattern, -4, mask);
  for (U32 i = 0; i <= (U32)unit; i++) {
    if ((*cell(first + 4 * i) & mask) != (pattern & mask)) {
      marchError = 1;
      Uart_Printf("ERROR0:%x\n", (unsigned)(first + 4 * i));
    }
  }
}

// Every tag and LRU entry cleared with the cache off (every cache line
// invalid afterwards).
void FlushCache(void) {
  U32 saveSyscfg = rSYSCFG;
  rSYSCFG = SYSCFG_0KB;
  for (U32 a = 0x10002000; a < 0x10004800; a += 16) *(volatile U32 *)a = 0;
  rSYSCFG = saveSyscfg;
}

int Test_Cache(void) {
  Uart_Printf("Cache(Internal RAM) Cell Test by March C-\n");
  U32 saveSyscfg = rSYSCFG;
  marchError = 0;
  rSYSCFG = SYSCFG_0KB;

  for (int n = 0; n < 4; n++) {
    test_set(n);
    Uart_Printf("Set%d is tested!\n", n);
  }
  for (int n = 0; n < 4; n++) {
    for (U32 p : kTagPatterns) MarchCMinusM_10((int)kTagBase[n], kTagUnit, p, kTagMask);
    Uart_Printf("TagRAM%d is tested!\n", n);
  }
  for (U32 p : kTagPatterns) MarchCMinusM_10((int)kLruBase, kTagUnit, p, kLruMask);
  Uart_Printf("LRU is tested!\n");

  Uart_Printf("4KB internal SRAM test.\n");
  rSYSCFG = SYSCFG_4KB;
  test_set(2);
  Uart_Printf("Set2 is tested at 4KB!\n");
  test_set(3);
  Uart_Printf("Set3 is tested at 4KB!\n");

  rSYSCFG = saveSyscfg;
  return marchError == 0 ? 1 : 0;
}

}  // extern "C"
