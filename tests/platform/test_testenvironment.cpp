// Every test runs in folders of its own: nothing it writes through Qt's user
// locations (settings, data, runtime sockets and locks) reaches the person
// running the suite, and each test starts from empty ones; its scratch
// folders are its process's own.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/coreapp.h"
#include "tests/support/scratchfolder.h"

namespace {

using z8test::App;

QString Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? QString::fromLocal8Bit(value) : QString();
}

bool Inside(const QString& path, const QString& folder) {
  return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + '/');
}

TEST(TestEnvironment, UserFoldersAreTheTestsOwnAndFresh) {
  App();
  const QString home = Env("HOME");
  ASSERT_FALSE(home.isEmpty());
  const QString root = QFileInfo(home).absolutePath();
  EXPECT_TRUE(QFileInfo(root).fileName().startsWith("z8test.")) << root.toStdString();
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Inside(Env(name), root));
    EXPECT_TRUE(QFileInfo(Env(name)).isDir());
  }
  // Fresh: an earlier test's leftovers would show here.
  const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
  EXPECT_TRUE(QDir(home).isEmpty(everything));
  EXPECT_TRUE(QDir(Env("XDG_CONFIG_HOME")).isEmpty(everything));

  // Where the program's own settings, archive and single-instance lock would go.
  QSettings settings(QStringLiteral("Zelmora"), QStringLiteral("Zelmora8"));
  EXPECT_TRUE(Inside(settings.fileName(), root)) << settings.fileName().toStdString();
  EXPECT_TRUE(Inside(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), root));
  EXPECT_TRUE(Inside(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/x", root));
  const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther;
  EXPECT_FALSE(QFileInfo(Env("XDG_RUNTIME_DIR")).permissions() & others);
}

// The tests of real recordings skip themselves when a recording is missing, so
// that one absent file names itself instead of failing a whole family. A build
// that points at no recordings at all would skip every one of them and still
// pass; this is where that shows.
TEST(TestEnvironment, ReferenceRecordingsAreThere) {
  const QDir data(QString::fromUtf8(Z8_DATA_DIR));
  ASSERT_FALSE(QString::fromUtf8(Z8_DATA_DIR).isEmpty()) << "the build names no folder of reference recordings";
  for (const char* sub : {"ecg12", "ecg1"}) {
    SCOPED_TRACE(sub);
    EXPECT_FALSE(QDir(data.filePath(QString::fromLatin1(sub))).isEmpty(QDir::Files | QDir::NoDotAndDotDot));
  }
}

// Two runs of one test program from one build tree (one by hand beside
// ctest's, say) keep their scratch folders apart: the other run's fresh
// folder of the same test, and its end, which removes its own, leave this
// run's files where they are. The other run is this program again, started
// for this test alone, which then only makes its folder and says where.
TEST(TestEnvironment, AnotherRunOfTheSameTestLeavesThisRunsScratchFolderBe) {
  const std::filesystem::path mine = FreshTestFolder("testenvironment");
  if (std::getenv("Z8_OTHER_RUN")) {
    std::ofstream(mine / "theirs") << "the other run's";
    std::cout << "folder " << mine.string() << "\n";
    return;
  }
  std::ofstream(mine / "mine") << "this run's";
  App();
  QProcess other;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("Z8_OTHER_RUN"), QStringLiteral("1"));
  other.setProcessEnvironment(environment);
  other.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=TestEnvironment.AnotherRunOfTheSameTestLeavesThisRunsScratchFolderBe")});
  ASSERT_TRUE(other.waitForFinished(60000)) << "the other run did not end within 60 s";
  const std::string said = other.readAllStandardOutput().toStdString();
  ASSERT_EQ(other.exitCode(), 0) << said;
  const std::size_t at = said.find("folder ");
  ASSERT_NE(at, std::string::npos) << said;
  const std::filesystem::path theirs = said.substr(at + 7, said.find('\n', at) - at - 7);
  EXPECT_NE(theirs, mine);
  EXPECT_TRUE(std::filesystem::exists(mine / "mine")) << "the other run removed " << mine.string();
  EXPECT_FALSE(std::filesystem::exists(theirs)) << "the other run left its folder " << theirs.string();
}

}  // namespace
