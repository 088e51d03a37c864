#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QSysInfo>
#include <QStringList>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "platform/regreader.h"
#include "resources/z8res.h"
#include "tests/support/scratchfolder.h"

namespace fs = std::filesystem;

namespace {

QString Key(const char* subkey) { return QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(subkey); }

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string content;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      content = bytes.str();
    }
    files[fs::relative(entry.path(), dir).string()] = content;
  }
  return files;
}

// The settings of each test live in a fresh folder of their own; the user's
// real settings are never touched.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = FreshTestFolder("regreader");
    UseFolder(base_ / "a");
  }
  void TearDown() override { fs::remove_all(base_); }

  void UseFolder(const fs::path& dir) {
    fs::create_directories(dir);
    dir_ = dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.string()));
  }

  // Continues on a copy of the stored file, so that every later read comes from
  // what was written to disk rather than from this process's cache.
  void ReopenFromDisk() {
    const fs::path next = base_ / std::to_string(++reopened_);
    fs::create_directories(next);
    fs::copy(dir_, next, fs::copy_options::recursive);
    UseFolder(next);
  }

  fs::path base_;
  fs::path dir_;
  int reopened_ = 0;
};

TEST_F(RegistryTest, ReadsCreateNothing) {
  auto readAll = [] {
    for (const char* subkey : {"SigScreen", "Setup", "Setup\\\\CurrentDB", "PatCard", ""}) {
      TRegReader reader(Key(subkey));
      EXPECT_EQ(reader.ReadInteger(Z8res::_KeyXIndex, 2), 2);
      EXPECT_EQ(reader.ReadFloat(Z8res::_KeyPixPerCM_X, 40.0f), 40.0);
      EXPECT_TRUE(reader.ReadBool(Z8res::_KeyGridVisible, true));
      EXPECT_EQ(reader.ReadColor(Z8res::_KeyColorBgnd, 0xDDFFFD), 0xDDFFFD);
      EXPECT_EQ(reader.ReadString(Z8res::_KeyPersNumber, "x"), "x");
    }
    TRegIniView ini(Z8res::_MainKey);
    EXPECT_EQ(ini.ReadInteger(QString(Z8res::_Setup) + Z8res::_CurrentDB, "Port", 3050), 3050);
  };

  // With no settings at all: not even a folder appears.
  readAll();
  EXPECT_TRUE(fs::is_empty(dir_));

  // With a settings file: not a byte of it changes.
  {
    TRegWriter writer(Key(Z8res::_KeyPatCard));
    writer.WriteInteger(Z8res::_KeyPatCardState, 1);
    ASSERT_TRUE(writer.Flush());
  }
  const auto before = Snapshot(dir_);
  ASSERT_EQ(before.size(), 2u);  // the organisation folder and the file
  readAll();
  EXPECT_EQ(TRegReader(Key(Z8res::_KeyPatCard)).ReadInteger(Z8res::_KeyPatCardState, 0), 1);
  EXPECT_EQ(Snapshot(dir_), before);
}

// What every typed read gives for a value stored in another form; the same in
// this process and after reading the file back.
TEST_F(RegistryTest, MissingOrMismatchedValuesGiveTheDefault) {
  QByteArray eight(8, '\0');
  const double quarter = 1.25;
  std::memcpy(eight.data(), &quarter, 8);  // little-endian host
  QByteArray four(4, '\0');
  const float one = 1.0f;
  std::memcpy(four.data(), &one, 4);

  struct Case {
    const char* name;
    QVariant stored;  // invalid: nothing stored
    int asInteger;
    double asFloat;
    bool asBool;
    QString asString;
  };
  const Case cases[] = {
      {"Missing", QVariant(), 7, 2.5, true, "dflt"},
      {"Text", QString("abc"), 7, 2.5, true, "abc"},
      {"TextWithDigits", QString("12abc"), 7, 2.5, true, "12abc"},
      {"TextDecimal", QString("1.5"), 7, 2.5, true, "1.5"},
      {"TextTrue", QString("true"), 7, 2.5, true, "true"},
      {"TextHuge", QString("99999999999"), 7, 2.5, true, "99999999999"},
      {"Binary4", four, 7, 2.5, true, "dflt"},
      {"Binary8", eight, 7, 1.25, true, "dflt"},
      {"List", QStringList{"a", "b"}, 7, 2.5, true, "dflt"},
      {"Zero", 0, 0, 2.5, false, "0"},
      {"Two", 2, 2, 2.5, true, "2"},
      {"Negative", -5, -5, 2.5, true, "-5"},
  };
  {
    auto raw = OpenProgramSettings();
    for (const Case& c : cases)
      if (c.stored.isValid()) raw->setValue(QString("Setup/") + c.name, c.stored);
  }
  for (int pass = 0; pass < 2; ++pass) {
    TRegReader reader(Key(Z8res::_Setup));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pass ? " from disk" : " in process"));
      EXPECT_EQ(reader.ReadInteger(c.name, 7), c.asInteger);
      EXPECT_EQ(reader.ReadColor(c.name, 7), c.asInteger);
      EXPECT_EQ(reader.ReadFloat(c.name, 2.5f), c.asFloat);
      EXPECT_EQ(reader.ReadBool(c.name, true), c.asBool);
      EXPECT_EQ(reader.ReadString(c.name, "dflt"), c.asString);
    }
    // The mismatched values are still there as they were stored.
    auto raw = OpenProgramSettings();
    EXPECT_EQ(raw->value("Setup/Text").toString(), "abc");
    EXPECT_EQ(raw->value("Setup/Binary4").toByteArray(), four);
    ReopenFromDisk();
  }
}

TEST_F(RegistryTest, WrittenValuesReadBackExactly) {
  const double doubles[] = {37.795275590551185,
                            0.1,
                            -0.0,
                            1e-310,  // subnormal
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::infinity()};
  const int integers[] = {std::numeric_limits<int>::min(), -1, 0, 0xDDFFFD, std::numeric_limits<int>::max()};
  const QString texts[] = {"",         "Иванова Анна", "@ByteArray(x)", "a, b",        " lead",  "trail ",
                           "q\"uote",  "semi;colon",   "=eq",           "back\\slash", "[section]",
                           QString::fromUtf8("line\n\rbreak")};
  {
    TRegWriter writer(Key(Z8res::_KeySigScreen));
    for (std::size_t i = 0; i < std::size(doubles); ++i) writer.WriteFloat(QString("D%1").arg(i), doubles[i]);
    for (std::size_t i = 0; i < std::size(integers); ++i) writer.WriteInteger(QString("I%1").arg(i), integers[i]);
    for (std::size_t i = 0; i < std::size(texts); ++i) writer.WriteString(QString("S%1").arg(i), texts[i]);
    writer.WriteBool("B0", false);
    writer.WriteBool("B1", true);
    writer.WriteColor(Z8res::_KeyColorGrid, 0x7DA8FF);
    ASSERT_TRUE(writer.Flush());
  }
  ReopenFromDisk();

  TRegReader reader(Key(Z8res::_KeySigScreen));
  for (std::size_t i = 0; i < std::size(doubles); ++i) {
    const double got = reader.ReadFloat(QString("D%1").arg(i), 1.0f);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(doubles[i])) << doubles[i];
  }
  for (std::size_t i = 0; i < std::size(integers); ++i)
    EXPECT_EQ(reader.ReadInteger(QString("I%1").arg(i), 12345), integers[i]);
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(reader.ReadString(QString("S%1").arg(i), "dflt"), texts[i]) << texts[i].toStdString();
  EXPECT_FALSE(reader.ReadBool("B0", true));
  EXPECT_TRUE(reader.ReadBool("B1", false));
  EXPECT_EQ(reader.ReadColor(Z8res::_KeyColorGrid, 0), 0x7DA8FF);

  // The stored forms: a float is 8 little-endian bytes, a boolean the integer 0 or 1.
  auto raw = OpenProgramSettings();
  EXPECT_EQ(raw->value("SigScreen/D1").toByteArray(), QByteArray::fromHex("9a9999999999b93f"));
  EXPECT_EQ(raw->value("SigScreen/B1").toString(), "1");
  EXPECT_EQ(raw->value("SigScreen/B0").toString(), "0");
}

TEST_F(RegistryTest, CurrentDbSectionIsOneGroupForEveryRoute) {
  const QString section = QString(Z8res::_Setup) + Z8res::_CurrentDB;  // Setup\\CurrentDB
  TRegIniView ini(Z8res::_MainKey);
  ASSERT_TRUE(ini.WriteString(section, "Server", "archive.local"));
  ASSERT_TRUE(ini.WriteInteger(section, "Port", 3051));
  {
    TRegWriter writer(QString(Z8res::_MainKey) + section);
    writer.WriteString("Alias", "/srv/db/Zelmora-8.FDB");
    ASSERT_TRUE(writer.Flush());
  }
  ReopenFromDisk();

  EXPECT_EQ(ini.ReadString(section, "Server", ""), "archive.local");
  EXPECT_EQ(ini.ReadInteger(section, "Port", 3050), 3051);
  EXPECT_EQ(ini.ReadString(section, "Alias", ""), "/srv/db/Zelmora-8.FDB");
  TRegReader reader(QString(Z8res::_MainKey) + section);
  EXPECT_EQ(reader.ReadString("Server", ""), "archive.local");
  EXPECT_EQ(reader.ReadInteger("Port", 3050), 3051);
  // Registry key names ignore letter case; a single backslash names the same key.
  EXPECT_EQ(TRegReader("software\\ZELMORA\\zelmora8\\Setup\\CurrentDB").ReadInteger("Port", 0), 3051);

  auto raw = OpenProgramSettings();
  EXPECT_EQ(raw->value("Setup/CurrentDB/Port").toString(), "3051");
  EXPECT_EQ(*SettingsGroupOfKey(QString(Z8res::_MainKey) + section), "Setup/CurrentDB");
}

TEST_F(RegistryTest, KeysOutsideTheProgramAndUnusableNames) {
  EXPECT_FALSE(SettingsGroupOfKey("Software\\Other\\Zelmora8\\Setup").has_value());
  EXPECT_FALSE(SettingsGroupOfKey("Software\\Zelmora").has_value());
  EXPECT_EQ(*SettingsGroupOfKey(Z8res::_MainKey), "");

  {
    TRegWriter writer("Software\\Other\\Setup");
    writer.WriteInteger("DoctorUID", 4);
    EXPECT_FALSE(writer.Flush());
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_EQ(TRegReader("Software\\Other\\Setup").ReadInteger("DoctorUID", 9), 9);

  TRegWriter writer(Key(Z8res::_Setup));
  writer.WriteInteger("Doctor/UID", 4);
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("Doctor/UID", 9), 9);
}

}  // namespace

namespace {

// A settings lock file that names no process (a writer killed before it
// wrote its number) goes, once a moment old, and a write then takes the lock
// at once; one that names a live process is that process's and stays.
TEST_F(RegistryTest, OnlyASettingsLockThatNamesNoProcessIsRemoved) {
  const QString lockName = OpenProgramSettings()->fileName() + QStringLiteral(".lock");
  struct Case {
    const char* name;
    QByteArray text;
    bool removed;
  };
  const Case cases[] = {
      {"empty", QByteArray(), true},
      {"a live process's",
       QByteArray::number(::getpid()) + "\ntest_regreader\n" + QSysInfo::machineHostName().toUtf8() + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(lockName.toStdString()).parent_path());
    {
      QFile lock(lockName);
      ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
      lock.write(c.text);
    }
    EXPECT_EQ(RemoveUnwrittenSettingsLock(std::chrono::milliseconds(50)), c.removed);
    EXPECT_EQ(QFile::exists(lockName), !c.removed);
    QFile::remove(lockName);
  }
}

// Whatever else holds the settings lock's name is neither opened (a FIFO's
// open would wait for good) nor removed: the start names it (SettingsLockPath).
TEST_F(RegistryTest, WhatIsNoSettingsLockFileIsNeitherOpenedNorRemoved) {
  const fs::path lock = SettingsLockPath().toStdString();
  EXPECT_EQ(lock.string(), OpenProgramSettings()->fileName().toStdString() + ".lock");
  fs::create_directories(lock.parent_path());
  for (const std::string what : {"fifo", "folder", "link to an empty file"}) {
    SCOPED_TRACE(what);
    fs::remove_all(lock);
    if (what == "fifo") {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    }
    if (what == "folder") fs::create_directory(lock);
    if (what == "link to an empty file") {
      std::ofstream(lock.string() + ".target").flush();
      fs::create_symlink(lock.string() + ".target", lock);
    }
    std::future<bool> removed =
        std::async(std::launch::async, [] { return RemoveUnwrittenSettingsLock(std::chrono::milliseconds(50)); });
    const bool answered = removed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the settings lock's name was opened and waited on";
    if (!answered) {
      // A writer comes and goes: the open waiting on the FIFO returns.
      const int fd = ::open(lock.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_FALSE(removed.get());
    EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "removed";
  }
  fs::remove_all(lock);
  fs::remove(lock.string() + ".target");
}

}  // namespace
