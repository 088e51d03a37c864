#include "recording/ftditransport.h"

#include <ftdi.h>

#include <chrono>
#include <thread>

namespace {

// FTDI's vendor and the product numbers of its serial chips (232BM/R, 2232,
// 4232, 232H, X series); a device is found among them by serial number.
constexpr int kFtdiVendor = 0x0403;
constexpr int kFtdiProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

class LibftdiTransport : public FtdiTransport {
 public:
  ~LibftdiTransport() override { Close(); }

  bool OpenBySerial(const std::string& serialNumber) override {
    Close();
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return false;
    for (int product : kFtdiProducts) {
      if (ftdi_usb_open_desc(ctx, kFtdiVendor, product, nullptr, serialNumber.c_str()) == 0) {
        ctx_ = ctx;
        return true;
      }
    }
    ftdi_free(ctx);
    return false;
  }

  void Close() override {
    if (!ctx_) return;
    ftdi_usb_close(ctx_);
    ftdi_free(ctx_);
    ctx_ = nullptr;
  }

  bool ResetDevice() override { return ctx_ && ftdi_usb_reset(ctx_) == 0; }
  bool SetBaudRate(int baud) override { return ctx_ && ftdi_set_baudrate(ctx_, baud) == 0; }

  bool SetDataCharacteristics(int wordLength, int stopBits, int parity) override {
    if (!ctx_ || parity < 0 || parity > 4) return false;
    return ftdi_set_line_property(ctx_, wordLength == 7 ? BITS_7 : BITS_8, stopBits == 2 ? STOP_BIT_2 : STOP_BIT_1,
                                  static_cast<ftdi_parity_type>(parity)) == 0;
  }

  bool SetFlowControl(FtdiFlowControl kind, unsigned char xon, unsigned char xoff) override {
    if (!ctx_) return false;
    switch (kind) {
      case FtdiFlowControl::None: return ftdi_setflowctrl(ctx_, SIO_DISABLE_FLOW_CTRL) == 0;
      case FtdiFlowControl::RtsCts: return ftdi_setflowctrl(ctx_, SIO_RTS_CTS_HS) == 0;
      case FtdiFlowControl::DtrDsr: return ftdi_setflowctrl(ctx_, SIO_DTR_DSR_HS) == 0;
      case FtdiFlowControl::XonXoff: return ftdi_setflowctrl_xonxoff(ctx_, xon, xoff) == 0;
    }
    return false;
  }

  bool SetChars(unsigned char eventChar, bool eventEnabled, unsigned char errorChar, bool errorEnabled) override {
    return ctx_ && ftdi_set_event_char(ctx_, eventChar, eventEnabled) == 0 &&
           ftdi_set_error_char(ctx_, errorChar, errorEnabled) == 0;
  }

  // The chip's driver signals events through an operating-system object; no
  // such notification exists here, and the device asks for none (mask 0).
  bool SetEventNotification(unsigned mask) override { return ctx_ && mask == 0; }

  bool SetTimeouts(int readMs, int writeMs) override {
    if (!ctx_ || readMs <= 0 || writeMs <= 0) return false;
    readTimeoutMs_ = readMs;
    ctx_->usb_read_timeout = readMs;
    ctx_->usb_write_timeout = writeMs;
    return true;
  }

  bool Purge() override { return ctx_ && ftdi_tcioflush(ctx_) == 0; }
  bool SetLatencyTimer(int ms) override {
    return ctx_ && ms >= 1 && ms <= 255 && ftdi_set_latency_timer(ctx_, static_cast<unsigned char>(ms)) == 0;
  }
  bool SetDtr() override { return ctx_ && ftdi_setdtr(ctx_, 1) == 0; }
  bool ClrDtr() override { return ctx_ && ftdi_setdtr(ctx_, 0) == 0; }

  bool GetModemStatus(unsigned& status) override {
    unsigned short value = 0;
    if (!ctx_ || ftdi_poll_modem_status(ctx_, &value) != 0) return false;
    status = value & 0xFFu;
    return true;
  }

  // The library returns at once with what the chip has sent within its latency
  // timer; waiting for the rest up to the read time-out is done here.
  int Read(unsigned char* buffer, int count) override {
    if (!ctx_ || count <= 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs_);
    int got = 0;
    while (got < count) {
      const int n = ftdi_read_data(ctx_, buffer + got, count - got);
      if (n < 0) {
        // A device that has gone fails at once; waiting out the time-out keeps
        // the reader from reporting the lost link faster than it is handled.
        std::this_thread::sleep_until(deadline);
        break;
      }
      got += n;
      if (got < count && std::chrono::steady_clock::now() >= deadline) break;
    }
    return got;
  }

  // Each transfer is bounded by the write time-out set above.
  int Write(const unsigned char* data, int count) override {
    if (!ctx_ || count <= 0) return 0;
    const int n = ftdi_write_data(ctx_, data, count);
    return n < 0 ? 0 : n;
  }

  void Delay(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  ftdi_context* ctx_ = nullptr;
  int readTimeoutMs_ = 300;
};

}  // namespace

std::unique_ptr<FtdiTransport> CreateLibftdiTransport() { return std::make_unique<LibftdiTransport>(); }
