// Every test runs in folders of its own: nothing it writes through Qt's user
// locations (settings, data, runtime sockets and locks) reaches the person
// running the suite, and each test starts from empty ones.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>

#include "tests/support/coreapp.h"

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

}  // namespace
