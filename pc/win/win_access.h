// Lumivo's device access on Windows: the SetupAPI device-interface
// functions and file I/O on device paths, called as they are.
#pragma once

#include "pc/core/devaccess.h"

namespace lumivo {

class WinAccess : public DeviceAccess {
 public:
  DevInfoSet GetClassDevs(const Guid& cls, uint32_t flags) override;
  bool EnumDeviceInterfaces(DevInfoSet set, const Guid& cls, uint32_t index, InterfaceData& data) override;
  bool GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& data, void* detail, uint32_t size,
                                uint32_t* required) override;
  bool DestroyDeviceInfoList(DevInfoSet set) override;
  uint32_t DetailHeaderSize() const override;
  Handle CreateFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t flags) override;
  bool WriteFile(Handle h, const void* data, uint32_t n, uint32_t* written) override;
  bool CloseHandle(Handle h) override;
  uint32_t GetLastError() override;
};

}  // namespace lumivo
