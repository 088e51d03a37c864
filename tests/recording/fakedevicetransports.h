#pragma once
// Scripted transports beneath the two electrocardiographs: what the device
// sends is fed in by the test, what the program does to the device is logged.
// A fake never waits on the clock: a read with nothing fed is a time-out at
// once (FTDI) or after a short idle wait (HID, whose reader just reads again),
// and protocol pauses are logged instead of slept.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "recording/ftditransport.h"
#include "recording/hidtransport.h"

namespace z8test {

class FakeFtdiTransport : public FtdiTransport {
 public:
  struct State {
    std::mutex mutex;
    std::string serialNumber = "TS2-0001";  // the only device attached
    std::deque<std::uint8_t> incoming;
    std::vector<std::string> log;
    std::vector<std::uint8_t> written;
    bool open = false;
    unsigned modemStatus = 0x30;
    std::string failingCall;  // this call fails (by its log name)
    bool writesFail = false;
    std::uint64_t silentReads = 0;  // reads that found nothing fed
  };

  explicit FakeFtdiTransport(std::shared_ptr<State> state) : s_(std::move(state)) {}

  bool OpenBySerial(const std::string& serialNumber) override {
    std::lock_guard lock(s_->mutex);
    Log("OpenBySerial " + serialNumber);
    s_->open = serialNumber == s_->serialNumber && s_->failingCall != "OpenBySerial";
    return s_->open;
  }
  void Close() override {
    Call("Close");
    std::lock_guard lock(s_->mutex);
    s_->open = false;
  }
  bool ResetDevice() override { return Call("ResetDevice"); }
  bool SetBaudRate(int baud) override { return Call("SetBaudRate", std::to_string(baud)); }
  bool SetDataCharacteristics(int w, int s, int p) override {
    return Call("SetDataCharacteristics", std::to_string(w) + " " + std::to_string(s) + " " + std::to_string(p));
  }
  bool SetFlowControl(FtdiFlowControl kind, unsigned char xon, unsigned char xoff) override {
    return Call("SetFlowControl", std::to_string(int(kind)) + " " + std::to_string(xon) + " " + std::to_string(xoff));
  }
  bool SetChars(unsigned char e, bool ee, unsigned char r, bool re) override {
    return Call("SetChars", std::to_string(e) + " " + std::to_string(ee) + " " + std::to_string(r) + " " +
                                std::to_string(re));
  }
  bool SetEventNotification(unsigned mask) override { return Call("SetEventNotification", std::to_string(mask)); }
  bool SetTimeouts(int r, int w) override { return Call("SetTimeouts", std::to_string(r) + " " + std::to_string(w)); }
  bool Purge() override { return Call("Purge"); }
  bool SetLatencyTimer(int ms) override { return Call("SetLatencyTimer", std::to_string(ms)); }
  bool SetDtr() override { return Call("SetDtr"); }
  bool ClrDtr() override { return Call("ClrDtr"); }
  bool GetModemStatus(unsigned& status) override {
    if (!Call("GetModemStatus")) return false;
    std::lock_guard lock(s_->mutex);
    status = s_->modemStatus;
    return true;
  }
  int Read(unsigned char* buffer, int count) override {
    std::lock_guard lock(s_->mutex);
    if (!s_->open) return 0;
    int n = 0;
    while (n < count && !s_->incoming.empty()) {
      buffer[n++] = s_->incoming.front();
      s_->incoming.pop_front();
    }
    if (n == 0) ++s_->silentReads;
    return n;
  }
  int Write(const unsigned char* data, int count) override {
    std::lock_guard lock(s_->mutex);
    if (!s_->open || s_->writesFail) return 0;
    s_->written.insert(s_->written.end(), data, data + count);
    Log("Write " + std::to_string(count));
    return count;
  }
  void Delay(int ms) override {
    std::lock_guard lock(s_->mutex);
    Log("Delay " + std::to_string(ms));
  }

 private:
  // Logged as "Name args"; fails on a closed port or when the test asks.
  bool Call(const std::string& name, const std::string& args = {}) {
    std::lock_guard lock(s_->mutex);
    Log(args.empty() ? name : name + " " + args);
    return (s_->open || name == "Close") && s_->failingCall != name;
  }
  void Log(std::string entry) { s_->log.push_back(std::move(entry)); }

  std::shared_ptr<State> s_;
};

class FakeHidTransport : public HidTransport {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable fed;
    std::deque<std::vector<std::uint8_t>> incoming;
    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<std::string> log;
    int inputLength = 57;
    int outputLength = 65;
    std::string serialNumber = "TS1-0042";
    bool writesTimeOut = false;
    std::uint64_t handedOut = 0;   // reports given to the reader
    std::uint64_t idleReads = 0;   // reads that found nothing fed
  };

  explicit FakeHidTransport(std::shared_ptr<State> state) : s_(std::move(state)) {}

  int InputReportByteLength() const override { return s_->inputLength; }
  int OutputReportByteLength() const override { return s_->outputLength; }
  std::string SerialNumber() const override { return s_->serialNumber; }

  int ReadReport(std::uint8_t* buffer, int capacity, int) override {
    std::unique_lock lock(s_->mutex);
    if (s_->incoming.empty()) {
      ++s_->idleReads;
      // A short idle wait so that a reader with nothing to read does not spin;
      // feeding wakes it at once.
      s_->fed.wait_for(lock, std::chrono::milliseconds(2));
      return kHidReadTimedOut;
    }
    std::vector<std::uint8_t> report = std::move(s_->incoming.front());
    s_->incoming.pop_front();
    ++s_->handedOut;
    if (static_cast<int>(report.size()) > capacity) return kHidReadTooLong;
    std::copy(report.begin(), report.end(), buffer);
    return static_cast<int>(report.size());
  }
  bool WriteReport(const std::uint8_t* report, int length, int timeoutMs) override {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back("Write " + std::to_string(report[1]) + " within " + std::to_string(timeoutMs));
    if (s_->writesTimeOut) return false;
    s_->writes.emplace_back(report, report + length);
    return true;
  }
  void Delay(int ms) override {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back("Delay " + std::to_string(ms));
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace z8test
