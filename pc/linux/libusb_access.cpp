/*
 * Finds boards through libusb, claims them and writes to them, with the device node path as the
 * key throughout. Open puts an open handle in claimed_ under its path, and WriteOut looks it up
 * there, so a path that was not opened first cannot be written. Release takes an entry out of that
 * map: when List no longer sees the board, when a write finds the device gone, and at destruction.
 */
#include "pc/linux/libusb_access.h"

#include <libusb.h>

#include <cstdio>

namespace lumivo {

namespace {

// Bus 1, address 5 gives "/dev/bus/usb/001/005"; Open finds a board by comparing this whole
// string, so the format must be the same for both.
std::string node_of(libusb_device* d) {
  char b[64];
  snprintf(b, sizeof b, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(d), libusb_get_device_address(d));
  return b;
}

uint32_t error_of(int rc) {
  switch (rc) {
    case LIBUSB_ERROR_ACCESS: return kErrorAccessDenied;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return kErrorDeviceNotConnected;
    default: return kErrorGenFailure;
  }
}

bool is_board(libusb_device* d) {
  libusb_device_descriptor dd;
  return libusb_get_device_descriptor(d, &dd) == 0 && dd.idVendor == LibusbAccess::kVendor &&
         dd.idProduct == LibusbAccess::kProduct;
}

}  // namespace

LibusbAccess::LibusbAccess() {
  if (libusb_init(&ctx_) != 0) ctx_ = nullptr;
}

// Release erases the entry it is given, so the loop takes the first one afresh until none is left.
// The handles must be closed before their context is ended.
LibusbAccess::~LibusbAccess() {
  while (!claimed_.empty()) Release(claimed_.begin()->first);
  if (ctx_) libusb_exit(ctx_);
}

bool LibusbAccess::List(std::vector<std::string>& paths, uint32_t& error) {
  if (!ctx_) {
    Note("libusb could not be initialised");
    error = kErrorGenFailure;
    return false;
  }
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx_, &list);
  if (n < 0) {
    Note(std::string("cannot list USB devices: ") + libusb_strerror((int)n));
    error = error_of((int)n);
    return false;
  }
  for (ssize_t i = 0; i < n; i++)
    if (is_board(list[i])) paths.push_back(node_of(list[i]));
  libusb_free_device_list(list, 1);
  // A claimed board that is no longer there is let go.
  for (auto it = claimed_.begin(); it != claimed_.end();) {
    bool there = false;
    for (auto& p : paths) there = there || p == it->first;
    // The key is copied and the iterator moved on first, because Release erases the entry and
    // would leave both invalid.
    std::string gone = it->first;
    ++it;
    if (!there) Release(gone);
  }
  return true;
}

bool LibusbAccess::Open(const std::string& path, uint32_t& error) {
  if (claimed_.count(path)) return true;
  libusb_device** list = nullptr;
  // Without a context this takes the same way out as a failed listing.
  ssize_t n = ctx_ ? libusb_get_device_list(ctx_, &list) : -1;
  if (n < 0) {
    error = kErrorGenFailure;
    return false;
  }
  libusb_device* dev = nullptr;
  for (ssize_t i = 0; i < n && !dev; i++)
    if (is_board(list[i]) && node_of(list[i]) == path) dev = list[i];
  int rc = LIBUSB_ERROR_NO_DEVICE;
  Claimed c;
  if (dev) rc = libusb_open(dev, &c.h);
  // The open handle keeps its own reference to the device, so the list can go before the handle is
  // used.
  libusb_free_device_list(list, 1);
  if (rc != 0) {
    Note(path + ": cannot open the board: " + libusb_strerror(rc) +
         (rc == LIBUSB_ERROR_ACCESS ? " (see the README for a udev rule that lets you use it)" : ""));
    error = error_of(rc);
    return false;
  }
  // A negative result is not treated as an error here; the claim below then decides.
  rc = libusb_kernel_driver_active(c.h, kInterface);
  if (rc == 1) {
    rc = libusb_detach_kernel_driver(c.h, kInterface);
    if (rc != 0) {
      Note(path + ": cannot detach the kernel driver from the board's interface: " + libusb_strerror(rc));
      libusb_close(c.h);
      error = error_of(rc);
      return false;
    }
    c.reattach = true;
  }
  rc = libusb_claim_interface(c.h, kInterface);
  if (rc != 0) {
    Note(path + ": cannot claim the board's interface: " + libusb_strerror(rc));
    // Undoes the detach while the handle is still open, since attaching needs it.
    if (c.reattach) libusb_attach_kernel_driver(c.h, kInterface);
    libusb_close(c.h);
    error = error_of(rc);
    return false;
  }
  claimed_[path] = c;
  return true;
}

bool LibusbAccess::WriteOut(const std::string& path, const uint8_t* data, uint32_t n, uint32_t& written,
                            uint32_t& error) {
  auto it = claimed_.find(path);
  if (it == claimed_.end()) {
    error = kErrorDeviceNotConnected;
    return false;
  }
  int done = 0;
  int rc = libusb_bulk_transfer(it->second.h, kEndpointOut, const_cast<uint8_t*>(data), (int)n, &done,
                                kWriteTimeoutMs);
  // Set before the result is checked, so a timeout after part of the data still reports that part.
  written = (uint32_t)done;
  if (rc != 0) {
    Note(path + ": bulk OUT to endpoint 2 failed: " + libusb_strerror(rc));
    error = error_of(rc);
    // Other errors keep the claim, so a later write can use the same handle.
    if (rc == LIBUSB_ERROR_NO_DEVICE) Release(path);
    return false;
  }
  return true;
}

void LibusbAccess::Release(const std::string& path) {
  auto it = claimed_.find(path);
  if (it == claimed_.end()) return;
  // The interface has to be free before the kernel driver can bind to it again, and both steps
  // need the open handle.
  libusb_release_interface(it->second.h, kInterface);
  if (it->second.reattach) libusb_attach_kernel_driver(it->second.h, kInterface);
  libusb_close(it->second.h);
  claimed_.erase(it);
}

}  // namespace lumivo
