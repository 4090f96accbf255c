// The device access of Lumivo's Linux build, over any way of reaching the
// board: the SetupAPI-shaped calls (class enumeration, interface detail,
// open by path, write, close, last error) are kept here once; a transport
// (local USB through libusb, or a board exported over USB/IP) only lists
// the boards it can reach, opens one and writes to its bulk OUT endpoint.
//
// A device path is whatever the transport names a board by; "\PIPE01" or
// "\PIPE00" appended names the board's bulk OUT or IN pipe (endpoint 2).
// Only the interface class of the board's driver lists anything.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pc/core/devaccess.h"

namespace lumivo {

class TransportAccess : public DeviceAccess {
 public:
  DevInfoSet GetClassDevs(const Guid& cls, uint32_t flags) override;
  bool EnumDeviceInterfaces(DevInfoSet set, const Guid& cls, uint32_t index, InterfaceData& data) override;
  bool GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& data, void* detail, uint32_t size,
                                uint32_t* required) override;
  bool DestroyDeviceInfoList(DevInfoSet set) override;
  uint32_t DetailHeaderSize() const override { return 8; }
  Handle CreateFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t flags) override;
  bool WriteFile(Handle h, const void* data, uint32_t n, uint32_t* written) override;
  bool CloseHandle(Handle h) override;
  uint32_t GetLastError() override { return last_error_; }

 protected:
  // The boards reachable now, by device path.  False (with a Windows
  // error code in `error`) when the transport cannot look.
  virtual bool List(std::vector<std::string>& paths, uint32_t& error) = 0;
  // Make the board at `path` ready for writes (claimed, imported, ...).
  virtual bool Open(const std::string& path, uint32_t& error) = 0;
  // One synchronous write to the board's bulk OUT endpoint.
  virtual bool WriteOut(const std::string& path, const uint8_t* data, uint32_t n, uint32_t& written,
                        uint32_t& error) = 0;
  // Say what went wrong in the transport's own terms (on standard error;
  // a repeat of the last note is not said again).
  void Note(const std::string& text);

 private:
  enum class Pipe { Device, Out, In };
  struct Open_ {
    std::string path;
    Pipe pipe;
  };
  uint32_t last_error_ = 0;
  std::map<DevInfoSet, std::vector<std::string>> sets_;
  DevInfoSet next_set_ = 1;
  std::map<Handle, Open_> handles_;
  Handle next_handle_ = 1;
  std::string last_note_;
};

}  // namespace lumivo
