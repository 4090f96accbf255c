// Ventrel: USB standard requests and the LED endpoint of the board's
// PDIUSBD12.
//
// The board is a USB 1.1 device with one configuration, one interface and a
// pair of 64-byte bulk endpoints (endpoint 2 IN and OUT).  Requests on the
// control endpoint go through the table StdDevReq; the device and
// configuration descriptors go out in 16-byte packets; LED command packets
// (ledpacket.h) received on endpoint 2 OUT are written to port C.
//
// The image that links this module runs the controller service loop:
//   if (UsbInit()) stop;
//   for (;;) { U8 i = UsbQueryInt(); UsbIntProc(i); }
// All handlers run in that one context, one after another; none is
// reentrant.
#ifndef USB_VENTREL_H
#define USB_VENTREL_H

#include "quillet.h"
#include "s3c44b0x.h"
#include "types.h"

// Descriptor types.
#define UsbDevDescType     1
#define UsbCfgDescType     2
#define UsbStrDescType     3
#define UsbItfDescType     4
#define UsbEndpDescType    5
#define UsbPwrDescType     6

// Descriptor sizes.
#define UsbDevDescSize     18
#define UsbCfgDescSize     9
#define UsbItfDescSize     9
#define UsbEndpDescSize    7

// Endpoint types.
#define UsbEndpControl     0
#define UsbEndpIsochronous 1
#define UsbEndpBulk        2
#define UsbEndpInterrupt   3

// Interface class, mass-storage subclasses and protocols.
#define UsbClassMassStorage 8
#define UsbSubClassRbc      1
#define UsbSubClassSff8020i 2
#define UsbSubClassQic157   3
#define UsbSubClassUfi      4
#define UsbSubClassSff8070i 5
#define UsbSubClassScsi     6
#define UsbProtocolCbi0     0
#define UsbProtocolCbi1     1
#define UsbProtocolBulk     0x50

// Packet sizes: control endpoint, bulk endpoint 2.
#define Ep0PacketSize      16
#define Ep2PacketSize      64

// Endpoints in the interface (endpoint 2 IN and OUT).
#define EndpCnt            2
#define UsbTotalCfgDescSize (UsbCfgDescSize + UsbItfDescSize + EndpCnt * UsbEndpDescSize)

// The LED port: bits 1, 2 and 3 of port C drive LED1, LED2 and LED3.
#define LEDPort            rPDATC
#define ShowLed(v)         (LEDPort = (U32)(v))

// Descriptors as they go on the wire, byte for byte (little-endian).
// The member for bDeviceClass is `dclass`: `class` is a keyword of C++.
struct __attribute__((packed)) UsbDevDesc {
    U8 size;        // bLength
    U8 type;        // bDescriptorType
    U16 ver;        // bcdUSB
    U8 dclass;      // bDeviceClass
    U8 subclass;    // bDeviceSubClass
    U8 protocol;    // bDeviceProtocol
    U8 pktsize;     // bMaxPacketSize0
    U16 vid;        // idVendor
    U16 pid;        // idProduct
    U16 pver;       // bcdDevice
    U8 stridx0;     // iManufacturer
    U8 stridx1;     // iProduct
    U8 stridx2;     // iSerialNumber
    U8 itfcnt;      // bNumConfigurations
};

struct __attribute__((packed)) UsbCfgDesc {
    U8 size;        // bLength
    U8 type;        // bDescriptorType
    U16 totlen;     // wTotalLength
    U8 itfcnt;      // bNumInterfaces
    U8 cfgval;      // bConfigurationValue
    U8 stridx;      // iConfiguration
    U8 attr;        // bmAttributes
    U8 maxpwr;      // bMaxPower, 2 mA units
};

struct __attribute__((packed)) UsbItfDesc {
    U8 size;        // bLength
    U8 type;        // bDescriptorType
    U8 itfnum;      // bInterfaceNumber
    U8 altset;      // bAlternateSetting
    U8 endpcnt;     // bNumEndpoints
    U8 iclass;      // bInterfaceClass
    U8 isubclass;   // bInterfaceSubClass
    U8 iprotocol;   // bInterfaceProtocol
    U8 stridx;      // iInterface
};

struct __attribute__((packed)) UsbEndpDesc {
    U8 size;        // bLength
    U8 type;        // bDescriptorType
    U8 endpaddr;    // bEndpointAddress (bit 7: IN)
    U8 attr;        // bmAttributes (transfer type)
    U16 pktsize;    // wMaxPacketSize
    U8 interval;    // bInterval
};

// The whole descriptor block: the device descriptor, then the
// configuration descriptor and everything that belongs to it (sent as one
// block of UsbTotalCfgDescSize bytes).
struct __attribute__((packed)) UsbDescBlock {
    UsbDevDesc DevDesc;
    UsbCfgDesc CfgDesc;
    UsbItfDesc ItfDesc;
    UsbEndpDesc Endp4Desc;  // endpoint 2 IN
    UsbEndpDesc Endp5Desc;  // endpoint 2 OUT
};

#ifdef __cplusplus
static_assert(sizeof(UsbDevDesc) == UsbDevDescSize, "device descriptor");
static_assert(sizeof(UsbCfgDesc) == UsbCfgDescSize, "configuration descriptor");
static_assert(sizeof(UsbItfDesc) == UsbItfDescSize, "interface descriptor");
static_assert(sizeof(UsbEndpDesc) == UsbEndpDescSize, "endpoint descriptor");
static_assert(sizeof(UsbDescBlock) == 50, "descriptor block");
#endif

// A request function: takes the 8-byte setup packet (bmRequestType,
// bRequest, wValue, wIndex, wLength, low byte first), may build its reply
// in the first bytes of it, and returns 0 when it handled the request, 1
// when it rejected it (the caller then stalls the control endpoints).
typedef U8 (*UsbReqFn)(U8 *SetupPkt);

#ifdef __cplusplus
extern "C" {
#endif

extern const UsbDescBlock ThisDevDesc;
// Indexed by bRequest; only standard requests (bmRequestType bits 5-6
// zero) with bRequest 0-15 reach it.
extern const UsbReqFn StdDevReq[16];

// Module state (zero before UsbInit).
extern U8 usb_remote_wake;   // remote wakeup enabled: never, as the
                             // configuration does not offer it (SET_FEATURE
                             // stalls); cleared by CLEAR_FEATURE, bus reset
extern U8 usb_config;        // current configuration, 0 or 1
extern U8 UsbSendDescF;      // a descriptor transfer has another packet
extern S32 send_remain;      // descriptor bytes still to send
extern U32 send_ptr;         // address of the next descriptor byte
extern U8 usb_addr_pending;  // 0, or the Set Address/Enable byte to give the
                             // controller once SET_ADDRESS's status packet
                             // has gone

// Checks the controller (chip ID, DMA register), then disconnects and
// reconnects it to the bus.  0 ready, 1 controller missing or not
// answering (nothing set up then).
U8 UsbInit(void);

// Interrupt handlers, one per bit of the first interrupt-register byte.
void D12Ep0IntProc(void);   // control OUT: setup and status packets
void D12Ep1IntProc(void);   // control IN packet taken by the host
void D12Ep2IntProc(void);   // endpoint 1 OUT: not in the descriptors
void D12Ep3IntProc(void);   // endpoint 1 IN: not in the descriptors
void D12Ep4IntProc(void);   // endpoint 2 OUT: LED commands
void D12Ep5IntProc(void);   // endpoint 2 IN
void D12BusRstProc(void);   // back to the default state, function enabled
void D12SuspChgProc(void);

// Sends the next packet (at most Ep0PacketSize bytes) of a descriptor
// transfer on control IN.
void UsbSendDesc(void);

// Request functions of StdDevReq.
U8 UsbGetStatus(U8 *SetupPkt);
U8 UsbClrFeature(U8 *SetupPkt);
U8 UsbSetFeature(U8 *SetupPkt);
U8 UsbSetAddress(U8 *SetupPkt);
U8 UsbGetDescriptor(U8 *SetupPkt);
U8 UsbGetConfiguration(U8 *SetupPkt);
U8 UsbSetConfiguration(U8 *SetupPkt);
U8 UsbGetInterface(U8 *SetupPkt);
U8 UsbSetInterface(U8 *SetupPkt);
U8 UsbReserved(U8 *SetupPkt);

#ifdef __cplusplus
}
#endif

// Calls the handler of every bit set in the first interrupt-register byte
// i, in bit order 0x01 ... 0x80.
#define UsbIntProc(i)                                  \
    do {                                               \
        U8 usb_int_ = (U8)(i);                         \
        if (usb_int_ & D12Ep0Int)  D12Ep0IntProc();    \
        if (usb_int_ & D12Ep1Int)  D12Ep1IntProc();    \
        if (usb_int_ & D12Ep2Int)  D12Ep2IntProc();    \
        if (usb_int_ & D12Ep3Int)  D12Ep3IntProc();    \
        if (usb_int_ & D12Ep4Int)  D12Ep4IntProc();    \
        if (usb_int_ & D12Ep5Int)  D12Ep5IntProc();    \
        if (usb_int_ & D12BusRst)  D12BusRstProc();    \
        if (usb_int_ & D12SuspChg) D12SuspChgProc();   \
    } while (0)

#endif
