/*
 * Flips bits in one LED word and sends it to the board through the DeviceAccess installed by Use,
 * which must be called before any device function here. Each send searches for the board afresh:
 * it enumerates the interfaces, reads a path, opens it, then appends a pipe name in g_devicePath
 * and opens that. The packet goes through the OUT pipe alone, and every handle opened for a send
 * is closed before the send returns.
 */
#include "pc/core/lumivo.h"

#include <cstdlib>
#include <cstring>

#include "usb/ledpacket.h"

namespace lumivo {

bool operator==(const Guid& a, const Guid& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {
DeviceAccess* g_dev = nullptr;
MessageFn g_message = nullptr;

void Message(const char* text) {
  if (g_message) g_message(text);
}

// Every open of the board: read and write, shared, an existing object,
// synchronous.
Handle OpenPath(const char* path) {
  return g_dev->CreateFile(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                           kOpenExisting, 0);
}
}  // namespace

void Use(DeviceAccess* dev, MessageFn message) {
  g_dev = dev;
  g_message = message;
}

DeviceAccess* Device() { return g_dev; }

}  // namespace lumivo

using namespace lumivo;

// {77F49320-16EF-11D2-AD51-006097B514DD}
const Guid InterfaceClassGuid = {0x77f49320, 0x16ef, 0x11d2,
                                 {0xad, 0x51, 0x00, 0x60, 0x97, 0xb5, 0x14, 0xdd}};

uint32_t g_ledState = kInitialLedState;
char g_devicePath[kMaxPath] = "";

Handle OpenInterface(DevInfoSet set, const InterfaceData& data, char* path) {
  // The first call only learns the size of the detail record.
  uint32_t required = 0;
  // This call is expected to fail for want of a buffer; required stays 0 if no size is reported,
  // and the next check then gives up.
  g_dev->GetDeviceInterfaceDetail(set, data, nullptr, 0, &required);
  if (required <= kDetailPathOffset) return kInvalid;
  unsigned char* detail = static_cast<unsigned char*>(calloc(1, required));
  if (!detail) return kInvalid;
  // cbSize holds the size of the record's fixed part, not of the allocation, and may differ from
  // the path's offset of 4.
  uint32_t cb = g_dev->DetailHeaderSize();
  memcpy(detail, &cb, sizeof cb);
  if (!g_dev->GetDeviceInterfaceDetail(set, data, detail, required, nullptr)) {
    free(detail);
    return kInvalid;
  }
  const char* dev_path = reinterpret_cast<const char*>(detail + kDetailPathOffset);
  size_t len = strnlen(dev_path, required - kDetailPathOffset);
  // At most 259 characters pass, which leaves the last of the 260 bytes for the terminator.
  if (len >= (size_t)kMaxPath) {
    // A path the buffer cannot hold is not opened: a shortened one would
    // name another object.
    path[0] = '\0';
    free(detail);
    return kInvalid;
  }
  memcpy(path, dev_path, len);
  path[len] = '\0';
  Handle h = OpenPath(path);
  free(detail);
  return h;
}

Handle FindAndOpenDevice(const Guid& cls, char* path) {
  DevInfoSet set = g_dev->GetClassDevs(cls, kDigcfPresent | kDigcfDeviceInterface);
  if (set == kInvalid) return kInvalid;
  Handle h = kInvalid;
  for (uint32_t index = 0;; index++) {
    InterfaceData data{};
    data.cbSize = sizeof data;
    if (!g_dev->EnumDeviceInterfaces(set, cls, index, data)) {
      if (g_dev->GetLastError() == kErrorNoMoreItems) break;
      continue;   // this index could not be read: try the next one
    }
    // The first interface that opens ends the search; one that does not open is passed over.
    h = OpenInterface(set, data, path);
    if (h != kInvalid) break;
  }
  g_dev->DestroyDeviceInfoList(set);
  return h;
}

int IsDevicePresent(const Guid& cls, char* path) {
  // Opening is the test of presence; on success the path stays in the caller's buffer, which
  // OpenPipe builds on.
  Handle h = FindAndOpenDevice(cls, path);
  if (h == kInvalid) return 0;
  g_dev->CloseHandle(h);
  return 1;
}

Handle OpenDevice() { return FindAndOpenDevice(InterfaceClassGuid, g_devicePath); }

Handle OpenPipe(const char* name) {
  // A successful search rewrites g_devicePath without a suffix, so pipe names from earlier calls
  // do not pile up.
  if (!IsDevicePresent(InterfaceClassGuid, g_devicePath)) return kInvalid;
  // The device path, a backslash and the pipe name must fit the buffer;
  // a pipe of a cut-off path is not opened.
  size_t have = strlen(g_devicePath), sep = strlen(kPipeSeparator), add = strlen(name);
  // For PIPE01 the device path may have 252 characters: 252 + 1 + 6 = 259, plus the terminator
  // that the last copy brings along.
  if (have + sep + add >= (size_t)kMaxPath) return kInvalid;
  memcpy(g_devicePath + have, kPipeSeparator, sep);
  memcpy(g_devicePath + have + sep, name, add + 1);
  return OpenPath(g_devicePath);
}

void SendLedCommand(uint32_t word) {
  Handle out = OpenPipe(kPipeOut);
  if (out == kInvalid) {
    Message(kOpenDeviceError);
    return;
  }
  Handle in = OpenPipe(kPipeIn);
  if (in == kInvalid) {
    Message(kOpenDeviceError);
    g_dev->CloseHandle(out);
    return;
  }
  // Nothing is written through this handle, but the send goes ahead only if it opens.
  Handle dev = OpenDevice();
  if (dev == kInvalid) {
    Message(kOpenDeviceError);
    g_dev->CloseHandle(out);
    g_dev->CloseHandle(in);
    return;
  }
  uint8_t packet[LEDCMD_SIZE];
  LedCmdBuild(packet, (uint16_t)word);
  uint32_t written = 0;
  if (!g_dev->WriteFile(out, packet, LEDCMD_SIZE, &written)) Message(kWriteError);
  g_dev->CloseHandle(out);
  g_dev->CloseHandle(in);
  g_dev->CloseHandle(dev);
}

void OnLed1() {
  // Exclusive-or flips this LED's bit and keeps the others: 0xfff1 becomes 0xfff3, and a second
  // press restores 0xfff1.
  g_ledState ^= kLed1Mask;
  SendLedCommand(g_ledState);
}

void OnLed2() {
  g_ledState ^= kLed2Mask;
  SendLedCommand(g_ledState);
}

void OnLed3() {
  g_ledState ^= kLed3Mask;
  SendLedCommand(g_ledState);
}
