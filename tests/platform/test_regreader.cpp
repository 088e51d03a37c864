#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QSysInfo>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <sstream>
#include <string>

#include "platform/ownlockfile.h"
#include "platform/regreader.h"
#include "resources/z8res.h"
#include "tests/support/namesputthere.h"
#include "tests/support/processthreads.h"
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
  // The organisation folder, the file, and the lock file that stays beside it.
  ASSERT_EQ(before.size(), 3u);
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
  ASSERT_TRUE(ChangeProgramSettings([&cases](QSettings& raw) {
    for (const Case& c : cases)
      if (c.stored.isValid()) raw.setValue(QString("Setup/") + c.name, c.stored);
  }));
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

// A removal that leaves the settings without any value empties the file:
// the value removed is gone from the disk, not kept because nothing is left.
TEST_F(RegistryTest, RemovingTheLastValueEmptiesTheFile) {
  ASSERT_TRUE(ChangeProgramSettings([](QSettings& s) { s.setValue("Setup/Secret", "left-by-an-old-build"); }));
  ASSERT_TRUE(ChangeProgramSettings([](QSettings& s) { s.remove("Setup/Secret"); }));
  const QString file = ProgramSettingsPath();
  QFile stored(file);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << file.toStdString();
  EXPECT_FALSE(stored.readAll().contains("left-by-an-old-build"));
  ReopenFromDisk();
  EXPECT_FALSE(OpenProgramSettings()->contains("Setup/Secret"));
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

using Clock = std::chrono::steady_clock;

// Runs a write of one value on a thread of its own; gives up on it after
// `bound`, letting go of an open that waits on a FIFO at `lock`, so that a
// write that waits fails the test instead of holding it. The write's result,
// or nullopt when it had to be let go.
std::optional<bool> WriteWithin(const fs::path& lock, int value, std::chrono::seconds bound = std::chrono::seconds(10)) {
  std::future<bool> written = std::async(std::launch::async, [value] {
    TRegWriter writer(Key(Z8res::_Setup));
    writer.WriteInteger("DoctorUID", value);
    return writer.Flush();
  });
  if (written.wait_for(bound) == std::future_status::ready) return written.get();
  z8test::FreeOrAbort(written, lock, "a settings write of " + std::to_string(value));
  written.get();
  return std::nullopt;
}

// The faults that writes told, while it lives.
class FaultsTold {
 public:
  FaultsTold() {
    SetSettingsWriteFaultHandler([this](const SettingsWriteFault& fault) {
      const std::lock_guard<std::mutex> hold(lock_);
      faults_.push_back(fault);
    });
  }
  ~FaultsTold() { SetSettingsWriteFaultHandler({}); }
  std::vector<SettingsWriteFault> Take() {
    const std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(faults_, {});
  }

 private:
  std::mutex lock_;
  std::vector<SettingsWriteFault> faults_;
};

// A lock file that a writer killed in its write left (empty, cut short, or
// naming a process as QSettings' own lock wrote it, one gone or this very
// one) holds no write: the lock is the system's on the open file, gone with
// its process. It was: QSettings took an empty one for a live lock for half
// a minute, and one naming a live process for good.
TEST_F(RegistryTest, ALockFileLeftByAWriterHoldsNoWrite) {
  const fs::path lock = SettingsLockPath().toStdString();
  const std::pair<const char*, QByteArray> cases[] = {
      {"empty", QByteArray()},
      {"cut short", QByteArray("12")},
      {"naming this process",
       QByteArray::number(::getpid()) + "\ntest_regreader\n" + QSysInfo::machineHostName().toUtf8() + "\n"},
  };
  int value = 0;
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    fs::create_directories(lock.parent_path());
    {
      QFile file(QString::fromStdString(lock.string()));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(text);
    }
    const Clock::time_point started = Clock::now();
    EXPECT_EQ(WriteWithin(lock, ++value), std::optional<bool>(true)) << "the write waited on the lock left";
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1), value);
  }
}

// Settings kept as a link at their name to a file elsewhere are written
// through the link, in a folder of the write's own beside the target; one
// that a write killed meanwhile left there is removed by the next write, and
// nothing is left beside the link. It was: the next write looked for it
// beside the link, and such folders piled up beside the target.
TEST_F(RegistryTest, AWriteThroughALinkRemovesTheFolderThatAKilledWriteLeftBesideTheTarget) {
  const fs::path settings = ProgramSettingsPath().toStdString();
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(settings.parent_path());
  const fs::path target = elsewhere / "kept.conf";
  std::ofstream(target) << "[Setup]\nDoctorUID=3\n";
  fs::create_symlink(target, settings);
  const fs::path left = elsewhere / ("." + settings.filename().string() + ".write-Ab12Cd");
  fs::create_directories(left);
  std::ofstream(left / settings.filename()) << "a write cut short";

  EXPECT_EQ(WriteWithin(SettingsLockPath().toStdString(), 5), std::optional<bool>(true));
  EXPECT_TRUE(fs::is_symlink(settings)) << "the link was replaced";
  EXPECT_FALSE(fs::exists(left)) << "the folder a killed write left beside the target is still there";
  for (const fs::path& folder : {elsewhere, settings.parent_path()})
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find(".write-"), std::string::npos) << entry.path();
  ReopenFromDisk();
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1), 5);
}

// Whatever else than a plain file lies at the settings lock's name fails a
// write at once, which says so with the path and what lies there; nothing
// there is waited on or removed, nor the settings changed. So too when it is
// put there between the look at the name and its open: the open does not
// wait on it. It was: QSettings' lock read a FIFO there for good (a first
// start froze at its first write, an end at its last), and waited on a
// folder for good.
TEST_F(RegistryTest, WhatLiesAtTheSettingsLocksNameFailsAWriteAtOnceAndIsTold) {
  const fs::path lock = SettingsLockPath().toStdString();
  fs::create_directories(lock.parent_path());
  {
    TRegWriter writer(Key(Z8res::_Setup));
    writer.WriteInteger("DoctorUID", 7);
    ASSERT_TRUE(writer.Flush());
  }
  struct Case {
    const char* what;
    PathKind kind;
    bool swappedIn;  // put there between the look and the open
  };
  const Case cases[] = {
      {"fifo", PathKind::Fifo, false},
      {"folder", PathKind::Folder, false},
      {"dangling link", PathKind::Link, false},
      {"link to a file", PathKind::Link, false},
      {"fifo", PathKind::Fifo, true},
      {"folder", PathKind::Folder, true},
      // A link is not followed though it came after the look.
      {"dangling link", PathKind::Link, true},
      {"link to a file", PathKind::Link, true},
  };
  FaultsTold told;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.swappedIn ? ", swapped in" : ""));
    fs::remove_all(lock);
    if (c.swappedIn)
      OwnLockFile::SetBetweenLookAndOpen([&](const QString&) {
        fs::remove_all(lock);
        z8test::PutAt(lock, c.what);
      });
    else
      z8test::PutAt(lock, c.what);
    const Clock::time_point started = Clock::now();
    const std::optional<bool> written = WriteWithin(lock, 8);
    OwnLockFile::SetBetweenLookAndOpen({});
    ASSERT_TRUE(written.has_value()) << "the write waited on what lies at the lock's name";
    EXPECT_FALSE(*written);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    const std::vector<SettingsWriteFault> faults = told.Take();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].lockPath.toStdString(), lock.string());
    EXPECT_EQ(faults[0].takenBy, c.kind);
    EXPECT_FALSE(faults[0].held);
    EXPECT_EQ(KindAt(QString::fromStdString(lock.string())), c.kind) << "what lay there was not left";
    EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1), 7);
  }
  fs::remove_all(lock);
  fs::remove(lock.string() + ".target");
}

// Something else than a plain file at the settings' own name (a FIFO, a
// folder, a link to nothing, a socket) is neither read nor waited on, nor
// written over: reads give their defaults at once, the name's fault says
// what lies there, and each write fails at once, told with the settings'
// path and what lies there, which is left as it was. It was: a FIFO there
// held the program's first read of its settings for good.
TEST_F(RegistryTest, WhatLiesAtTheSettingsNameIsNeitherReadNorWaitedOnNorWrittenOver) {
  const fs::path settings = ProgramSettingsPath().toStdString();
  struct Case {
    const char* what;
    PathKind kind;
  };
  const Case cases[] = {
      {"fifo", PathKind::Fifo},
      {"folder", PathKind::Folder},
      {"dangling link", PathKind::Link},
      {"socket", PathKind::Socket},
  };
  FaultsTold told;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(settings);
    ASSERT_EQ(z8test::PutAt(settings, c.what), std::optional<PathKind>(c.kind));
    std::future<int> read = std::async(std::launch::async, [] {
      return TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1);
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "a read of the settings waited on what lies at their name";
      z8test::FreeOrAbort(read, settings, std::string("a settings read with a ") + c.what + " at their name");
    }
    EXPECT_EQ(read.get(), -1);
    const std::optional<SettingsNameFault> fault = ProgramSettingsNameFault();
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->path.toStdString(), settings.string());
    EXPECT_EQ(fault->takenBy, c.kind);

    const Clock::time_point started = Clock::now();
    const std::optional<bool> written = WriteWithin(settings, 8);
    ASSERT_TRUE(written.has_value()) << "the write waited on what lies at the settings' name";
    EXPECT_FALSE(*written);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    const std::vector<SettingsWriteFault> faults = told.Take();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].cause, SettingsWriteCause::Name);
    EXPECT_EQ(faults[0].path.toStdString(), settings.string());
    EXPECT_EQ(faults[0].takenBy, c.kind);
    EXPECT_EQ(KindAt(ProgramSettingsPath()), c.kind) << "what lay there was not left";
  }
  fs::remove_all(settings);
  EXPECT_FALSE(ProgramSettingsNameFault().has_value());
  EXPECT_EQ(WriteWithin(settings, 9), std::optional<bool>(true));
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1), 9);
}

// A settings file that cannot all be read (bytes of nothing, a line that is
// no value, a section without its end) is kept aside under a name that says
// so and when, as it was, and the settings are written anew from what could
// be read of it, with the change; that is told once, naming both files. It
// was: every write after failed, silently and for good.
TEST_F(RegistryTest, ADamagedSettingsFileIsKeptAsideAndTheSettingsWrittenAnewFromWhatCouldBeRead) {
  const fs::path settings = ProgramSettingsPath().toStdString();
  struct Case {
    const char* name;
    std::string bytes;
    bool keepsValue;  // "Kept=5" of [Setup] can be read
  };
  const Case cases[] = {
      {"4096 NUL bytes", std::string(4096, '\0'), false},
      {"a junk line", "[Setup]\nKept=5\njunk line without a value\n", true},
      {"a section without its end", "[Setup]\nKept=5\n[Other\nLost=1\n", true},
  };
  FaultsTold told;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(settings.parent_path());
    fs::create_directories(settings.parent_path());
    {
      std::ofstream out(settings, std::ios::binary);
      out << c.bytes;
    }
    // What a reader makes of the damaged file on its own.
    std::map<QString, QVariant> readable;
    {
      QSettings damaged(QString::fromStdString(settings.string()), QSettings::IniFormat);
      for (const QString& key : damaged.allKeys()) readable[key] = damaged.value(key);
      ASSERT_NE(damaged.status(), QSettings::NoError) << "the case is not damaged";
    }
    // The reader gives what can be read, not defaults for the whole file,
    // nor for each read after one that met the damage (QSettings reads a
    // section at its first read, and only then finds the file damaged).
    {
      const TRegReader reader(Key(Z8res::_Setup));
      EXPECT_EQ(reader.ReadInteger("Missing", -1), -1);
      EXPECT_EQ(reader.ReadInteger("Kept", -1), c.keepsValue ? 5 : -1);
    }
    const std::string before = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    EXPECT_EQ(WriteWithin(settings, 6), std::optional<bool>(true));
    const std::string after = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(settings.parent_path()))
      if (entry.path().filename().string().rfind(settings.filename().string() + ".damaged-", 0) == 0)
        aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    const std::string stamp = aside[0].filename().string().substr(settings.filename().string().size() + 9);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(Snapshot(settings.parent_path())[aside[0].filename().string()], c.bytes)
        << "the damaged file was not kept as it was";

    QSettings written(QString::fromStdString(settings.string()), QSettings::IniFormat);
    EXPECT_EQ(written.status(), QSettings::NoError);
    EXPECT_EQ(written.value("Setup/DoctorUID").toString(), "6");
    for (const auto& [key, value] : readable)
      EXPECT_EQ(written.value(key), value) << key.toStdString() << " was read, and lost";
    if (c.keepsValue) {
      EXPECT_EQ(written.value("Setup/Kept").toString(), "5");
    }

    std::vector<SettingsWriteFault> faults = told.Take();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].cause, SettingsWriteCause::Damaged);
    EXPECT_EQ(faults[0].path.toStdString(), settings.string());
    EXPECT_EQ(faults[0].keptAside.toStdString(), aside[0].string());

    // Once: the file is sound from then on.
    EXPECT_EQ(WriteWithin(settings, 7), std::optional<bool>(true));
    EXPECT_TRUE(told.Take().empty());
    EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1), 7);
  }
}

// What a hand edit leaves in the settings file, which QSettings flags as a
// file it cannot all read (a byte-order mark before a section, '#' lines) or
// reads as values ('#' lines with '='): no damage. Every value is read
// before a write and kept through it, no copy is kept aside and nothing is
// told; a comment becomes no value.
TEST_F(RegistryTest, AByteOrderMarkAndCommentLinesOfAHandEditAreNoDamage) {
  const fs::path settings = ProgramSettingsPath().toStdString();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a byte-order mark before a section", "\xEF\xBB\xBF[MainECGForm8]\nLocalIdentifier=1033\n[Setup]\nKept=5\n"},
      {"a byte-order mark before a value", "\xEF\xBB\xBFTop=1\n[MainECGForm8]\nLocalIdentifier=1033\n[Setup]\nKept=5\n"},
      {"'#' lines", "# set by hand\n[MainECGForm8]\n# English\nLocalIdentifier=1033\n[Setup]\nKept=5\n"},
      {"'#' lines with '='", "#Top=2\n[MainECGForm8]\n# LocalIdentifier=1049 was Russian\nLocalIdentifier=1033\n"
                             "[Setup]\n  #Kept=4\nKept=5\n"},
      {"';' lines, and both after a mark", "\xEF\xBB\xBF; by hand\r\n# again\r\n[MainECGForm8]\r\n\t; x\r\n"
                                           "LocalIdentifier=1033\r\n[Setup]\r\nKept=5\r\n"},
  };
  FaultsTold told;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(settings.parent_path());
    fs::create_directories(settings.parent_path());
    {
      std::ofstream out(settings, std::ios::binary);
      out << c.bytes;
    }
    EXPECT_EQ(TRegReader(Key("MainECGForm8")).ReadInteger("LocalIdentifier", 1049), 1033);
    EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("Kept", -1), 5);
    EXPECT_EQ(WriteWithin(settings, 6), std::optional<bool>(true));

    for (const auto& entry : fs::directory_iterator(settings.parent_path()))
      EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos)
          << entry.path().filename() << " kept aside";
    EXPECT_TRUE(told.Take().empty()) << "told as damage";
    QSettings written(QString::fromStdString(settings.string()), QSettings::IniFormat);
    EXPECT_EQ(written.status(), QSettings::NoError);
    QStringList keys = written.allKeys();
    keys.removeAll(QStringLiteral("Top"));
    EXPECT_EQ(keys.join(' ').toStdString(), "MainECGForm8/LocalIdentifier Setup/DoctorUID Setup/Kept");
    EXPECT_EQ(written.value("MainECGForm8/LocalIdentifier").toString(), "1033");
    EXPECT_EQ(written.value("Setup/Kept").toString(), "5");
    EXPECT_EQ(written.value("Setup/DoctorUID").toString(), "6");
    if (c.bytes.find("Top=1") != std::string::npos) {
      EXPECT_EQ(written.value("Top").toString(), "1");
    } else {
      EXPECT_FALSE(written.contains("Top"));
    }
  }
}

// A write that the disk cannot hold (here: a limit on the size of the
// process's files, which fails the write as a full disk does) fails, leaves
// the settings as they were, and is told with the file it could not write.
TEST_F(RegistryTest, AWriteTheDiskCannotHoldFailsLeavesTheSettingsAndIsTold) {
  ASSERT_EQ(WriteWithin(ProgramSettingsPath().toStdString(), 3), std::optional<bool>(true));
  const std::string settings = ProgramSettingsPath().toStdString();
  const std::string before = Snapshot(fs::path(settings).parent_path())[fs::path(settings).filename().string()];
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{256, 256};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::vector<SettingsWriteFault> faults;
    SetSettingsWriteFaultHandler([&faults](const SettingsWriteFault& fault) { faults.push_back(fault); });
    const bool written = ChangeProgramSettings([](QSettings& s) { s.setValue("Setup/Big", QString(4096, 'x')); });
    std::string said = written ? "written" : "failed";
    for (const SettingsWriteFault& fault : faults)
      said += " " + std::to_string(static_cast<int>(fault.cause)) + " " + fault.path.toStdString();
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(said.rfind("failed " + std::to_string(static_cast<int>(SettingsWriteCause::Write)) + " ", 0), 0u)
      << said;
  EXPECT_EQ(Snapshot(fs::path(settings).parent_path())[fs::path(settings).filename().string()], before);
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1), 3);
}

// A lock that another writer holds is waited for within a bound: a write
// goes on once it is let go, waits on while its holder writes the settings
// (it is only delayed), and fails, told as held, when the holder keeps it
// writing nothing. Each write while the program runs waits so; in the
// program's end, the writes after one that found it held do not wait again
// (an end writes many) until one takes the lock. It was: any write after one
// that found it held tried once, and lost its value to writers that merely
// took the lock in turn.
TEST_F(RegistryTest, AWriteWaitsForAnotherWriterWithinABoundAndSaysWhenItCannot) {
  const fs::path lock = SettingsLockPath().toStdString();
  const std::string settings = ProgramSettingsPath().toStdString();
  // The holders wait for the lock too: a wait given up earlier that is still
  // queued takes it for a moment once the last writer lets it go.
  constexpr int kHolderWaitMs = 10000;
  fs::create_directories(lock.parent_path());
  ASSERT_EQ(WriteWithin(lock, 1), std::optional<bool>(true));
  FaultsTold told;
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "held 3 s by a writer that writes meanwhile" : "let go after 300 ms");
    auto holder = std::make_unique<OwnLockFile>(QString::fromStdString(lock.string()));
    ASSERT_EQ(holder->TryLock(kHolderWaitMs), OwnLockFile::State::Locked);
    std::thread letGo([&holder, &settings, writing] {
      for (int step = 0; step < (writing ? 10 : 1); ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!writing) continue;
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::utimensat(AT_FDCWD, settings.c_str(), times, 0);
      }
      holder->Unlock();
    });
    EXPECT_EQ(WriteWithin(lock, 2, std::chrono::seconds(20)), std::optional<bool>(true));
    letGo.join();
    EXPECT_TRUE(told.Take().empty());
  }
  OwnLockFile holder(QString::fromStdString(lock.string()));
  ASSERT_EQ(holder.TryLock(kHolderWaitMs), OwnLockFile::State::Locked);
  struct Step {
    const char* name;
    bool ending;
    bool waits;
  };
  const Step steps[] = {
      {"a write while it runs", false, true},
      {"the next write while it runs", false, true},
      {"the first write of the end", true, true},
      {"the next write of the end", true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    SetSettingsWritesEnding([ending = step.ending] { return ending; });
    const Clock::time_point started = Clock::now();
    EXPECT_EQ(WriteWithin(lock, 3), std::optional<bool>(false));
    const auto took = Clock::now() - started;
    if (step.waits)
      EXPECT_GE(took, std::chrono::milliseconds(1500)) << "the write did not wait for the lock";
    else
      EXPECT_LT(took, std::chrono::milliseconds(1500)) << "a write of the end after one that waited waited again";
    std::vector<SettingsWriteFault> faults = told.Take();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_TRUE(faults[0].held);
    EXPECT_EQ(faults[0].lockPath.toStdString(), lock.string());
  }
  // A write while the program runs, once the holder let go: it waits, as
  // the waits given up above may still take the lock for a moment as it
  // comes free (each lets it go at once), which a write of the end that
  // tries once may meet.
  holder.Unlock();
  SetSettingsWritesEnding({});
  EXPECT_EQ(WriteWithin(lock, 4), std::optional<bool>(true));
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1), 4);
}

// A write of the program's end that tries once, as the lock comes free, is
// not refused for this process's own wait given up earlier, which takes the
// lock for a moment then (here it holds on for half a second). It was: told
// as held, and its value lost.
TEST_F(RegistryTest, AWriteOfTheEndIsNotRefusedForAWaitOfItsOwnGivenUpEarlier) {
  const fs::path lock = SettingsLockPath().toStdString();
  fs::create_directories(lock.parent_path());
  ASSERT_EQ(WriteWithin(lock, 1), std::optional<bool>(true));
  FaultsTold told;
  OwnLockFile holder(QString::fromStdString(lock.string()));
  ASSERT_EQ(holder.TryLock(10000), OwnLockFile::State::Locked);
  SetSettingsWritesEnding([] { return true; });
  struct Hooks {
    ~Hooks() {
      OwnLockFile::SetWhileAGivenUpWaitHolds({});
      SetSettingsWritesEnding({});
    }
  } hooks;
  // The end's first write waits for the lock, and gives up: its wait stays
  // in the queue. The writes after it try once.
  EXPECT_EQ(WriteWithin(lock, 2), std::optional<bool>(false));
  ASSERT_EQ(told.Take().size(), 1u);
  auto holding = std::make_shared<std::promise<void>>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  OwnLockFile::SetWhileAGivenUpWaitHolds([holding, first] {
    if (!first->exchange(false)) return;
    holding->set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  holder.Unlock();
  ASSERT_EQ(holding->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the wait given up never took the lock";
  EXPECT_EQ(WriteWithin(lock, 3), std::optional<bool>(true)) << "the write of the end was refused";
  EXPECT_TRUE(told.Take().empty());
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger("DoctorUID", -1), 3);
}

// The lock's own tests, at the moments its waits leave open. Each undoes its
// hooks at its end.
struct LockHooks {
  ~LockHooks() {
    OwnLockFile::SetTestHooks({});
    OwnLockFile::SetWhileAGivenUpWaitHolds({});
  }
};

// A moment one thread waits for and another says has come, any number of
// times.
class Moment {
 public:
  void Come() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      come_ = true;
    }
    cv_.notify_all();
  }
  bool Await(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> hold(lock_);
    return cv_.wait_for(hold, bound, [this] { return come_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool come_ = false;
};

int EntriesIn(const char* folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

// Holds the lock at `path` through an open file of its own, in the kernel's
// queue, as another process does.
struct RawHolder {
  explicit RawHolder(const fs::path& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~RawHolder() {
    if (fd >= 0) ::close(fd);
  }
  bool Take() const { return ::flock(fd, LOCK_EX) == 0; }
  void LetGo() const { ::flock(fd, LOCK_UN); }
  int fd;
};

// A try that does not wait, met by this process's own wait given up
// earlier which holds the lock for a moment, and lets it go between the
// try's failed flock() and its look at the waits (a pause there): the try
// takes the free lock. It was refused, the lock free: 200 of 200.
TEST_F(RegistryTest, ATryIsNotRefusedForAGivenUpWaitThatLetGoJustAfterTheTryFailed) {
  const QString lock = QString::fromStdString((dir_ / "pause-after-try.lock").string());
  LockHooks hooks;
  constexpr int kRounds = 200;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    OwnLockFile holder(lock);
    ASSERT_EQ(holder.TryLock(10000), OwnLockFile::State::Locked);
    ASSERT_EQ(OwnLockFile(lock).TryLock(1), OwnLockFile::State::HeldElsewhere);
    // The wait left over takes the lock once the holder lets go, and holds
    // it until the try below failed.
    auto holding = std::make_shared<Moment>();
    auto tried = std::make_shared<Moment>();
    OwnLockFile::SetWhileAGivenUpWaitHolds([holding, tried] {
      holding->Come();
      tried->Await(std::chrono::seconds(20));
    });
    OwnLockFile::SetTestHooks({[tried] {
                                 tried->Come();
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               },
                               {},
                               {}});
    holder.Unlock();
    ASSERT_TRUE(holding->Await(std::chrono::seconds(20))) << "the wait given up never took the lock";
    OwnLockFile tryOnce(lock);
    if (tryOnce.TryLock(0) != OwnLockFile::State::Locked) ++refused;
    OwnLockFile::SetTestHooks({});
    OwnLockFile::SetWhileAGivenUpWaitHolds({});
    tried->Come();
  }
  EXPECT_EQ(refused, 0) << "of " << kRounds;
}

// A try that does not wait, met by this process's own wait given up
// earlier that took the lock and is off the processor (a pause) before it
// marks itself: the try waits it out, and takes the lock. It was refused
// after 20 ms while nothing else held the lock: 50 of 50 with 30 ms.
TEST_F(RegistryTest, ATryIsNotRefusedForAGivenUpWaitThatTookTheLockAndIsSlowToMarkIt) {
  const QString lock = QString::fromStdString((dir_ / "slow-mark.lock").string());
  LockHooks hooks;
  constexpr int kRounds = 50;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    OwnLockFile holder(lock);
    ASSERT_EQ(holder.TryLock(10000), OwnLockFile::State::Locked);
    ASSERT_EQ(OwnLockFile(lock).TryLock(1), OwnLockFile::State::HeldElsewhere);
    auto taken = std::make_shared<Moment>();
    OwnLockFile::SetTestHooks({{},
                               [taken] {
                                 taken->Come();
                                 std::this_thread::sleep_for(std::chrono::milliseconds(30));
                               },
                               {}});
    holder.Unlock();
    ASSERT_TRUE(taken->Await(std::chrono::seconds(20))) << "the wait given up never took the lock";
    OwnLockFile tryOnce(lock);
    if (tryOnce.TryLock(0) != OwnLockFile::State::Locked) ++refused;
    OwnLockFile::SetTestHooks({});
  }
  EXPECT_EQ(refused, 0) << "of " << kRounds;
}

// Waits given up while a holder keeps the lock leave one wait in the queue,
// not one each: one thread and one descriptor, whatever their number; the
// next wait takes that one over, and takes the lock once it is let go. It
// was: 200 waits left 201 threads and 207 descriptors.
TEST_F(RegistryTest, WaitsGivenUpWhileAHolderKeepsTheLockLeaveOneThreadAndOneDescriptor) {
  const fs::path path = dir_ / "held.lock";
  const QString lock = QString::fromStdString(path.string());
  OwnLockFile(lock).TryLock(0);  // makes the file
  RawHolder holder(path);
  ASSERT_TRUE(holder.Take());
  const int threads = z8test::ThreadsOfProcess();
  const int descriptors = EntriesIn("/proc/self/fd");
  for (int wait = 0; wait < 200; ++wait) ASSERT_EQ(OwnLockFile(lock).TryLock(1), OwnLockFile::State::HeldElsewhere);
  EXPECT_LE(z8test::ThreadsOfProcessOnceAtMost(threads + 1, std::chrono::seconds(10)), threads + 1);
  EXPECT_LE(EntriesIn("/proc/self/fd"), descriptors + 1);
  OwnLockFile waiter(lock);
  std::future<OwnLockFile::State> waited = std::async(std::launch::async, [&waiter] { return waiter.TryLock(20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  holder.LetGo();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waited.get(), OwnLockFile::State::Locked);
  waiter.Unlock();
  EXPECT_EQ(OwnLockFile(lock).TryLock(0), OwnLockFile::State::Locked);
}

// A lock taken through the queue is let go at Unlock, however long the
// wait's thread is off the processor after it told its try (a pause): no
// second descriptor of its open file keeps it. It was: the thread's own
// descriptor, closed only then, kept the lock a moment past Unlock.
TEST_F(RegistryTest, ALockTakenThroughTheQueueIsLetGoAtUnlock) {
  const fs::path path = dir_ / "unlock.lock";
  const QString lock = QString::fromStdString(path.string());
  OwnLockFile(lock).TryLock(0);
  LockHooks hooks;
  OwnLockFile::SetTestHooks({{}, {}, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }});
  RawHolder holder(path);
  ASSERT_TRUE(holder.Take());
  OwnLockFile waiter(lock);
  std::future<OwnLockFile::State> waited = std::async(std::launch::async, [&waiter] { return waiter.TryLock(20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  holder.LetGo();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(waited.get(), OwnLockFile::State::Locked);
  waiter.Unlock();
  RawHolder next(path);
  EXPECT_EQ(::flock(next.fd, LOCK_EX | LOCK_NB), 0) << "the lock was still held after Unlock";
}

// Whether the kernel lists a request of process `pid` as blocked on the
// flock lock of inode `inode` ("->" in /proc/locks): a waiter in its queue.
bool QueuedInTheKernel(pid_t pid, ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string who = " " + std::to_string(pid) + " ";
  const std::string what = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(who) != std::string::npos &&
        line.find(what) != std::string::npos)
      return true;
  return false;
}

// A waiter among a stream of other writers (processes that queue for the
// lock in the kernel and take it in turn as soon as it is let go): it waits
// in the kernel's queue as they do, and takes the lock within a few of
// their turns. Polled, it is never in the queue, and finds the lock free
// only in the moment between two of them.
TEST_F(RegistryTest, AWaiterIsNotStarvedByAStreamOfOtherWriters) {
  const fs::path path = dir_ / "stream.lock";
  const QString lock = QString::fromStdString(path.string());
  OwnLockFile(lock).TryLock(0);
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  constexpr int kWriters = 3;
  // The waiter is one of kWriters + 1 woken at each turn: it loses 100 in a
  // row about once in 10^12.
  constexpr int kTurns = 100;
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* turns = new (shared) std::atomic<int>(0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      for (;;) {
        if (::flock(fd, LOCK_EX) != 0) ::_exit(1);
        ++*turns;
        ::usleep(3000);
        ::flock(fd, LOCK_UN);
        // Back in the queue once the others woke to the lock.
        ::usleep(1000);
      }
    }
    if (child > 0) writers.push_back(child);
  }
  struct Ended {
    std::vector<pid_t>& writers;
    void* shared;
    ~Ended() {
      for (pid_t writer : writers) ::kill(writer, SIGKILL);
      for (pid_t writer : writers) ::waitpid(writer, nullptr, 0);
      ::munmap(shared, sizeof(std::atomic<int>));
    }
  } ended{writers, shared};
  ASSERT_EQ(writers.size(), std::size_t{kWriters});
  const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
  while (*turns < 3 * kWriters && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(*turns, 3 * kWriters) << "the stream did not start";

  // Waits until one was seen in the kernel's queue (a wait may take the lock
  // before it is looked at), at most 50.
  bool queued = false;
  int waits = 0;
  for (; waits < 50 && !queued; ++waits) {
    OwnLockFile waiter(lock);
    const int before = *turns;
    // Its own bound is far: the test counts the turns it waited through.
    std::future<OwnLockFile::State> waited =
        std::async(std::launch::async, [&waiter] { return waiter.TryLock(60000); });
    while (waited.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      queued = queued || QueuedInTheKernel(::getpid(), file.st_ino);
    const OwnLockFile::State state = waited.get();
    const int waitedThrough = *turns - before;
    waiter.Unlock();
    EXPECT_EQ(state, OwnLockFile::State::Locked);
    EXPECT_LT(waitedThrough, kTurns) << "the waiter waited through " << waitedThrough << " turns of other writers";
  }
  EXPECT_TRUE(queued) << "in " << waits << " waits, the waiter was never in the kernel's queue";
}

// The settings as another process left them though this process's QSettings
// still hold an older reading of the file under the same size and time (as
// they can when that process's write comes between their read and their look
// at the file): a write here keeps the other process's value and adds its own.
TEST_F(RegistryTest, AWriteKeepsWhatAnotherProcessWroteThoughThisProcessHoldsAnOlderReading) {
  {
    TRegWriter writer(Key(Z8res::_Setup));
    writer.WriteInteger(QStringLiteral("Shared"), 1);
    ASSERT_TRUE(writer.Flush());
  }
  ASSERT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger(QStringLiteral("Shared"), -1), 1);
  const std::string file = ProgramSettingsPath().toStdString();
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string text = Snapshot(fs::path(file).parent_path())[fs::path(file).filename().string()];
  const std::size_t at = text.find("Shared=1");
  ASSERT_NE(at, std::string::npos) << text;
  text[at + 7] = '2';
  // Another process's write: same size, same time.
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  {
    TRegWriter writer(Key(Z8res::_Setup));
    writer.WriteInteger(QStringLiteral("Own"), 5);
    ASSERT_TRUE(writer.Flush());
  }
  ReopenFromDisk();
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger(QStringLiteral("Shared"), -1), 2)
      << "the other process's value was lost";
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger(QStringLiteral("Own"), -1), 5);
}

// Processes of the program that write the settings at once exclude each
// other: each write reads the file under the lock and writes it whole, so
// no process's values are lost.
TEST_F(RegistryTest, WritesOfSeveralProcessesLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kValues = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      bool ok = true;
      for (int v = 0; v < kValues; ++v) {
        TRegWriter writer(Key(Z8res::_Setup));
        writer.WriteInteger(QStringLiteral("P%1V%2").arg(p).arg(v), v);
        ok = writer.Flush() && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  // Within a bound for a loaded machine: a process that hangs in its writes
  // is killed and named.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
  for (std::size_t p = 0; p < children.size(); ++p) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(children[p], &status, WNOHANG)) == 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
      ADD_FAILURE() << "writing process " << p << " still writes after 60 s; killed";
      ::kill(children[p], SIGKILL);
      ::waitpid(children[p], &status, 0);
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writing process " << p << ": " << status;
  }
  ReopenFromDisk();
  int missing = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int v = 0; v < kValues; ++v)
      if (TRegReader(Key(Z8res::_Setup)).ReadInteger(QStringLiteral("P%1V%2").arg(p).arg(v), -1) != v) ++missing;
  EXPECT_EQ(missing, 0);
}

}  // namespace
