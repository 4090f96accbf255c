// The device access that Lumivo's core runs on: the handful of operating-
// system calls it makes to find the board's USB interface and write to its
// pipes, shaped like the Windows calls they stand for (SetupAPI device-
// interface enumeration, CreateFileA, WriteFile, CloseHandle,
// GetLastError).  The Windows build passes them straight to Windows; the
// Linux build maps them onto libusb or onto a board exported over USB/IP;
// the tests script them.  No platform header here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumivo {

// A class GUID, laid out as Windows lays out a GUID.
struct Guid {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
bool operator==(const Guid& a, const Guid& b);

// Opaque handles; kInvalid is INVALID_HANDLE_VALUE.
using Handle = uintptr_t;
using DevInfoSet = uintptr_t;
constexpr uintptr_t kInvalid = ~(uintptr_t)0;

// SP_DEVICE_INTERFACE_DATA: one interface of a device-information set.
// cbSize is the record's size (28 in a 32-bit build, 32 in a 64-bit one).
struct InterfaceData {
  uint32_t cbSize;
  Guid InterfaceClassGuid;
  uint32_t Flags;
  uintptr_t Reserved;
};

// SP_DEVICE_INTERFACE_DETAIL_DATA_A: cbSize, then the device path as a
// zero-ended string filling the rest of the caller's buffer.
constexpr size_t kDetailPathOffset = 4;

// Flags and values with their Windows meaning.
constexpr uint32_t kDigcfPresent = 0x02, kDigcfDeviceInterface = 0x10;
constexpr uint32_t kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u;
constexpr uint32_t kFileShareRead = 1, kFileShareWrite = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kErrorFileNotFound = 2, kErrorAccessDenied = 5, kErrorGenFailure = 31,
                   kErrorInsufficientBuffer = 122, kErrorNoMoreItems = 259,
                   kErrorDeviceNotConnected = 1167;

class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;

  // SetupDiGetClassDevsA(guid, no enumerator, no window, flags).
  virtual DevInfoSet GetClassDevs(const Guid& cls, uint32_t flags) = 0;
  // SetupDiEnumDeviceInterfaces(set, no device-info data, guid, index, data).
  virtual bool EnumDeviceInterfaces(DevInfoSet set, const Guid& cls, uint32_t index,
                                    InterfaceData& data) = 0;
  // SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, required, no
  // device-info data).  With no buffer it fails with
  // kErrorInsufficientBuffer and reports the size needed.
  virtual bool GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& data, void* detail,
                                        uint32_t size, uint32_t* required) = 0;
  // SetupDiDestroyDeviceInfoList(set).
  virtual bool DestroyDeviceInfoList(DevInfoSet set) = 0;
  // The value a detail record's cbSize must hold: the size of its fixed
  // part (5 in a 32-bit Windows build, 8 in a 64-bit one).
  virtual uint32_t DetailHeaderSize() const = 0;

  // CreateFileA(path, access, share, no security, disposition, flags, no template).
  virtual Handle CreateFile(const char* path, uint32_t access, uint32_t share,
                            uint32_t disposition, uint32_t flags) = 0;
  // WriteFile(handle, data, n, &written, no OVERLAPPED): synchronous.
  virtual bool WriteFile(Handle h, const void* data, uint32_t n, uint32_t* written) = 0;
  virtual bool CloseHandle(Handle h) = 0;
  // The calling thread's last error.
  virtual uint32_t GetLastError() = 0;
};

}  // namespace lumivo
