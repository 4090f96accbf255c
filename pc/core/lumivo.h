// Lumivo's core: the LED word, the three button actions and the way to the
// board's bulk OUT pipe (find the interface of the board's driver class,
// open the device path with a pipe name appended, write the LED command
// packet, close everything).  Portable: it reaches the system only through
// a DeviceAccess and reports failures through a message-box function.
#pragma once

#include <cstdint>

#include "pc/core/devaccess.h"

namespace lumivo {

// MAX_PATH: the size of every device-path buffer here, terminator included.
constexpr int kMaxPath = 260;

// Button masks.
constexpr uint32_t kLed1Mask = 0x0002, kLed2Mask = 0x0004, kLed3Mask = 0x0008;
constexpr uint32_t kInitialLedState = 0x0000fff1;

// The bulk pipes of the board's driver: PIPE01 writes to endpoint 2 OUT,
// PIPE00 reads endpoint 2 IN.
constexpr const char* kPipeSeparator = "\\";
constexpr const char* kPipeOut = "PIPE01";
constexpr const char* kPipeIn = "PIPE00";

// The failure messages, each shown in a message box.
constexpr const char* kOpenDeviceError = "Open Device error!";
constexpr const char* kWriteError = "Write usb error!";

using MessageFn = void (*)(const char* text);

// Where the core's calls go: the device layer and the message box.
void Use(DeviceAccess* dev, MessageFn message);
DeviceAccess* Device();

}  // namespace lumivo

// The device-interface class that the board's USB driver registers.
extern const lumivo::Guid InterfaceClassGuid;

// The LED word last sent (its low 16 bits go on the wire).
extern uint32_t g_ledState;
// The device path of the last device found, with a pipe suffix appended
// when a pipe is opened.
extern char g_devicePath[lumivo::kMaxPath];

// path: a buffer of lumivo::kMaxPath characters.
lumivo::Handle OpenInterface(lumivo::DevInfoSet set, const lumivo::InterfaceData& data, char* path);
lumivo::Handle FindAndOpenDevice(const lumivo::Guid& cls, char* path);
int IsDevicePresent(const lumivo::Guid& cls, char* path);
lumivo::Handle OpenDevice();
lumivo::Handle OpenPipe(const char* name);
void SendLedCommand(uint32_t word);
void OnLed1();
void OnLed2();
void OnLed3();
