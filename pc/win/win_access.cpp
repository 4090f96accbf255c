/*
 * Carries the core's device requests to SetupAPI and Win32 file functions, converting records and
 * handles on the way. A set from GetClassDevs feeds EnumDeviceInterfaces, whose record feeds
 * GetDeviceInterfaceDetail; DestroyDeviceInfoList releases the set. Failures come back as false or
 * as the raw handle value, with the reason left in the thread's last error, so GetLastError must
 * be called before another Win32 call can replace it.
 */
#include <windows.h>
#include <setupapi.h>
// The device layer's CreateFile is its own name, not the A/W macro.
#undef CreateFile

#include <cstddef>
#include <cstring>

#include "pc/win/win_access.h"

namespace lumivo {

// The core's records are the SetupAPI's own, field for field.
static_assert(sizeof(Guid) == sizeof(GUID), "GUID layout");
static_assert(sizeof(InterfaceData) == sizeof(SP_DEVICE_INTERFACE_DATA), "SP_DEVICE_INTERFACE_DATA layout");
static_assert(offsetof(InterfaceData, Flags) == offsetof(SP_DEVICE_INTERFACE_DATA, Flags), "Flags");
static_assert(offsetof(InterfaceData, Reserved) == offsetof(SP_DEVICE_INTERFACE_DATA, Reserved), "Reserved");
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == kDetailPathOffset, "DevicePath");

namespace {
GUID to_guid(const Guid& g) {
  GUID w;
  memcpy(&w, &g, sizeof w);
  return w;
}
SP_DEVICE_INTERFACE_DATA to_win(const InterfaceData& d) {
  SP_DEVICE_INTERFACE_DATA w;
  // The caller's cbSize goes through unchanged, and SetupAPI rejects a wrong one, so callers must
  // set it before enumerating.
  w.cbSize = d.cbSize;
  w.InterfaceClassGuid = to_guid(d.InterfaceClassGuid);
  w.Flags = d.Flags;
  w.Reserved = d.Reserved;
  return w;
}
}  // namespace

DevInfoSet WinAccess::GetClassDevs(const Guid& cls, uint32_t flags) {
  GUID g = to_guid(cls);
  HDEVINFO set = SetupDiGetClassDevsA(&g, nullptr, nullptr, flags);
  return (DevInfoSet)set;
}

bool WinAccess::EnumDeviceInterfaces(DevInfoSet set, const Guid& cls, uint32_t index, InterfaceData& data) {
  GUID g = to_guid(cls);
  SP_DEVICE_INTERFACE_DATA w = to_win(data);
  // False also marks the end of the list, and data then keeps its old contents.
  if (!SetupDiEnumDeviceInterfaces((HDEVINFO)set, nullptr, &g, index, &w)) return false;
  memcpy(&data.InterfaceClassGuid, &w.InterfaceClassGuid, sizeof(Guid));
  data.Flags = w.Flags;
  data.Reserved = w.Reserved;
  return true;
}

bool WinAccess::GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& data, void* detail, uint32_t size,
                                         uint32_t* required) {
  SP_DEVICE_INTERFACE_DATA w = to_win(data);
  DWORD need = 0;
  BOOL ok = SetupDiGetDeviceInterfaceDetailA((HDEVINFO)set, &w, (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)detail, size,
                                             &need, nullptr);
  // Stored even when the call fails, so a sizing call with a null detail and size 0 returns false
  // yet still yields the bytes needed.
  if (required) *required = need;
  return ok != FALSE;
}

bool WinAccess::DestroyDeviceInfoList(DevInfoSet set) { return SetupDiDestroyDeviceInfoList((HDEVINFO)set) != FALSE; }

// This is the structure's cbSize, not where the path begins: padding makes it 8 in a 64-bit build,
// while DevicePath starts at offset 4.
uint32_t WinAccess::DetailHeaderSize() const { return sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A); }

Handle WinAccess::CreateFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                             uint32_t flags) {
  // Failure yields INVALID_HANDLE_VALUE, not null.
  return (Handle)CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
}

bool WinAccess::WriteFile(Handle h, const void* data, uint32_t n, uint32_t* written) {
  DWORD w = 0;
  BOOL ok = ::WriteFile((HANDLE)h, data, n, &w, nullptr);
  if (written) *written = w;
  return ok != FALSE;
}

bool WinAccess::CloseHandle(Handle h) { return ::CloseHandle((HANDLE)h) != FALSE; }

uint32_t WinAccess::GetLastError() { return ::GetLastError(); }

}  // namespace lumivo
