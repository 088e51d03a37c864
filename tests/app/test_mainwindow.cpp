// The main window: caption, commands, window placement, messages and the
// device lists it keeps from the HID and FTDI enumerators.

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <fstream>

#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "apptestsupport.h"
#include "platform/regreader.h"
#include "resources/z8res.h"

namespace {

// The tests run a TMainECGForm8 on fake enumerators and a fake factory that share one DeviceWorld
// by reference. A test changes the hardware by editing that world, then sends a port message or
// calls a form method and looks at the form's lists. The settings are written and read back
// through TRegWriter and TRegReader under keys built here, usually in a block that ends before the
// form reads them. Message boxes are modal, so a ModalWatcher made beforehand has to answer them
// and keep their texts. What the form should find at its start goes into the world and the
// settings before MakeForm.
QString Key(const QString& subkey) { return QString::fromUtf8(Z8res::_MainKey) + subkey; }

// --- Fakes beneath the device layer --------------------------------------------

struct DeviceWorld {
  // Read afresh by each Enumerate, so an edit shows at the next scan and the form hears nothing of
  // it by itself.
  std::vector<HidDeviceInfo> hid;
  std::vector<FtdiDeviceInfo> ftdi;
  int countFailures = 0;     // the next Count calls that fail
  // -1 matches no index, so Info does not fail on purpose until a test names one.
  int infoFailIndex = -1;    // Info of this index fails ...
  int infoFailures = 0;      // ... this many times (a large number: always)
  // Failed calls count too, so the number serves both to prove that no scan was made and to limit
  // the retries.
  int countCalls = 0;
  // Raised by CountedDevice's constructor and lowered by its destructor: a value above the length
  // of the form's list means that an old device object was left behind.
  int alive = 0;             // device objects alive now
};

class FakeHid : public HidEnumerator {
 public:
  explicit FakeHid(DeviceWorld& w) : w_(w) {}
  std::vector<HidDeviceInfo> Enumerate() override { return w_.hid; }

 private:
  DeviceWorld& w_;
};

// Follows the two-step shape of the driver calls: Count fixes the list, Info then reads from it by
// index. A change to the world between the two does not shift the indices of a scan already begun.
class FakeFtdi : public FtdiEnumerator {
 public:
  explicit FakeFtdi(DeviceWorld& w) : w_(w) {}
  bool Count(int& count) override {
    ++w_.countCalls;
    // A failing call uses up one failure and leaves both the count and the snapshot as they were.
    // With countFailures at 2 the first two calls fail and the third succeeds.
    if (w_.countFailures > 0) {
      --w_.countFailures;
      return false;
    }
    snapshot_ = w_.ftdi;
    count = static_cast<int>(snapshot_.size());
    return true;
  }
  bool Info(int index, FtdiDeviceInfo& info) override {
    // Only calls for the chosen index use up failures; other indices answer normally. Index 1 with
    // a large number therefore gives a scan that finds its first device and breaks at the second.
    if (index == w_.infoFailIndex && w_.infoFailures > 0) {
      --w_.infoFailures;
      return false;
    }
    // at() throws for an index beyond the last successful Count, so a scan that runs past the end
    // shows up in the test instead of reading stray memory.
    info = snapshot_.at(static_cast<std::size_t>(index));
    return true;
  }

 private:
  DeviceWorld& w_;
  std::vector<FtdiDeviceInfo> snapshot_;
};

// A device that can be listed but not recorded from: Open and Start refuse. Its serial number is
// what tells a test which entry of the world it was made from.
class CountedDevice : public TCardiograph {
 public:
  CountedDevice(DeviceWorld& w, std::string serial) : w_(w), serial_(std::move(serial)) { ++w_.alive; }
  ~CountedDevice() override { --w_.alive; }
  bool Open() override { return false; }
  bool Start(int) override { return false; }
  bool Stop() override { return true; }
  void Close() override {}
  void Suspend() override {}
  void Resume() override {}
  std::string GetName() const override { return "device"; }
  void SetReceiver(QObject*) override {}
  long double GetChannelGain(int) const override { return 1.0L; }
  std::string GetSerialNumber() const override { return serial_; }
  long double GetResolution() const override { return 0.15045832L; }

 private:
  DeviceWorld& w_;
  std::string serial_;
};

// Hands each new device over in a unique_ptr and keeps no pointer to it, so DeviceWorld::alive
// follows what the form owns. The HID serial is a wide string and is converted, as the device
// keeps a narrow one.
class CountingFactory : public CardiographFactory {
 public:
  explicit CountingFactory(DeviceWorld& w) : w_(w) {}
  std::unique_ptr<TCardiograph> CreateHid(const HidDeviceInfo& d, QObject*) override {
    return std::make_unique<CountedDevice>(w_, QString::fromStdWString(d.serialNumber).toStdString());
  }
  std::unique_ptr<TCardiograph> CreateFtdi(const std::string& serial, QObject*) override {
    return std::make_unique<CountedDevice>(w_, serial);
  }

 private:
  DeviceWorld& w_;
};

HidDeviceInfo Hid(const wchar_t* vendor, const wchar_t* serial) {
  HidDeviceInfo d;
  d.path = "/dev/hidraw0";
  d.manufacturer = vendor;
  d.serialNumber = serial;
  return d;
}

FtdiDeviceInfo Ftdi(int type, const char* description, const char* serial) {
  FtdiDeviceInfo d;
  d.type = type;
  d.description = description;
  d.serialNumber = serial;
  return d;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    folder_ = FreshTestFolder("mainwindow");
    settings_ = std::make_unique<ScopedSettings>(folder_);
  }

  // The caller owns the form, while the global MainECGForm8 only points at it, as the
  // application's own code expects to find it. The fakes move into the form, and a test cannot
  // reach them afterwards except through the world.
  std::unique_ptr<TMainECGForm8> MakeForm() {
    DeviceSources sources;
    sources.hid = std::make_unique<FakeHid>(world);
    sources.ftdi = std::make_unique<FakeFtdi>(world);
    sources.factory = std::make_unique<CountingFactory>(world);
    auto form = std::make_unique<TMainECGForm8>(std::move(sources));
    MainECGForm8 = form.get();
    return form;
  }

  // sendEvent delivers at once and does not take the event over, so the message can live on the
  // stack and the expectations can follow directly after the call.
  static void SendPortMessage(TMainECGForm8& form, int code, bool hasHeader, int type) {
    WMDeviceChangeEvent message(code, hasHeader, type);
    QCoreApplication::sendEvent(&form, &message);
  }

  // The combined list holds exactly the owned objects, HID first, and the
  // current device is one of them or none.
  static void ExpectConsistent(const TMainECGForm8& form) {
    std::vector<TCardiograph*> owned;
    for (auto& d : form.hidDevices) owned.push_back(d.get());
    for (auto& d : form.ftdiDevices) owned.push_back(d.get());
    // Compares addresses and order, so a pointer left from an earlier scan, a missing device or
    // one listed twice fails here.
    EXPECT_EQ(form.allDevices, owned);
    if (form.currentDevice) {
      EXPECT_NE(std::find(owned.begin(), owned.end(), form.currentDevice), owned.end());
    }
  }

  // A fixture member, so it outlives the forms made inside a test body. The devices need that,
  // since their destructors still write to alive.
  DeviceWorld world;
  std::filesystem::path folder_;
  std::unique_ptr<ScopedSettings> settings_;
};

TEST_F(MainWindowTest, CaptionComesFromTheStringTableWithTheMedicalCentre) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), ResStr(Z8res::_Caption));
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("ЗЕЛМОРА-8"));
  // Set after the constructor has already made the bare caption; it is FormShow that asks the
  // probe and appends the centre's name.
  form->SetMedicalCenterProbe([] { return QString::fromUtf8("Клиника №1"); });
  form->FormShow();
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("ЗЕЛМОРА-8 - Клиника №1"));
}

TEST_F(MainWindowTest, ArchiveCommandsFollowTheConnection) {
  auto form = MakeForm();
  bool connected = false;
  // Captures the flag by reference, so the second FormShow sees the change without a new probe.
  form->SetArchiveConnectedProbe([&] { return connected; });
  form->FormShow();
  EXPECT_FALSE(form->NewPatient->isEnabled());
  EXPECT_FALSE(form->Archive->isEnabled());
  EXPECT_FALSE(form->SBArchive->isEnabled());
  EXPECT_TRUE(form->Service->isEnabled());
  connected = true;
  form->FormShow();
  EXPECT_TRUE(form->NewPatient->isEnabled());
  EXPECT_TRUE(form->SBNewPat->isEnabled());
  EXPECT_EQ(form->NewPatient->text(), QString::fromUtf8("&Новый пациент"));
  EXPECT_EQ(form->NewPatient->statusTip(), QString::fromUtf8("Пациент не записан в архив"));
}

TEST_F(MainWindowTest, WindowPlacementRoundTrip) {
  auto form = MakeForm();
  {
    QWidget w;
    w.setObjectName("ArchiveInfoDlg");
    w.move(120, 80);
    w.resize(420, 310);
    form->SaveFormPlacement(&w);
  }
  {
    QWidget w;
    // A second widget with the same object name: the name is the settings subkey, so the bounds
    // can reach this one only through the settings.
    w.setObjectName("ArchiveInfoDlg");
    form->RestoreFormPlacement(&w, wsNormal);
    EXPECT_EQ(w.pos(), QPoint(120, 80));
    EXPECT_EQ(w.size(), QSize(420, 310));
    EXPECT_FALSE(w.isMaximized());
  }
  {
    QWidget w;
    w.setObjectName("ChartsForm");
    w.show();
    w.showMaximized();
    QCoreApplication::processEvents();
    form->SaveFormPlacement(&w);
    // The default of -5 is no window state, so a value that was never written cannot pass for a
    // stored one.
    EXPECT_EQ(TRegReader(Key("ChartsForm")).ReadInteger("WindowState", -5), wsMaximized);
  }
  {
    // Stored maximised: the stored bounds are not applied.
    TRegWriter(Key("ChartsForm")).WriteInteger("Left", 33);
    QWidget w;
    w.setObjectName("ChartsForm");
    w.move(7, 9);
    form->RestoreFormPlacement(&w, wsNormal);
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(w.pos(), QPoint(7, 9));
  }
}

TEST_F(MainWindowTest, PlacementWithAMissingBoundKeepsTheDefaultState) {
  auto form = MakeForm();
  {
    TRegWriter writer(Key("PreviewForm"));
    writer.WriteInteger("WindowState", wsNormal);
    writer.WriteInteger("Top", 10);
    writer.WriteInteger("Left", 10);
    writer.WriteInteger("Width", 500);  // no Height
  }
  QWidget w;
  w.setObjectName("PreviewForm");
  w.resize(200, 100);
  // Four of the five values are there, yet none is used: the width stays 200 rather than 500, and
  // the state is the wsMaximized passed in, not the stored wsNormal.
  form->RestoreFormPlacement(&w, wsMaximized);
  EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(w.size(), QSize(200, 100));
}

TEST_F(MainWindowTest, ShutdownStoresLanguageAndPlacement) {
  {
    auto form = MakeForm();
    form->languageId = 1033;
    form->showNormal();
    form->move(50, 60);
    form->resize(800, 650);
    QCoreApplication::processEvents();
  }
  // Read only after the block above has destroyed the form, since the values are expected from its
  // shutdown. The defaults differ from the expected numbers, so a missing value fails.
  TRegReader reader(Key("MainECGForm8"));
  EXPECT_EQ(reader.ReadInteger("LocalIdentifier", 0), 1033);
  EXPECT_EQ(reader.ReadInteger("WindowState", -1), wsNormal);
  EXPECT_EQ(reader.ReadInteger("Width", -1), 800);
  EXPECT_EQ(MainECGForm8, nullptr);
}

TEST_F(MainWindowTest, MessageDialogReturnsTheButtonPressed) {
  auto form = MakeForm();
  ModalWatcher watcher;
  const std::pair<QString, int> cases[] = {
      {"Button3", mrAbort}, {"Button1", mrOk}, {"Button6", mrYes}, {"Button7", mrNo}};
  for (auto [button, expected] : cases) {
    // The name is copied into the lambda under a new one because a structured binding cannot be
    // captured directly before C++20.
    watcher.choose = [b = button](const QString&) { return b; };
    // The button to be pressed has to be in the box: Yes and No come with mbYesNo, OK and Abort
    // with the other set.
    MsgDlgButtons set = expected == mrYes || expected == mrNo ? mbYesNo : (mbOK | mbAbort);
    EXPECT_EQ(form->ShowMessageDlg("text", mtWarning, 106600, set), expected);
  }
  EXPECT_EQ(watcher.texts.size(), 4);
}

// A box stands in the middle of the window it is shown over; while that
// window is not on the screen (the main window before the start has shown
// it, which asks first whether to try a silent server again) the box stands
// in the middle of the screen, not of the corner the hidden window was made in.
TEST_F(MainWindowTest, AMessageBoxStandsInTheMiddleOfItsWindowOrOfTheScreenBeforeItIsShown) {
  struct Case {
    const char* name;
    bool shown;
  };
  for (const Case c : {Case{"hidden", false}, Case{"shown", true}}) {
    SCOPED_TRACE(c.name);
    auto form = MakeForm();
    const QRect screen = form->screen()->availableGeometry();
    // A small window near the corner keeps the two expected centres well apart. On a 1200 by 900
    // area its centre is near 210,160, while the screen's is near 600,450.
    form->setGeometry(screen.x() + 10, screen.y() + 10, screen.width() / 3, screen.height() / 3);
    if (c.shown) {
      form->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    QPoint centre;
    ModalWatcher watcher;
    // Runs while the box is up, the only time its geometry can be read; by the return of
    // ShowMessageDlg it has closed.
    watcher.choose = [&](const QString&) {
      centre = QApplication::activeModalWidget()->frameGeometry().center();
      return QStringLiteral("Button%1").arg(mrOk);
    };
    EXPECT_EQ(form->ShowMessageDlg("text", mtInformation, 0, mbOK), mrOk);
    const QPoint expected = c.shown ? form->frameGeometry().center() : screen.center();
    // The limit is on the sum of both offsets: 5 across and 3 down passes, 5 and 4 does not.
    EXPECT_LE((centre - expected).manhattanLength(), 8)
        << "box centred at " << centre.x() << "," << centre.y() << ", expected " << expected.x() << "," << expected.y();
    form->hide();
  }
}

// A placement kept in the settings comes back within the screen's available
// area, frame and all, where the screen is smaller than it was or the window
// stood partly off it: the title bar stays where the mouse reaches it. One
// that lies within comes back as it was.
TEST_F(MainWindowTest, AKeptPlacementComesBackWithItsWholeFrameOnTheScreen) {
  auto form = MakeForm();
  // The main window is framed by the time another window is placed.
  form->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect area = form->screen()->availableGeometry();
  struct Case {
    const char* what;
    QRect kept;  // the frame's left and top, the window's own width and height
    // True where position and size must come back unchanged; the other cases ask only that the
    // frame lies within the area.
    bool asKept;
  };
  // Built from the actual area, so the cases hold on any screen large enough. With a right edge at
  // 1199 the second case starts at 1099 and, 300 wide, would reach 1398.
  const Case cases[] = {
      {"within the area", QRect(area.left() + 40, area.top() + 30, 300, 200), true},
      {"past the right and bottom", QRect(area.right() - 100, area.bottom() - 80, 300, 200), false},
      {"title bar above the area", QRect(area.left() + 40, area.top() - 30, 300, 200), false},
      {"larger than the area", QRect(area.left(), area.top(), area.width() + 300, area.height() + 200), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TRegWriter writer(Key("ChartsForm"));
      writer.WriteInteger("WindowState", wsNormal);
      writer.WriteInteger("Left", c.kept.left());
      writer.WriteInteger("Top", c.kept.top());
      writer.WriteInteger("Width", c.kept.width());
      writer.WriteInteger("Height", c.kept.height());
    }
    QWidget w;
    w.setObjectName("ChartsForm");
    form->RestoreFormPlacement(&w, wsNormal);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect frame = w.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    if (c.asKept) {
      EXPECT_EQ(w.pos(), c.kept.topLeft());
      EXPECT_EQ(w.size(), c.kept.size());
    }
  }
}

// The main window, the program's first, is placed before any frame is known:
// once it is framed, a kept placement whose frame sticks out is moved in.
TEST_F(MainWindowTest, TheMainWindowsKeptPlacementIsMovedInOnceItIsFramed) {
  // Taken from the primary screen because the settings must be written before there is a form to
  // ask.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  {
    TRegWriter writer(Key("MainECGForm8"));
    writer.WriteInteger("WindowState", wsNormal);
    writer.WriteInteger("Left", area.right() - 300);
    writer.WriteInteger("Top", area.bottom() - 200);
    writer.WriteInteger("Width", 700);
    writer.WriteInteger("Height", 600);
  }
  auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // The move may come some time after the window is exposed, so the test waits for the result
  // instead of checking at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(form->frameGeometry()); }, 10000))
      << "frame " << form->frameGeometry().x() << "," << form->frameGeometry().y() << " "
      << form->frameGeometry().width() << "x" << form->frameGeometry().height();
  // Moved only as far as needed: the frame ends exactly at the area's corner, neither centred nor
  // sent to the top left.
  EXPECT_EQ(form->frameGeometry().bottomRight(), area.bottomRight());
}

// A box over a window near the screen's corner is moved in rather than
// centred partly off the screen.
TEST_F(MainWindowTest, AMessageBoxOverAWindowAtTheCornerOfTheScreenStaysOnIt) {
  auto form = MakeForm();
  const QRect area = form->screen()->availableGeometry();
  // A box larger than this 120 by 90 window would, if centred on it, stick out past the edges at
  // either corner.
  for (const QPoint corner : {area.topLeft(), area.bottomRight() - QPoint(120, 90)}) {
    SCOPED_TRACE(corner.x());
    QWidget small;
    small.setGeometry(QRect(corner, QSize(120, 90)));
    small.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
    QRect box;
    ModalWatcher watcher;
    watcher.choose = [&](const QString&) {
      box = QApplication::activeModalWidget()->frameGeometry();
      return QStringLiteral("Button%1").arg(mrOk);
    };
    // The last argument makes the small window the one the box stands over, in place of the main
    // form, which is not shown here.
    EXPECT_EQ(form->ShowMessageDlg(QStringLiteral("Архив недоступен: сервер не отвечает."), mtWarning, 0, mbOK,
                                   QString(), &small),
              mrOk);
    EXPECT_TRUE(area.contains(box)) << "box " << box.x() << "," << box.y() << " " << box.width() << "x"
                                    << box.height();
  }
}

TEST_F(MainWindowTest, MissingHelpPageIsToldNotFatal) {
  auto form = MakeForm();
  ModalWatcher watcher;
  form->HelpRouter1.SetHelpFile(QString::fromStdString((folder_ / "Help" / "Zelmora8.chm").string()));
  form->Hint->trigger();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].contains("IDH_MainScreen.html")) << watcher.texts[0].toStdString();

  // The page is looked for in a folder named after the help file without its extension, then in
  // one for the language.
  std::filesystem::create_directories(folder_ / "Help" / "Zelmora8" / "ru");
  std::ofstream(folder_ / "Help" / "Zelmora8" / "ru" / "IDH_MainScreen.html") << "<html></html>";
  QUrl opened;
  // A new router knows no help file, so it has to be set again below. The lambda stands in for the
  // browser and reports success.
  form->HelpRouter1 = HelpRouter([&](const QUrl& url) {
    opened = url;
    return true;
  });
  form->HelpRouter1.SetHelpFile(QString::fromStdString((folder_ / "Help" / "Zelmora8.chm").string()));
  form->Hint->trigger();
  // Still the one message from the first attempt: a page that is found opens without a word.
  EXPECT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(opened.toLocalFile().endsWith("Help/Zelmora8/ru/IDH_MainScreen.html"));
}

// --- Devices ------------------------------------------------------------------------

TEST_F(MainWindowTest, StartupListsDevicesQuietly) {
  world.hid = {Hid(L"Vestrel", L"H1"), Hid(L"Logitech", L"M1")};
  // Chip type and description must both match. X1 has the right chip with another description, X2
  // the right description on another chip, so only F1 is listed; among the HID devices the vendor
  // decides.
  world.ftdi = {Ftdi(FtdiChipBM, "K5 Tessa", "F1"), Ftdi(FtdiChipBM, "FT232R USB UART", "X1"),
                Ftdi(FtdiChip232R, "K5 Tessa", "X2")};
  ModalWatcher watcher;
  auto form = MakeForm();
  form->FormShow();
  EXPECT_EQ(form->hidDevices.size(), 1u);
  ASSERT_EQ(form->ftdiDevices.size(), 1u);
  EXPECT_EQ(form->ftdiDevices[0]->GetSerialNumber(), "F1");
  ExpectConsistent(*form);
  // No number is stored here, so the first of the combined list is taken, and HID devices come
  // first.
  EXPECT_EQ(form->currentDevice, form->hidDevices[0].get());
  EXPECT_TRUE(watcher.texts.isEmpty());
}

TEST_F(MainWindowTest, CurrentDeviceFollowsTheStoredNumberWithinRange) {
  world.hid = {Hid(L"Vestrel", L"H1")};
  world.ftdi = {Ftdi(FtdiChipBM, "K5 Tessa", "F1")};
  // The number is a zero-based index into the combined list: 0 is H1, 1 is F1.
  TRegWriter(Key("Setup")).WriteInteger("CardiographNumb", 1);
  auto form = MakeForm();
  form->FormShow();
  EXPECT_EQ(form->currentDevice, form->ftdiDevices[0].get());
  // Beyond the list of two, so the last device is taken rather than none.
  TRegWriter(Key("Setup")).WriteInteger("CardiographNumb", 7);
  form->RebuildCardiographList(true);
  EXPECT_EQ(form->currentDevice, form->allDevices.back());
}

TEST_F(MainWindowTest, ArrivalAndRemovalRebuildTheListsAndTellTheUser) {
  world.hid = {Hid(L"Vestrel", L"H1")};
  world.ftdi = {Ftdi(FtdiChipBM, "K5 Tessa", "F1")};
  ModalWatcher watcher;
  auto form = MakeForm();
  form->FormShow();
  ASSERT_TRUE(watcher.texts.isEmpty());

  // A port arrival brings a second FTDI device.
  world.ftdi.push_back(Ftdi(FtdiChipBM, "K5 Tessa", "F2"));
  SendPortMessage(*form, WMDeviceChangeEvent::kArrival, true, WMDeviceChangeEvent::kDevTypePort);
  EXPECT_EQ(form->ftdiDevices.size(), 2u);
  ExpectConsistent(*form);
  EXPECT_EQ(watcher.texts, QStringList{ResStr(Z8res::_CardiorecorderConnected)});

  // A volume or any other kind of device is not looked at.
  world.ftdi.clear();
  const int calls = world.countCalls;
  SendPortMessage(*form, WMDeviceChangeEvent::kArrival, true, WMDeviceChangeEvent::kDevTypeVolume);
  SendPortMessage(*form, WMDeviceChangeEvent::kRemoveComplete, true, WMDeviceChangeEvent::kDevTypeInterface);
  SendPortMessage(*form, 0x0007, false, 0);
  EXPECT_EQ(world.countCalls, calls);
  EXPECT_EQ(form->ftdiDevices.size(), 2u);

  // The port removal then empties the FTDI list; the HID device keeps the list non-empty.
  SendPortMessage(*form, WMDeviceChangeEvent::kRemoveComplete, true, WMDeviceChangeEvent::kDevTypePort);
  EXPECT_TRUE(form->ftdiDevices.empty());
  ExpectConsistent(*form);
  EXPECT_EQ(watcher.texts.back(), ResStr(Z8res::_CardiorecorderDisconnected));
  EXPECT_EQ(form->currentDevice, form->hidDevices[0].get());

  // The last device leaves: no "disconnected", but "all disconnected".
  world.hid.clear();
  form->HidDeviceChange();
  EXPECT_TRUE(form->allDevices.empty());
  EXPECT_EQ(form->currentDevice, nullptr);
  EXPECT_EQ(watcher.texts.back(), ResStr(Z8res::_NoRecorders));
  // One message for each real change: connected, disconnected, none left.
  EXPECT_EQ(watcher.texts.size(), 3);
  // The form still exists here, so the devices were deleted on leaving the list and not by its
  // shutdown.
  EXPECT_EQ(world.alive, 0);
}

TEST_F(MainWindowTest, DriverFailureMidScanLeavesNoDanglingDevice) {
  world.hid = {Hid(L"Vestrel", L"H1")};
  world.ftdi = {Ftdi(FtdiChipBM, "K5 Tessa", "F1"), Ftdi(FtdiChipBM, "K5 Tessa", "F2")};
  // Index 2 of H1, F1, F2 picks the device that the broken scan below will lose, so a current
  // device not chosen anew would point at a deleted object.
  TRegWriter(Key("Setup")).WriteInteger("CardiographNumb", 2);
  ModalWatcher watcher;
  auto form = MakeForm();
  form->FormShow();
  ASSERT_EQ(form->currentDevice, form->ftdiDevices[1].get());

  world.infoFailIndex = 1;
  world.infoFailures = 1000;
  SendPortMessage(*form, WMDeviceChangeEvent::kArrival, true, WMDeviceChangeEvent::kDevTypePort);
  EXPECT_EQ(watcher.texts, QStringList{ResStr(Z8res::_RecorderError)});
  // The scan stopped after the first device: the old objects are gone, the list
  // holds what was found, and the current device is one of those.
  ASSERT_EQ(form->ftdiDevices.size(), 1u);
  EXPECT_EQ(form->ftdiDevices[0]->GetSerialNumber(), "F1");
  ExpectConsistent(*form);
  // The stored 2 now lies beyond the list of H1 and F1, so the choice falls back to its last
  // entry, F1.
  EXPECT_EQ(form->currentDevice, form->allDevices.back());
  // H1 and the newly found F1; a higher number would mean that objects of the first scan were
  // still held.
  EXPECT_EQ(world.alive, 2);
}

TEST_F(MainWindowTest, DriverCallsAreRetriedAFewTimes) {
  world.ftdi = {Ftdi(FtdiChipBM, "K5 Tessa", "F1")};
  ModalWatcher watcher;
  auto form = MakeForm();
  // Both calls fail twice and succeed on the third try, which has to stay within the form's
  // retries for the scan to end quietly.
  world.countFailures = 2;
  world.infoFailIndex = 0;
  world.infoFailures = 2;
  form->FormShow();
  EXPECT_EQ(form->ftdiDevices.size(), 1u);
  EXPECT_TRUE(watcher.texts.isEmpty());

  // A driver that never answers: the count is given up after a few tries and the
  // lists stay as they were.
  world.countFailures = 1000;
  const int before = world.countCalls;
  // An arrival without a header still sets off a scan, unlike one that names a volume.
  SendPortMessage(*form, WMDeviceChangeEvent::kArrival, false, 0);
  // An upper limit and not the exact number of tries, so the retry count can change a little
  // without breaking the test.
  EXPECT_LE(world.countCalls - before, 10);
  EXPECT_EQ(watcher.texts, QStringList{ResStr(Z8res::_RecorderError)});
  // With no count there is nothing to rebuild from, so the old list stays, whereas a failure in
  // Info cuts the list to what was found.
  EXPECT_EQ(form->ftdiDevices.size(), 1u);
  ExpectConsistent(*form);
}

TEST_F(MainWindowTest, ShutdownStopsAndDeletesEveryDevice) {
  world.hid = {Hid(L"Vestrel", L"H1"), Hid(L"Vestrel", L"H2")};
  world.ftdi = {Ftdi(FtdiChipBM, "K5 Tessa", "F1")};
  {
    auto form = MakeForm();
    form->FormShow();
    EXPECT_EQ(world.alive, 3);
  }
  // The world outlives the form, so it can still be asked after the form's end whether the three
  // devices went with it.
  EXPECT_EQ(world.alive, 0);
}

}  // namespace
