#pragma once
// The calls the USB HID electrocardiograph makes on its device: the lengths of
// its input and output reports, reading one input report and writing one output
// report, each with a time-out. Lengths and reports count the report identifier
// as their first byte, 0 for a device without numbered reports, so that a
// report looks the same whatever the device numbers.
//
// ReadReport is called by the reader thread while the user-interface thread may
// WriteReport.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HidDeviceInfo;

// Results of ReadReport besides a length.
constexpr int kHidReadTimedOut = 0;
constexpr int kHidReadFailed = -1;
constexpr int kHidReadTooLong = -2;  // a report that does not fit the buffer: skipped

class HidTransport {
 public:
  virtual ~HidTransport() = default;
  virtual int InputReportByteLength() const = 0;
  virtual int OutputReportByteLength() const = 0;
  virtual std::string SerialNumber() const = 0;
  // Waits up to `timeoutMs` for one input report and copies it into `buffer`.
  // Gives its length, kHidReadTimedOut, kHidReadFailed, or kHidReadTooLong when
  // it is longer than `capacity` (nothing is copied then).
  virtual int ReadReport(std::uint8_t* buffer, int capacity, int timeoutMs) = 0;
  // Writes one output report; false when it failed or did not complete within
  // `timeoutMs`.
  virtual bool WriteReport(const std::uint8_t* report, int length, int timeoutMs) = 0;
  // The pauses the protocol makes between its steps; a test transport records
  // them instead of waiting.
  virtual void Delay(int ms) = 0;
};

// Report lengths that a report descriptor declares, counted as above: the
// identifier byte plus the longest report of each kind. 0 for a kind the
// descriptor has none of.
struct HidReportLengths {
  int input = 0;
  int output = 0;
  bool numbered = false;  // the device puts a report identifier before each report
};
HidReportLengths ParseHidReportDescriptor(const std::vector<std::uint8_t>& descriptor);

// The device through hidapi's hidraw backend, by the node `device.path`.
std::unique_ptr<HidTransport> CreateHidapiTransport(const HidDeviceInfo& device);
