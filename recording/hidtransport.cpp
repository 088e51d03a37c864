#include "recording/hidtransport.h"

#include <hidapi/hidapi.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "platform/hiddevices.h"

HidReportLengths ParseHidReportDescriptor(const std::vector<std::uint8_t>& d) {
  // Short items only: a prefix byte (size in bits 0-1, type in 2-3, tag in 4-7)
  // and 0, 1, 2 or 4 data bytes. The global state that sizes reports is the
  // report size, count and identifier, kept on a stack by Push and Pop.
  struct Globals {
    std::uint32_t size = 0, count = 0, id = 0;
  };
  std::vector<Globals> stack(1);
  std::map<std::uint32_t, std::uint64_t> inputBits, outputBits;
  bool numbered = false;
  std::size_t i = 0;
  while (i < d.size()) {
    const std::uint8_t prefix = d[i++];
    if (prefix == 0xFE) {  // long item: skipped whole
      if (i + 1 >= d.size()) break;
      i += 2 + d[i];
      continue;
    }
    static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
    const std::size_t n = kSizes[prefix & 3u];
    if (i + n > d.size()) break;
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < n; ++b) value |= std::uint32_t(d[i + b]) << (8 * b);
    i += n;
    Globals& g = stack.back();
    switch (prefix & 0xFCu) {
      case 0x74: g.size = value; break;   // Report Size
      case 0x94: g.count = value; break;  // Report Count
      case 0x84: g.id = value; numbered = true; break;  // Report ID
      case 0xA4: stack.push_back(g); break;             // Push
      case 0xB4: if (stack.size() > 1) stack.pop_back(); break;  // Pop
      case 0x80: inputBits[g.id] += std::uint64_t(g.size) * g.count; break;   // Input
      case 0x90: outputBits[g.id] += std::uint64_t(g.size) * g.count; break;  // Output
      default: break;
    }
  }
  auto longest = [](const std::map<std::uint32_t, std::uint64_t>& bits) {
    std::uint64_t best = 0;
    for (const auto& [id, total] : bits) best = std::max(best, total);
    if (best == 0) return 0;
    const std::uint64_t bytes = 1 + (best + 7) / 8;
    return bytes > 65536 ? 65536 : static_cast<int>(bytes);
  };
  return {longest(inputBits), longest(outputBits), numbered};
}

namespace {

// The kernel keeps each hidraw node's report descriptor in sysfs.
std::vector<std::uint8_t> ReadDescriptor(const std::string& node) {
  const std::filesystem::path name = std::filesystem::path(node).filename();
  std::ifstream in("/sys/class/hidraw/" + name.string() + "/device/report_descriptor", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads and writes go through two handles of the same node, so that the reader
// thread and the user-interface thread never share one. A write runs on a
// thread of its own and the caller waits for it only up to its time-out, as for
// an overlapped write: the library's write has no time-out of its own. A write
// still under way when the next one comes makes that one fail.
class HidapiTransport : public HidTransport {
 public:
  explicit HidapiTransport(const HidDeviceInfo& device)
      : serialNumber_(QString::fromStdWString(device.serialNumber).toStdString()) {
    lengths_ = ParseHidReportDescriptor(ReadDescriptor(device.path));
    if (hid_init() != 0) return;
    reader_ = hid_open_path(device.path.c_str());
    writer_ = hid_open_path(device.path.c_str());
    writeThread_ = std::thread([this] { WriteLoop(); });
  }

  ~HidapiTransport() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      wake_.notify_all();
    }
    // A write under way ends within the kernel's own USB transfer time-out.
    if (writeThread_.joinable()) writeThread_.join();
    if (reader_) hid_close(reader_);
    if (writer_) hid_close(writer_);
  }

  int InputReportByteLength() const override { return lengths_.input; }
  int OutputReportByteLength() const override { return lengths_.output; }
  std::string SerialNumber() const override { return serialNumber_; }

  int ReadReport(std::uint8_t* buffer, int capacity, int timeoutMs) override {
    if (!reader_) return kHidReadFailed;
    // The largest report hidraw hands out, with room for the identifier we add.
    std::uint8_t raw[16385];
    const int offset = lengths_.numbered ? 0 : 1;
    raw[0] = 0;
    const int n = hid_read_timeout(reader_, raw + offset, sizeof raw - 1, timeoutMs);
    if (n < 0) return kHidReadFailed;
    if (n == 0) return kHidReadTimedOut;
    const int length = n + offset;
    if (length > capacity) return kHidReadTooLong;
    std::copy_n(raw, length, buffer);
    return length;
  }

  bool WriteReport(const std::uint8_t* report, int length, int timeoutMs) override {
    if (!writer_ || length <= 0) return false;
    std::unique_lock lock(mutex_);
    if (busy_) return false;
    job_.assign(report, report + length);
    busy_ = true;
    done_ = false;
    wake_.notify_all();
    if (!finished_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; })) return false;
    return written_;
  }

  void Delay(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  void WriteLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return ending_ || (busy_ && !done_); });
      if (ending_) return;
      std::vector<std::uint8_t> job = job_;
      lock.unlock();
      const bool ok = hid_write(writer_, job.data(), job.size()) == static_cast<int>(job.size());
      lock.lock();
      written_ = ok;
      done_ = true;
      busy_ = false;
      finished_.notify_all();
    }
  }

  std::string serialNumber_;
  HidReportLengths lengths_;
  hid_device* reader_ = nullptr;
  hid_device* writer_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<std::uint8_t> job_;
  bool busy_ = false, done_ = false, written_ = false, ending_ = false;
  std::thread writeThread_;
};

}  // namespace

std::unique_ptr<HidTransport> CreateHidapiTransport(const HidDeviceInfo& device) {
  return std::make_unique<HidapiTransport>(device);
}
