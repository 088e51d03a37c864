// Keeps the test under way in the file that Z8_TEST_STEP_FILE names (set by
// testenv.sh), so that a run ended for hanging can say which test it was in
// whatever its output held back. Linked into every test program; a program
// run without the variable keeps nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class StepListener : public ::testing::EmptyTestEventListener {
 public:
  explicit StepListener(std::string file) : file_(std::move(file)) {}

  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    Keep(std::string("setting up the suite ") + suite.name() + " (no test of it under way yet) since", true);
  }
  void OnTestStart(const ::testing::TestInfo& info) override { Keep("running " + NameOf(info) + " since", true); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    Keep(NameOf(info) + (info.result()->Failed() ? " failed" : " passed") +
             "; since then between tests or in its suite's tear-down, since",
         true);
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    // The first line of the latest failure, beside the test it came in.
    std::string message = result.message();
    message = message.substr(0, message.find('\n'));
    Keep(current_ + "; its latest failure at " + (result.file_name() ? result.file_name() : "?") + ":" +
             std::to_string(result.line_number()) + ": " + message,
         false);
  }

 private:
  static std::string NameOf(const ::testing::TestInfo& info) {
    return std::string(info.test_suite_name()) + "." + info.name();
  }
  // Written whole at each step: a read at any moment finds one step.
  void Keep(const std::string& step, bool stamped) {
    std::string line = step;
    if (stamped) {
      char at[32];
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      ::localtime_r(&now, &local);
      std::strftime(at, sizeof at, " %H:%M:%S", &local);
      line += at;
      current_ = line;
    }
    line += '\n';
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }

  std::string file_;
  std::string current_;
};

// Before main: gtest_main only initialises and runs the tests.
[[maybe_unused]] const bool kListening = [] {
  const char* file = std::getenv("Z8_TEST_STEP_FILE");
  if (!file || !*file) return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(new StepListener(file));
  return true;
}();

}  // namespace
