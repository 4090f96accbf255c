/*
 * Implements the Windows-style device calls on top of three transport operations, List, Open and
 * WriteOut. Sets and handles are numbers that key into tables: a set holds the paths listed when
 * it was created, a handle holds a device path and the pipe it stands for. Failing calls leave
 * their reason in last_error_, and successful ones do not reset it.
 */
#include "pc/linux/access_base.h"

#include <cstdio>
#include <cstring>

#include "pc/core/lumivo.h"

namespace lumivo {

constexpr uint32_t kErrorInvalidHandle = 6, kErrorInvalidFunction = 1;

DevInfoSet TransportAccess::GetClassDevs(const Guid& cls, uint32_t flags) {
  std::vector<std::string> paths;
  // Another class yields an empty set rather than a failure, so its enumeration ends at index 0
  // with kErrorNoMoreItems.
  if (cls == InterfaceClassGuid) {
    uint32_t error = 0;
    if (!List(paths, error)) {
      last_error_ = error;
      return kInvalid;
    }
  }
  DevInfoSet s = next_set_++;
  sets_[s] = std::move(paths);
  return s;
}

bool TransportAccess::EnumDeviceInterfaces(DevInfoSet set, const Guid& cls, uint32_t index, InterfaceData& data) {
  auto it = sets_.find(set);
  if (it == sets_.end()) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  if (index >= it->second.size()) {
    last_error_ = kErrorNoMoreItems;
    return false;
  }
  data.InterfaceClassGuid = cls;
  data.Flags = 1;   // SPINT_ACTIVE
  // The index travels in Reserved, where GetDeviceInterfaceDetail picks it up to find the path
  // again.
  data.Reserved = index;
  return true;
}

bool TransportAccess::GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& data, void* detail,
                                               uint32_t size, uint32_t* required) {
  auto it = sets_.find(set);
  if (it == sets_.end() || data.Reserved >= it->second.size()) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  const std::string& p = it->second[data.Reserved];
  uint32_t need = (uint32_t)(kDetailPathOffset + p.size() + 1);
  // The size is reported before the buffer is checked, so a call without one still learns it: a
  // 10-character path needs 4 + 10 + 1 = 15 bytes.
  if (required) *required = need;
  if (!detail || size < need) {
    last_error_ = kErrorInsufficientBuffer;
    return false;
  }
  memcpy(static_cast<char*>(detail) + kDetailPathOffset, p.c_str(), p.size() + 1);
  return true;
}

bool TransportAccess::DestroyDeviceInfoList(DevInfoSet set) {
  if (!sets_.erase(set)) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  return true;
}

Handle TransportAccess::CreateFile(const char* path_in, uint32_t, uint32_t, uint32_t, uint32_t) {
  std::string path = path_in;
  Pipe pipe = Pipe::Device;
  // The text after the last backslash selects the pipe and is cut off before Open sees the path; a
  // path without a backslash opens the device itself.
  size_t sep = path.rfind(kPipeSeparator);
  if (sep != std::string::npos) {
    std::string name = path.substr(sep + 1);
    if (name == kPipeOut) pipe = Pipe::Out;
    else if (name == kPipeIn) pipe = Pipe::In;
    else {
      last_error_ = kErrorFileNotFound;
      return kInvalid;
    }
    path.resize(sep);
  }
  uint32_t error = 0;
  if (!Open(path, error)) {
    last_error_ = error;
    return kInvalid;
  }
  Handle h = next_handle_++;
  handles_[h] = {path, pipe};
  return h;
}

bool TransportAccess::WriteFile(Handle h, const void* data, uint32_t n, uint32_t* written) {
  auto it = handles_.find(h);
  if (it == handles_.end()) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  if (it->second.pipe != Pipe::Out) {
    last_error_ = kErrorInvalidFunction;   // only PIPE01 takes writes
    return false;
  }
  uint32_t w = 0, error = 0;
  bool ok = WriteOut(it->second.path, static_cast<const uint8_t*>(data), n, w, error);
  // The count is passed on even when the write fails, but a call rejected by the checks above
  // leaves it untouched.
  if (written) *written = w;
  if (!ok) last_error_ = error;
  return ok;
}

bool TransportAccess::CloseHandle(Handle h) {
  if (!handles_.erase(h)) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  return true;
}

void TransportAccess::Note(const std::string& text) {
  // Only an immediate repeat is dropped: A, A, B, A prints A, B, A.
  if (text == last_note_) return;
  last_note_ = text;
  fprintf(stderr, "lumivo: %s\n", text.c_str());
}

}  // namespace lumivo
