// The two-wire serial bus (SCL/SDA, open drain with pull-ups) between the
// chip's IIC controller and the devices on it, at the level of what the
// devices see: START and STOP conditions and whole bytes with their
// acknowledge bit.  The master says how long each takes; the bus only
// carries the byte.
//
// After a START the first byte is an address: every device hears it and
// the ones it selects answer with an ACK; its bit 0 gives the direction.
// SDA is a wired AND: a bit that nobody pulls low reads 1, so a byte from
// no device (or from a master reading while the selected device expects to
// be written) reads 0xff, and an address nobody answers reads as a NACK.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vb {

class Archive;

class IicDevice {
 public:
  virtual ~IicDevice() = default;
  virtual void start() = 0;                  // START or repeated START
  virtual void stop() = 0;                   // STOP
  // The byte after a START; true: this device is selected and acknowledges.
  virtual bool address(uint8_t byte) = 0;
  // A byte the master sends to the selected device (a write); true: ACK.
  virtual bool write(uint8_t byte) = 0;
  // The selected device sends a byte (a read); then the master's acknowledge.
  virtual uint8_t read() = 0;
  virtual void master_ack(bool ack) = 0;
};

class IicBus {
 public:
  void attach(IicDevice* d) {
    if (std::find(devices_.begin(), devices_.end(), d) == devices_.end()) devices_.push_back(d);
  }
  void detach(IicDevice* d) {
    devices_.erase(std::remove(devices_.begin(), devices_.end(), d), devices_.end());
    selected_.erase(std::remove(selected_.begin(), selected_.end(), d), selected_.end());
  }
  const std::vector<IicDevice*>& devices() const { return devices_; }
  // Who is selected (by place on the bus) and what the next byte is.
  void state(Archive& a);

  void start() {
    selected_.clear();
    expect_address_ = true;
    for (IicDevice* d : devices_) d->start();
  }
  void stop() {
    selected_.clear();
    expect_address_ = false;
    for (IicDevice* d : devices_) d->stop();
  }
  // The master sends a byte (an address right after a START); true: some
  // device pulled SDA low in the acknowledge bit.
  bool send(uint8_t byte) {
    bool ack = false;
    if (expect_address_) {
      expect_address_ = false;
      reading_ = byte & 1;
      for (IicDevice* d : devices_)
        if (d->address(byte)) {
          selected_.push_back(d);
          ack = true;
        }
      return ack;
    }
    // A master sending while the selected device sends (a read) only
    // fights the device's bits; no device takes the byte.
    if (reading_) return false;
    for (IicDevice* d : selected_) ack |= d->write(byte);
    return ack;
  }
  // The master clocks in a byte and then drives its acknowledge bit.
  uint8_t receive(bool ack) {
    uint8_t byte = 0xff;
    if (reading_) {
      for (IicDevice* d : selected_) byte &= d->read();
      for (IicDevice* d : selected_) d->master_ack(ack);
    } else {
      // The selected device waits for a byte to be written: it hears the
      // released SDA as 0xff, takes it and acknowledges with the master.
      for (IicDevice* d : selected_) d->write(0xff);
    }
    expect_address_ = false;
    return byte;
  }

 private:
  std::vector<IicDevice*> devices_;
  std::vector<IicDevice*> selected_;
  bool expect_address_ = false;
  bool reading_ = false;
};

}  // namespace vb
