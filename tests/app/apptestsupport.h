#pragma once
// Shared pieces of the window tests: one application object per process, a
// fresh settings store per test, and a watcher that answers modal windows.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include <QLockFile>
#include <string_view>
#include <vector>

#include "archive/dbcreationhelper.h"
#include "archive/z8datamodule.h"
#include "archive/fbsettings.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"
#include "tests/app/standingwindows.h"
#include "tests/support/scratchfolder.h"

inline QApplication& TestApp() {
  static int argc = 1;
  static char arg0[] = "z8test";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    z8test::StandingWindows::Install();
    return a;
  }();
  return *app;
}

// Points the program's settings store at an empty folder for one test.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((folder / "settings").string()));
  }
};

// Answers every modal window that comes up: records a message box's text and
// presses the button that `choose` names (by object name, e.g. "Button3"), or
// the first button when `choose` gives an empty name. Other dialogs go to `dialog`.
// A window that stands unanswered, or a question it answers the same way
// again and again, fails the test through z8test::StandingWindows, which
// closes it; the watcher leaves such a window alone.
// The same box come back at once is answered after a person's pause: a
// "Повтор" that fails at once (its server gone) would otherwise attach again
// and again without one, thousands of times a minute, until that bound.
class ModalWatcher : public QObject {
 public:
  ModalWatcher() : standing_(z8test::StandingWindows::Install()) {
    clock_.start();
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }

  std::function<QString(const QString& text)> choose;
  std::function<void(QDialog*)> dialog;
  QStringList texts;
  QStringList captions;  // of the message boxes, in the order of `texts`
  QStringList details;   // their detailed texts (empty when they have none)

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == handled_ || standing_.Closing(modal)) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      handled_ = box;
      texts << box->text();
      captions << box->windowTitle();
      details << box->detailedText();
      QString wanted = choose ? choose(box->text()) : QString();
      QAbstractButton* button = nullptr;
      for (QAbstractButton* b : box->buttons())
        if (!wanted.isEmpty() && b->objectName() == wanted) button = b;
      if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
      if (!button) return;
      const QString question = box->text() + '\n' + box->detailedText();
      const qint64 now = clock_.elapsed();
      const qint64 at = question == lastQuestion_ ? std::max(now, lastAnswerAt_ + kRepeatPauseMs) : now;
      lastQuestion_ = question;
      lastAnswerAt_ = at;
      if (at == now) {
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
      } else {
        QTimer::singleShot(static_cast<int>(at - now), button, [button = QPointer<QAbstractButton>(button)] {
          // A box closed meanwhile by other means is not answered after it.
          if (button && button->window()->isVisible()) button->click();
        });
      }
      return;
    }
    if (auto* d = qobject_cast<QDialog*>(modal); d && dialog) {
      handled_ = d;
      dialog(d);
    }
  }

  // Longer than the program takes to fail a connection to a server that is
  // gone, far shorter than any bound a test waits under.
  static constexpr qint64 kRepeatPauseMs = 250;
  QTimer timer_;
  QPointer<QWidget> handled_;
  z8test::StandingWindows& standing_;
  QElapsedTimer clock_;
  QString lastQuestion_;
  qint64 lastAnswerAt_ = 0;
};

// Chooses `path` in a file dialog and accepts it. selectFile() leaves the name
// field alone while that field has the keyboard focus, and whether it has it
// depends on window activation, so the name is typed into the field itself.
// The dialog lists its folder in the background; the choice is made again until
// the dialog has closed.
inline void ChooseFileInDialog(QFileDialog* dialog, const QString& path) {
  auto* retry = new QTimer(dialog);
  QObject::connect(retry, &QTimer::timeout, dialog, [dialog, path, retry] {
    if (!dialog->isVisible()) {
      retry->stop();
      return;
    }
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      name->setText(path);
    else
      dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");  // a protected slot of the file dialog
  });
  retry->start(20);
}

// Secrets kept in memory: tests reach no desktop keyring.
class MemorySecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string& key) override {
    auto it = secrets.find(key);
    return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool Save(const std::string& key, const std::string& secret) override {
    secrets[key] = secret;
    return true;
  }
  void Remove(const std::string& key) override { secrets.erase(key); }
  std::map<std::string, std::string> secrets;
};

// The embedded engine of this test process keeps its lock and temporary files in
// a folder of its own, so tests running side by side share none. Call before
// the first database call.
inline std::filesystem::path EngineFolder() {
  return std::filesystem::path(Z8_TEST_TMP) / ("engine-" + std::to_string(::getpid()));
}
inline void IsolateEmbeddedEngine() {
  static const bool done = [] {
    const std::filesystem::path dir = EngineFolder();
    std::filesystem::create_directories(dir / "lock");
    std::filesystem::create_directories(dir / "tmp");
    ::setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (dir / "tmp").c_str(), 1);
    return true;
  }();
  (void)done;
}

// Releases the embedded engine and removes its folder when the test program
// ends; register it once per test program that opens an archive.
class EngineEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    FbShutdown();
    std::error_code ec;
    std::filesystem::remove_all(EngineFolder(), ec);
  }
};

// A data module's window side that shows nothing: it keeps the messages and
// answers every warning with OK.
class RecordingUi : public DataModuleUi {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  bool WarnOkAbort(const std::string& text, int, const std::string&) override {
    messages.push_back(text);
    return false;
  }
  void Terminate() override {}
  void ShowArchiveSettings() override {}
  ArchiveWindowLink* ArchiveWindow() override { return nullptr; }
  std::vector<std::string> messages;
};

// One archive made by the creation worker serves as the template of every
// archive a test program uses. Test processes running side by side share it in
// `folderName` below Z8_TEST_TMP: the first makes it, under a name that changes
// with the creation script. Empty when it could not be made (`error` says why).
inline std::filesystem::path TemplateArchive(const std::string& folderName, std::string& error) {
  const std::filesystem::path dir = std::filesystem::path(Z8_TEST_TMP) / folderName;
  std::filesystem::create_directories(dir);
  const std::filesystem::path path =
      dir / ("template-" + std::to_string(std::hash<std::string_view>{}(CreationScript())) + ".fdb");
  QLockFile lock(QString::fromStdString((dir / "template.lock").string()));
  if (!lock.lock()) {
    error = "the template's lock cannot be taken";
    return {};
  }
  if (!std::filesystem::exists(path)) {
    const std::filesystem::path making = dir / ("making-" + std::to_string(::getpid()) + ".fdb");
    std::filesystem::remove(making);
    DbCreationHelper helper(FBSettings("", 3050, making.string(), "SYSDBA", "masterkey"));
    helper.Start();
    helper.Wait();
    if (!helper.errorText.empty()) {
      error = helper.errorText;
      return {};
    }
    std::filesystem::rename(making, path);
  }
  return path;
}
