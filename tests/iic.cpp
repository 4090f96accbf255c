// IIC EEPROM test: all 128 bytes of the board's AT24C01 written through
// the IIC controller, read back and printed as a table.  The bytes move
// under an interrupt-driven state machine (IicInt, one interrupt per byte
// on the bus) that the byte routines set up and wait on.
//
// Every wait is bounded: an EEPROM that never acknowledges (none fitted,
// or a broken one) would otherwise hold the acknowledge poll for ever.
// The poll gives up after kPollAttempts unanswered attempts, far beyond
// the device's longest write cycle (10 ms), and a wait for an interrupt
// after about 20 ms; the test then says so and returns to the menu.
#include <string.h>

#include "tests.h"

namespace {

enum { WRDATA = 1, POLLACK = 2, RDDATA = 3, SETRDADDR = 4 };

// rIICCON: acknowledge on, IICCLK = MCLK / 16, interrupt on, pending flag
// cleared (the bus resumes), prescaler 15; without acknowledge for the
// last byte received.
constexpr U32 kResumeAck = 0xaf, kResumeNoAck = 0x2f;
// rIICSTAT: master transmit / receive with START, or with STOP.
constexpr U32 kTxStart = 0xf0, kRxStart = 0xb0, kTxStop = 0xd0, kRxStop = 0x90;
constexpr U32 kSlaveRx = 0x10;
constexpr U32 kOwnAddress = 0x10;
constexpr U32 kEeprom = 0xa0;
constexpr int kPollAttempts = 1000;   // at least 35 us each at 66 MHz

// A moment for SDA to settle before the clock edge that the resume starts.
inline void setup_time() {
  for (volatile int i = 0; i < 10; i++) {
  }
}

// Waits until done() holds, for about 20 ms at most (200 units of the
// calibrated delay loop; a pass here takes longer than a delay-loop pass).
template <typename F>
bool wait_until(F done) {
  for (long n = (long)delayLoopCount * 200; n > 0; n--)
    if (done()) return true;
  return done();
}

// The EEPROM did not answer: release the bus and leave the machine idle.
void give_up() {
  iicNoAnswer = 1;
  _iicMode = 0;
  rIICSTAT = kTxStop;
  rIICCON = kResumeAck;
  Delay(1);
}

// A received byte into the next entry of _iicData, never past its end.
inline void store_received() {
  U8 b = (U8)rIICDS;
  if (_iicPt < IICBUFSIZE) _iicData[_iicPt++] = b;
}

}  // namespace

extern "C" {

U8 _iicData[IICBUFSIZE];
volatile int _iicDataCount;
volatile int _iicStatus;
volatile int _iicMode;
int _iicPt;
volatile int iicNoAnswer;

// One interrupt per byte moved on the bus.
__attribute__((interrupt("IRQ"))) void IicInt(void) {
  rI_ISPC = BIT_IIC;
  U32 iicSt = rIICSTAT;
  switch (_iicMode) {
    case POLLACK:
      // The bus stays held until the waiting routine acts.
      _iicStatus = (int)iicSt;
      break;
    case RDDATA:
      if (_iicDataCount-- == 0) {
        store_received();
        rIICSTAT = kRxStop;
        rIICCON = kResumeAck;
        Delay(1);   // for the STOP to take effect
      } else {
        store_received();
        // The next byte is the last: no acknowledge for it.
        rIICCON = _iicDataCount == 0 ? kResumeNoAck : kResumeAck;
      }
      break;
    case WRDATA:
      if (_iicDataCount-- == 0) {
        rIICSTAT = kTxStop;
        rIICCON = kResumeAck;
        Delay(1);
      } else {
        rIICDS = _iicData[_iicPt++];
        setup_time();
        rIICCON = kResumeAck;
      }
      break;
    case SETRDADDR:
      // After the word address the bus stays held for the repeated START.
      if (_iicDataCount-- != 0) {
        rIICDS = _iicData[_iicPt++];
        setup_time();
        rIICCON = kResumeAck;
      }
      break;
    default:
      break;
  }
}

// Byte write, then acknowledge polling until the internal write cycle ends.
void Wr24C040(U32 slvAddr, U32 addr, U8 data) {
  _iicMode = WRDATA;
  _iicPt = 0;
  _iicData[0] = (U8)addr;
  _iicData[1] = data;
  _iicDataCount = 2;
  rIICDS = slvAddr;
  rIICSTAT = kTxStart;
  if (!wait_until([] { return _iicDataCount == -1; })) return give_up();

  _iicMode = POLLACK;
  for (int attempt = 0;; attempt++) {
    if (attempt == kPollAttempts) return give_up();
    rIICDS = slvAddr;
    _iicStatus = 0x100;
    rIICSTAT = kTxStart;
    rIICCON = kResumeAck;
    if (!wait_until([] { return _iicStatus != 0x100; })) return give_up();
    if (!(_iicStatus & 0x1)) break;   // acknowledged: the write cycle is over
  }
  rIICSTAT = kTxStop;
  rIICCON = kResumeAck;
  Delay(1);
}

// Random read: the word address in a write, then a repeated START to read.
void Rd24C040(U32 slvAddr, U32 addr, U8 *data) {
  _iicMode = SETRDADDR;
  _iicPt = 0;
  _iicData[0] = (U8)addr;
  _iicDataCount = 1;
  rIICDS = slvAddr;
  rIICSTAT = kTxStart;
  if (!wait_until([] { return _iicDataCount == -1; })) return give_up();

  _iicMode = RDDATA;
  _iicPt = 0;
  _iicDataCount = 1;
  rIICDS = slvAddr;
  rIICSTAT = kRxStart;
  rIICCON = kResumeAck;
  // The first byte stored is the address byte; the second is the data.
  if (!wait_until([] { return _iicDataCount == -1; })) return give_up();
  *data = _iicData[1];
}

void Test_Iic(void) {
  static U8 data[128];

  Uart_Printf("[IIC Test using AT24C01]\n");
  pISR_IIC = (unsigned)IicInt;
  rINTMSK = ~(BIT_GLOBAL | BIT_IIC);
  rIICCON = kResumeAck;
  rIICADD = kOwnAddress;
  rIICSTAT = kSlaveRx;
  iicNoAnswer = 0;

  Uart_Printf("First we write 0x00~0x7F into AT24C01.\n");
  for (U32 i = 0; i < 128; i++) {
    Wr24C040(kEeprom, i, (U8)(0x7f - i));
    if (iicNoAnswer) {
      Uart_Printf("No answer from the AT24C01 (0x%x) writing address 0x%x: IIC test stopped.\n",
                  (unsigned)kEeprom, (unsigned)i);
      return;
    }
  }
  memset(data, 0, sizeof data);

  Uart_Printf("Now, We read test data from AT24C01.\n");
  for (U32 i = 0; i < 128; i++) {
    Rd24C040(kEeprom, i, &data[i]);
    if (iicNoAnswer) {
      Uart_Printf("No answer from the AT24C01 (0x%x) reading address 0x%x: IIC test stopped.\n",
                  (unsigned)kEeprom, (unsigned)i);
      return;
    }
  }

  Uart_Printf("The returned data are :.\n");
  for (int j = 0; j < 8; j++) {
    for (int i = 0; i < 16; i++) Uart_Printf("%2x ", data[16 * j + i]);
    Uart_Printf("\n");
  }
}

}  // extern "C"
