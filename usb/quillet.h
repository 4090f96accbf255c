// Quillet: the command layer of the board's PDIUSBD12 USB device controller.
//
// Each function performs one controller command (or one fixed sequence of
// commands) by byte-wide stores and loads at the controller's two bus
// addresses: a command byte goes to the command address (A0 = 1), the bytes
// of that command's data phase are then written to the data address, or
// read one at a time.  The layer keeps no state of its own and knows
// nothing about USB requests; its only caller is the request layer
// (ventrel.h), from the one context that services the controller.
//
// Endpoint index, as the controller numbers its six buffers:
//   0 control OUT, 1 control IN, 2 endpoint 1 OUT, 3 endpoint 1 IN,
//   4 endpoint 2 OUT (bulk, LED commands), 5 endpoint 2 IN (bulk).
// index = 2 * endpoint number, + 1 for the IN direction.
#ifndef USB_QUILLET_H
#define USB_QUILLET_H

#include "types.h"

// Bus addresses of the controller (bank 1, 8 bits wide).  Every access is a
// single byte store or load.  The controller delivers its next output byte
// on a read at either address.
#define D12Dat (*(volatile U8 *)0x2000000)   // data (A0 = 0)
#define D12Cmd (*(volatile U8 *)0x2000001)   // command (A0 = 1)

// Command forms that take the endpoint index.
#define D12SelEp(Ep)        (D12Cmd = (U8)(Ep))          // Select Endpoint
#define D12RdEpStat(Ep)     (D12Cmd = (U8)((Ep) | 0x80)) // Read Endpoint Status
#define D12RdLastTrStat(Ep) (D12Cmd = (U8)((Ep) | 0x40)) // Read Last Transaction Status

// Command codes.
#define D12CmdSetEpStat   ((U8)0x40)  // + index; write 1 byte
#define D12CmdSetAddr     ((U8)0xd0)  // write 1 byte
#define D12CmdSetEp       ((U8)0xd8)  // write 1 byte
#define D12CmdBuffer      ((U8)0xf0)  // Read Buffer / Write Buffer
#define D12CmdAckSetup    ((U8)0xf1)
#define D12CmdClrBuf      ((U8)0xf2)
#define D12CmdSetMode     ((U8)0xf3)  // write 2 bytes
#define D12CmdRdInt       ((U8)0xf4)  // read 2 bytes
#define D12CmdSendResume  ((U8)0xf6)
#define D12CmdValidBuf    ((U8)0xfa)
#define D12CmdDma         ((U8)0xfb)  // Set DMA (write) / Read DMA (read)
#define D12CmdRdChipId    ((U8)0xfd)  // read 2 bytes

// Select Endpoint status byte.
#define D12EpFull         ((U8)0x01)
#define D12EpStalled      ((U8)0x02)

// Read Last Transaction Status byte: the transaction succeeded; the last
// packet was a setup packet; a second event came before the status was read.
#define D12LastOk         ((U8)0x01)
#define D12LastSetup      ((U8)0x20)
#define D12LastOverwritten ((U8)0x80)

// Set Mode, configuration byte.
#define D12NoLazyClk      ((U8)0x02)
#define D12ClkRun         ((U8)0x04)
#define D12AllInt         ((U8)0x08)
#define D12SoftConnect    ((U8)0x10)
#define D12EpCfg0         ((U8)0x00)
#define D12EpCfg1         ((U8)0x40)
#define D12EpCfg2         ((U8)0x80)
#define D12EpCfg3         ((U8)0xc0)
#define D12EpCfgMask      ((U8)0x3f)

// Set Mode, clock-division byte: output clock 48 MHz / (value + 1).
#define D12Pll48M         ((U8)0)
#define D12Pll24M         ((U8)1)
#define D12Pll12M         ((U8)3)
#define D12Pll8M          ((U8)5)
#define D12Pll6M          ((U8)7)
#define D12Pll4M          ((U8)11)

// DMA byte.
#define D12Dma0           ((U8)0)
#define D12Dma1           ((U8)1)
#define D12Dma2           ((U8)2)
#define D12Dma3           ((U8)3)
#define D12DmaEn          ((U8)0x04)
#define D12DmaWr          ((U8)0x08)
#define D12DmaRld         ((U8)0x10)
#define D12SofIntEn       ((U8)0x20)
#define D12Ep4dInt        ((U8)0x40)  // interrupt of endpoint index 4
#define D12Ep5dInt        ((U8)0x80)  // interrupt of endpoint index 5

// Interrupt register, first byte: one bit per endpoint index, then bus
// reset and suspend change.
#define D12Ep0Int         ((U8)0x01)
#define D12Ep1Int         ((U8)0x02)
#define D12Ep2Int         ((U8)0x04)
#define D12Ep3Int         ((U8)0x08)
#define D12Ep4Int         ((U8)0x10)
#define D12Ep5Int         ((U8)0x20)
#define D12BusRst         ((U8)0x40)
#define D12SuspChg        ((U8)0x80)
// Interrupt register, second byte.
#define D12DmaEot         ((U8)0x01)

// Endpoint status for Set Endpoint Status.
#define D12EpStart        ((U8)0)
#define D12EpStall        ((U8)1)

// This board's settings: non-isochronous endpoints, every NAK and error
// reported, clocks kept running in suspend, no LazyClock; SoftConnect off
// or on.  DMA stays off; only the interrupt of endpoint index 4 is on.
#define MyD12EpCfgOff     ((U8)(D12EpCfg0 | D12AllInt | D12ClkRun | D12NoLazyClk))
#define MyD12EpCfgOn      ((U8)(MyD12EpCfgOff | D12SoftConnect))
#define MyD12DmaCfg       ((U8)D12Ep4dInt)

// How many times D12WrEp polls a full IN buffer before it gives up on the
// packet.  One poll is a Select Endpoint write, a status read and a few
// instructions: about 0.2 s at 40 MHz with zero-wait bus cycles, about
// 0.9 s with this board's slowest bank-1 timing (some 30 clocks per
// access).  A host that takes the buffer at all does so within a frame or
// two (1 ms each).
#define MyD12WrEpPolls    500000u

#ifdef __cplusplus
extern "C" {
#endif

// Set Endpoint Status: Stat D12EpStall (1) stalls, D12EpStart (0) runs.
void D12SetEpStat(U8 Ep, U8 Stat);
// Set Address / Enable: bits 0-6 the address, bit 7 enable.
void D12SetAddr(U8 Addr);
// Set Endpoint Enable: bit 0 enables the non-control endpoints.
void D12SetEp(U8 Val);
// Set DMA.
void D12SetDma(U8 Dma);
// Set Mode: configuration byte, then clock-division byte.
void D12SetMode(U8 Val1, U8 Val2);
// Send Resume.
void D12SendResume(void);
// Select Endpoint, Acknowledge Setup and, for index 0 only, Clear Buffer.
void D12AckEp(U8 Ep);
// Read Chip ID: first byte read in the high half (0x1210 on a PDIUSBD12).
U32 D12RdChipId(void);
// Read DMA.
U8 D12GetDma(void);
// Reads the packet in the buffer of index Ep into buf, at most cnt bytes,
// and frees the buffer (the rest of a longer packet is lost).  Returns the
// number of bytes stored; 0, with no further command, when the buffer is
// empty.
U8 D12RdEp(U8 Ep, U8 *buf, U8 cnt);
// Waits until the buffer of index Ep is free, writes cnt bytes from buf and
// validates them (cnt 0: a zero-length packet).  The wait is bounded: after
// MyD12WrEpPolls polls of a buffer that is still full, or at once when the
// endpoint is stalled, the packet is not written and the endpoint is
// stalled, so that the host sees a STALL on its next token instead of
// stale or out-of-order data.  A setup packet (control endpoints) or
// Set Endpoint Status releases the stall.
void D12WrEp(U8 Ep, const U8 *buf, U8 cnt);
// Read Interrupt Register: returns the first byte (endpoint, bus-reset and
// suspend bits); the second byte is read and dropped.
U8 D12RdInt(void);

#ifdef __cplusplus
}
#endif

// The request layer's generic names for this controller.
#define UsbRdChipId()  D12RdChipId()
#define UsbQueryInt()  D12RdInt()

#endif
