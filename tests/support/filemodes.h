#pragma once
// Read-only files in tests that run as root.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace z8test {

// While it lives, the process obeys file modes as any user does: a root process
// (the tests' runner) gives up its power to write past them, and takes it
// back at the end.
class FileModesObeyed {
 public:
  FileModesObeyed() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) {
      ADD_FAILURE() << "cannot read the process's capabilities";
      return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    reduced_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    EXPECT_TRUE(reduced_) << "cannot give up the power to write past file modes";
  }
  ~FileModesObeyed() {
    if (reduced_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool reduced_ = false;
};

}  // namespace z8test
