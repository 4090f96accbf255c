// Ventrel: USB standard requests on the control endpoint, descriptor
// transfers and the LED endpoint, over the PDIUSBD12 command layer.
#include "ventrel.h"

#include "console.h"
#include "ledpacket.h"
#include "sysutils.h"

extern "C" {

U8 usb_remote_wake;
U8 usb_config;
U8 UsbSendDescF;
S32 send_remain;
U32 send_ptr;
U8 usb_addr_pending;

const UsbDescBlock ThisDevDesc = {
    // Device: USB 1.1, class per interface, 16-byte control packets,
    // vendor 0x0471, product 0x0222, release 1.13, no strings, one
    // configuration.
    {UsbDevDescSize, UsbDevDescType, 0x0110, 0x00, 0x00, 0x00, Ep0PacketSize,
     0x0471, 0x0222, 0x0113, 0, 0, 0, 0x01},
    // Configuration 1: one interface, bus powered, 100 mA.
    {UsbCfgDescSize, UsbCfgDescType, UsbTotalCfgDescSize, 0x01, 0x01, 0x00, 0x80, 0x32},
    // Interface 0: mass storage, UFI, bulk-only, two endpoints.
    {UsbItfDescSize, UsbItfDescType, 0x00, 0x00, EndpCnt, UsbClassMassStorage,
     UsbSubClassUfi, UsbProtocolBulk, 0x00},
    // Endpoint 2 IN, bulk, 64 bytes.
    {UsbEndpDescSize, UsbEndpDescType, 0x82, UsbEndpBulk, Ep2PacketSize, 0x00},
    // Endpoint 2 OUT, bulk, 64 bytes: the LED commands.
    {UsbEndpDescSize, UsbEndpDescType, 0x02, UsbEndpBulk, Ep2PacketSize, 0x00},
};

const UsbReqFn StdDevReq[16] = {
    UsbGetStatus,         // 0 GET_STATUS
    UsbClrFeature,        // 1 CLEAR_FEATURE
    UsbReserved,          // 2
    UsbSetFeature,        // 3 SET_FEATURE
    UsbReserved,          // 4
    UsbSetAddress,        // 5 SET_ADDRESS
    UsbGetDescriptor,     // 6 GET_DESCRIPTOR
    UsbReserved,          // 7 SET_DESCRIPTOR
    UsbGetConfiguration,  // 8 GET_CONFIGURATION
    UsbSetConfiguration,  // 9 SET_CONFIGURATION
    UsbGetInterface,      // 10 GET_INTERFACE
    UsbSetInterface,      // 11 SET_INTERFACE
    UsbReserved,          // 12 SYNCH_FRAME
    UsbReserved,          // 13
    UsbReserved,          // 14
    UsbReserved,          // 15
};

} // extern "C"

namespace {

// Setup packet fields, by position.
constexpr int kReqType = 0;
constexpr int kRequest = 1;
constexpr int kValueLo = 2;
constexpr int kValueHi = 3;
constexpr int kIndexLo = 4;
constexpr int kIndexHi = 5;
constexpr int kLengthLo = 6;
constexpr int kLengthHi = 7;

constexpr U8 kDirIn = 0x80;           // bmRequestType bit 7: device to host
constexpr U8 kTypeMask = 0x60;        // bmRequestType bits 5-6: 0 standard, else class, vendor
constexpr U8 kRecipientMask = 0x1f;
constexpr U8 kRecipientDevice = 0;
constexpr U8 kRecipientEndpoint = 2;

// Feature selectors.
constexpr U8 kFeatureEndpointHalt = 0;
constexpr U8 kFeatureRemoteWakeup = 1;

// Controller endpoint index of the endpoint in wIndex low: twice the
// endpoint number, plus 1 for IN.
inline U8 EpIndex(U8 wIndexLo)
{
    return static_cast<U8>(static_cast<U8>(wIndexLo * 2) + ((wIndexLo & 0x80) ? 1 : 0));
}

// An endpoint the host may address in this state: the control endpoint
// (0x00, 0x80) always, the bulk endpoints of the interface (0x02, 0x82)
// once configured.  Endpoint 1 is in no descriptor.  Any other wIndex
// would also turn the endpoint commands below into other controller
// commands (0x42 + 2 * 0x48 is Set Address, 0x40 + 0xb3 Set Mode).
inline bool EpInUse(U8 wIndexLo)
{
    U8 num = wIndexLo & 0x7f;
    if (num == 0)
        return true;
    return num == 2 && usb_config != 0;
}

inline void StallControl()
{
    D12SetEpStat(0, D12EpStall);
    D12SetEpStat(1, D12EpStall);
}

inline void ReplyZeroLength(U8 *SetupPkt)
{
    D12WrEp(1, SetupPkt, 0);
}

// The checks shared by CLEAR_FEATURE and SET_FEATURE: a host-to-device
// request with no data, to the device (remote wakeup, which can only be
// cleared: the configuration does not offer it) or to an endpoint in use
// (endpoint halt, the only endpoint feature).  The endpoint's index goes
// to *ep.
bool FeatureRequestOk(const U8 *s, bool set, U8 *ep)
{
    if (s[kReqType] & kDirIn)
        return false;
    if (s[kValueHi] || s[kIndexHi] || s[kLengthLo] || s[kLengthHi])
        return false;
    U8 recipient = s[kReqType] & kRecipientMask;
    if (recipient == kRecipientDevice)
        return s[kIndexLo] == 0 && s[kValueLo] == kFeatureRemoteWakeup && !set;
    if (recipient == kRecipientEndpoint) {
        if (s[kValueLo] != kFeatureEndpointHalt || !EpInUse(s[kIndexLo]))
            return false;
        *ep = EpIndex(s[kIndexLo]);
        return true;
    }
    return false;
}

// The packet in control OUT once control OUT is not stalled: a data packet
// is read out (and so freed); true when what is there is a setup packet,
// which Clear Buffer cannot free before it is acknowledged.
bool SetupWaiting()
{
    U8 drop[Ep0PacketSize];
    D12SelEp(0);
    if (!(D12Cmd & D12EpFull))
        return false;
    D12RdEp(0, drop, sizeof drop);
    D12SelEp(0);
    return (D12Cmd & D12EpFull) != 0;
}

// The setup packet in control OUT: read, acknowledged, answered or
// refused.  A request may take its time (GET_CONFIGURATION prints first,
// for about 2 ms), and the controller goes on taking packets on control OUT
// meanwhile: the data stage of a control write, or a new setup packet (the
// host resends one whose ACK it did not get).  The stall commands that
// refuse a request clear both control endpoints' interrupt flags, so such a
// packet would never be read and would keep the buffer full (on a
// controller that takes no setup packet while that buffer is full, nothing
// would be answered again until a bus reset).  So before a stall, control
// OUT is looked at: a data packet is read out and the request stalled; a
// new setup packet replaces the request, unstalled, and the result is
// true.  After the stall only a setup packet can come (it releases the
// stall and raises its own flag); a data packet that came in the moment
// between the look and the stall is freed.
bool Ep0Request()
{
    U8 SetupPkt[8];

    if (D12RdEp(0, SetupPkt, 8) != 8) {
        StallControl();
        return false;
    }
    // A new request: a SET_ADDRESS whose status stage never ended is over.
    usb_addr_pending = 0;
    D12AckEp(0);
    D12AckEp(1);
    // Standard requests only, by their full request code; class and vendor
    // requests (a mass-storage driver's, say) are not this device's.
    U8 req = SetupPkt[kRequest];
    if ((SetupPkt[kReqType] & kTypeMask) == 0 && req < 16 && !StdDevReq[req](SetupPkt))
        return false;
    if (SetupWaiting())
        return true;
    StallControl();
    U8 drop[Ep0PacketSize];
    D12RdEp(0, drop, sizeof drop);
    return false;
}

// The setup packet in control OUT, and each one that replaces a request
// while it is being refused.
void ServeSetups()
{
    while (Ep0Request()) {
        // Reading the new packet's status clears its interrupt flag: it is
        // handled here, not again.
        D12RdLastTrStat(0);
        (void)D12Cmd;
    }
}

} // namespace

extern "C" {

U8 UsbInit(void)
{
    UsbSendDescF = 0;
    if (UsbRdChipId() != 0x1210)
        return 1;
    D12SetDma(MyD12DmaCfg);
    if (D12GetDma() != MyD12DmaCfg)
        return 1;
    // Off the bus for a moment, so that the host sees a fresh attach.
    D12SetMode(MyD12EpCfgOff, D12Pll24M);
    sysUtilsDelay(20000);
    D12SetMode(MyD12EpCfgOn, D12Pll24M);
    return 0;
}

void D12Ep0IntProc(void)
{
    U8 SetupPkt[8];

    U8 sending = UsbSendDescF;
    UsbSendDescF = 0;   // any control OUT packet ends a descriptor transfer
    D12RdLastTrStat(0);
    U8 stat = D12Cmd;
    if (!(stat & D12LastSetup)) {
        // No setup packet.  Whatever the buffer holds is read out, so that
        // it is free for the next setup packet.  The host's zero-length
        // status packet at the end of a control read is all this device
        // expects here: it needs no answer, and a repeat of it (the host
        // resends it when our handshake was lost) is then acknowledged by
        // the controller.  Data bytes would be the data stage of a control
        // write, which no request of this device has: both control
        // endpoints stall.  An event that left no packet (a NAK or an
        // error, reported in the all-interrupts mode) finds the buffer
        // empty and needs nothing.
        U8 n = D12RdEp(0, SetupPkt, 8);
        // In the all-interrupts mode a NAK overwrites the status: the
        // host's data stage of a control write, refused while a setup
        // packet not yet seen locks the buffer, hides that setup packet's
        // status.  Unless the status is that of a packet received, a
        // packet still there after the read-out (whose Clear Buffer frees
        // anything else) is such a setup packet, and is served.
        if ((stat & (D12LastOk | D12LastOverwritten)) != D12LastOk) {
            D12SelEp(0);
            if (D12Cmd & D12EpFull) {
                ServeSetups();
                return;
            }
        }
        if (n != 0) {
            StallControl();
            return;
        }
        // A status packet that comes before the host has taken the whole
        // descriptor (it wanted less) ends the transfer there.  The next
        // packet may already wait in control IN, validated, and the
        // controller cannot take it back: control IN is stalled, so that
        // an IN token after the status stage gets a stall rather than the
        // rest of the old descriptor, until the next setup packet flushes
        // the buffer and releases the stall.
        D12SelEp(1);
        if (sending || (D12Cmd & D12EpFull))
            D12SetEpStat(1, D12EpStall);
        return;
    }
    ServeSetups();
}

void D12Ep1IntProc(void)
{
    D12RdLastTrStat(1);   // clears the interrupt; the status is not needed
    // The status packet of SET_ADDRESS is the one packet in control IN
    // then: once the host has taken it, the new address is given to the
    // controller.  Given earlier, a controller that switches at once would
    // not answer that status stage at the old address.
    if (usb_addr_pending) {
        D12SelEp(1);
        if (!(D12Cmd & D12EpFull)) {
            D12SetAddr(usb_addr_pending);
            usb_addr_pending = 0;
        }
    }
    if (UsbSendDescF)
        UsbSendDesc();
}

void D12Ep2IntProc(void)
{
    D12SetEpStat(2, D12EpStall);
}

void D12Ep3IntProc(void)
{
    D12SetEpStat(3, D12EpStall);
}

// One LED command packet of n bytes in buf.
static void LedPacket(const U8 *buf, U8 n)
{
    if (n != LEDCMD_SIZE)
        return;
    if (LedCmdMarker(buf) != LEDCMD_MARKER)
        return;
    ShowLed(LedCmdWord(buf));
    printf("Data Received:");
    for (int k = 0; k < LEDCMD_SIZE; k++)
        printf("0x%02x ", buf[k]);
    printf("\n");
}

void D12Ep4IntProc(void)
{
    U8 buf[Ep2PacketSize];

    D12RdLastTrStat(4);
    // Endpoint 2 OUT has two buffers, and both may be full by now with one
    // interrupt flag for the two packets: each is read (and freed in the
    // controller whatever it holds) in turn.  The second read finds the
    // buffer empty, with nothing but Select Endpoint, when one packet was
    // there.
    for (int b = 0; b < 2; b++) {
        U8 n = D12RdEp(4, buf, Ep2PacketSize);
        LedPacket(buf, n);
    }
}

void D12Ep5IntProc(void)
{
}

void D12BusRstProc(void)
{
    // The host starts again from the default state: unconfigured, no
    // remote wakeup, nothing in progress on the control endpoint.  The
    // function is enabled at address 0 for it (a controller may leave it
    // disabled after a bus reset until told).
    usb_config = 0;
    usb_remote_wake = 0;
    UsbSendDescF = 0;
    usb_addr_pending = 0;
    D12SetAddr(0x80);
}

void D12SuspChgProc(void)
{
}

void UsbSendDesc(void)
{
    // A packet of exactly Ep0PacketSize keeps the transfer going, so a
    // descriptor whose length is a multiple of 16 ends with a zero-length
    // packet.
    UsbSendDescF = send_remain >= Ep0PacketSize ? 1 : 0;
    S32 n = send_remain < Ep0PacketSize ? send_remain : Ep0PacketSize;
    if (n < 0)
        n = 0;
    D12WrEp(1, reinterpret_cast<const U8 *>(send_ptr), static_cast<U8>(n));
    send_remain -= Ep0PacketSize;
    send_ptr += Ep0PacketSize;
}

U8 UsbGetStatus(U8 *SetupPkt)
{
    U8 *s = SetupPkt;
    if (s[kValueLo] || s[kValueHi] || s[kIndexHi] || s[kLengthHi] || s[kLengthLo] != 2)
        return 1;

    U8 first;
    if (s[kReqType] == 0x80 && s[kIndexLo] == 0) {
        first = usb_remote_wake ? 0x02 : 0x00;   // remote wakeup; not self-powered
    } else if (s[kReqType] == 0x81 && s[kIndexLo] == 0 && usb_config) {
        first = 0x00;   // interface 0 exists once configured
    } else if (s[kReqType] == 0x82 && EpInUse(s[kIndexLo])) {
        D12SelEp(EpIndex(s[kIndexLo]));
        first = (D12Dat & D12EpStalled) ? 0x01 : 0x00;   // halt
    } else {
        return 1;
    }
    s[0] = first;
    s[1] = 0;
    D12WrEp(1, s, 2);
    return 0;
}

U8 UsbClrFeature(U8 *SetupPkt)
{
    U8 ep = 0;
    if (!FeatureRequestOk(SetupPkt, false, &ep))
        return 1;
    if ((SetupPkt[kReqType] & kRecipientMask) == kRecipientDevice)
        usb_remote_wake = 0;
    else if (ep > 1)
        D12SetEpStat(ep, D12EpStart);   // also resets the data toggle, as the host does
    // The control endpoint's halt ends with the next setup packet by
    // itself; Set Endpoint Status there would reset the toggle of the
    // status packet below to DATA0.
    ReplyZeroLength(SetupPkt);
    return 0;
}

U8 UsbSetFeature(U8 *SetupPkt)
{
    U8 ep = 0;
    if (!FeatureRequestOk(SetupPkt, true, &ep))
        return 1;
    // Endpoint 2; the control endpoint's halt would last only until the
    // next setup packet, and Set Endpoint Status would reset the toggle of
    // the status packet below.
    if (ep > 1)
        D12SetEpStat(ep, D12EpStall);
    ReplyZeroLength(SetupPkt);
    return 0;
}

U8 UsbSetAddress(U8 *SetupPkt)
{
    U8 *s = SetupPkt;
    if (s[kReqType] || s[kValueHi] || s[kIndexLo] || s[kIndexHi] || s[kLengthLo] ||
        s[kLengthHi])
        return 1;
    // USB addresses are 7 bits; a larger value would end up as another
    // address than the host asked for.
    if (s[kValueLo] > 0x7f)
        return 1;
    // The status stage goes out at the old address; D12Ep1IntProc gives
    // the controller the new one (enabled) when it is over.
    usb_addr_pending = static_cast<U8>(s[kValueLo] | 0x80);
    ReplyZeroLength(s);
    return 0;
}

U8 UsbGetDescriptor(U8 *SetupPkt)
{
    U8 *s = SetupPkt;
    // One device and one configuration descriptor: index 0 of each.
    if (s[kReqType] != 0x80 || s[kValueLo] != 0)
        return 1;
    if (s[kValueHi] == UsbDevDescType) {
        send_ptr = reinterpret_cast<U32>(&ThisDevDesc.DevDesc);
        send_remain = UsbDevDescSize;
    } else if (s[kValueHi] == UsbCfgDescType) {
        send_ptr = reinterpret_cast<U32>(&ThisDevDesc.CfgDesc);
        send_remain = UsbTotalCfgDescSize;
    } else {
        return 1;
    }
    // A wLength of 256 or more never shortens the transfer.
    if (s[kLengthHi] == 0 && s[kLengthLo] < send_remain)
        send_remain = s[kLengthLo];
    UsbSendDesc();
    return 0;
}

U8 UsbGetConfiguration(U8 *SetupPkt)
{
    U8 *s = SetupPkt;
    printf("UsbGetConfiguration ().\n");
    if (s[kReqType] != 0x80 || s[kValueLo] || s[kValueHi] || s[kIndexLo] || s[kIndexHi] ||
        s[kLengthHi] || s[kLengthLo] != 1)
        return 1;
    s[0] = usb_config ? 1 : 0;
    D12WrEp(1, s, 1);
    return 0;
}

U8 UsbSetConfiguration(U8 *SetupPkt)
{
    U8 *s = SetupPkt;
    if (s[kReqType] || s[kValueHi] || s[kIndexLo] || s[kIndexHi] || s[kLengthLo] ||
        s[kLengthHi])
        return 1;
    if (s[kValueLo] > 1)
        return 1;
    usb_config = s[kValueLo];
    D12SetEp(usb_config);
    // Configured: the bulk endpoints run; unconfigured: they are stalled.
    U8 stat = usb_config ? D12EpStart : D12EpStall;
    D12SetEpStat(4, stat);
    D12SetEpStat(5, stat);
    ReplyZeroLength(s);
    return 0;
}

U8 UsbGetInterface(U8 *SetupPkt)
{
    U8 *s = SetupPkt;
    if (s[kReqType] != 0x81 || s[kValueLo] || s[kValueHi] || s[kIndexLo] || s[kIndexHi] ||
        s[kLengthHi] || s[kLengthLo] != 1)
        return 1;
    if (!usb_config)
        return 1;   // no interface before the configuration
    s[0] = 0;   // the only alternate setting
    D12WrEp(1, s, 1);
    return 0;
}

U8 UsbSetInterface(U8 *SetupPkt)
{
    return 1;
}

U8 UsbReserved(U8 *SetupPkt)
{
    return 1;
}

} // extern "C"
