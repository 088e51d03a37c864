#pragma once
// The fixture of the tests that run the program's start as it runs for a user:
// a test folder, settings, a program folder with the upgrade files the archive
// needs and a home of its own (the program writes its archive into the
// user's data folder), all given back at the end.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/mainecgunit8.h"
#include "app/restext.h"
#include "app/startup.h"
#include "apptestsupport.h"
#include "platform/regreader.h"
#include "resources/z8res.h"

// A loopback port that nothing listens on (taken and given back at once).
inline int FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

class ProgramStartFixture : public ::testing::Test {
 protected:
  // Sets the program up in a fresh test folder of `area`.
  void SetUpProgram(const std::string& area) {
    TestApp();
    IsolateEmbeddedEngine();
    SetProgramSecretStore(&secrets_);
    folder_ = FreshTestFolder(area);
    settings_ = std::make_unique<ScopedSettings>(folder_);
    programDir_ = folder_ / "prog";
    std::filesystem::create_directories(programDir_);
    for (const char* patch : {"patch.8.4.sql", "patch.8.5.sql", "patch.8.6.sql"})
      std::filesystem::copy_file(std::filesystem::path(Z8_BIN_DIR) / patch, programDir_ / patch);
    SetCurrentResourceModule(nullptr);
    dataHome_ = folder_ / "home" / ".local" / "share";
    previousDataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome_.string()));
  }
  void TearDown() override {
    qputenv("XDG_DATA_HOME", previousDataHome_);
    SetCurrentResourceModule(nullptr);
    SetProgramPath(QString());
    SetProgramSecretStore(nullptr);
  }

  // Runs the program; `look` sees the running main window, which is then closed.
  int Run(StartupOptions options, std::function<void(TMainECGForm8&)> look = nullptr) {
    options.whenRunning = [look](TMainECGForm8& form) {
      if (look) look(form);
      form.close();
      QCoreApplication::quit();
    };
    return RunZelmora8(options);
  }

  MemorySecretStore secrets_;
  std::filesystem::path folder_;
  std::filesystem::path programDir_;
  std::filesystem::path dataHome_;
  QByteArray previousDataHome_;
  std::unique_ptr<ScopedSettings> settings_;
};
