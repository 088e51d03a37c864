/*
 * Runs the main window: one set of actions feeds toolbar, menus and shortcuts, and each command
 * opens its window through a service set from outside, which may be null. It also stores window
 * placements, shows message boxes and help, and converts dates. Cardiographs are owned by the HID
 * and the FTDI list, while allDevices and currentDevice only point into them. A rescan therefore
 * takes the old pointers out first, then frees the old objects, creates new ones and has the
 * combined list rebuilt. The first scans wait until the window has been shown and announce no
 * arrivals or departures.
 */
#include "app/mainecgunit8.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/aboutbox.h"
#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/neighbours.h"
#include "app/serverwaitingline.h"
#include "app/restext.h"
#include "app/titlepicture.h"
#include "app/whatsthis.h"
#include "app/windowplacement.h"
#include "model/datetime.h"
#include "platform/affinity.h"
#include "platform/regreader.h"
#include "platform/udevmonitor.h"
#include "resources/z8res.h"

TMainECGForm8* MainECGForm8 = nullptr;

namespace {

// The electrocardiographs among the devices: the HID device by its vendor
// string, the FTDI device by chip type and description.
const std::wstring kHidVendor = L"Vestrel";
const std::string kFtdiDescription = "K5 Tessa";
constexpr int kFtdiType = FtdiChipBM;

// A driver call that fails is tried again a few times with short waits; the
// user-interface thread must not spin on a device that does not answer.
constexpr int kDriverAttempts = 5;
constexpr unsigned long kDriverRetryWaitMs = 20;

// Stops at the first success. There is no wait before the first attempt, so five failures add 4 x
// 20 = 80 ms to the calls themselves. No events are handled meanwhile.
template <typename Call>
bool WithRetries(Call call) {
  for (int attempt = 0; attempt < kDriverAttempts; ++attempt) {
    if (attempt) QThread::msleep(kDriverRetryWaitMs);
    if (call()) return true;
  }
  return false;
}

constexpr int kButtonOffset = 4;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 45;
constexpr int kMainHelpContext = 101000;

QString Key(const QString& subkey) { return QString::fromUtf8(Z8res::_MainKey) + subkey; }

// Short hint before the bar (status bar), long hint after it (tool tip).
void ApplyHint(QAction* action, const QString& hint) {
  // A hint of "Exit|Leaves the program" gives "Exit" to the status bar and the rest to the tool
  // tip. Without a bar the whole text serves as both.
  int bar = hint.indexOf('|');
  action->setStatusTip(bar < 0 ? hint : hint.left(bar));
  action->setToolTip(bar < 0 ? hint : hint.mid(bar + 1));
}

}  // namespace

DeviceSources DeviceSources::System() {
  DeviceSources sources;
  sources.hid = CreateHidapiEnumerator();
  sources.ftdi = CreateLibftdiEnumerator();
  sources.factory = CreateDeviceFactory();
  // This makes FormCreate start a UdevMonitor. Without it the window hears of later device changes
  // only through events that others send it.
  sources.watchSystem = true;
  return sources;
}

TMainECGForm8::TMainECGForm8(DeviceSources sources, QWidget* parent)
    : QMainWindow(parent), sources_(std::move(sources)) {
  setObjectName("MainECGForm8");
  // Only the factory has a stand-by, because a scan that finds a device calls it without a test. A
  // null enumerator just means that its kind of device is not looked for.
  if (!sources_.factory) sources_.factory = CreateDetectedCardiographFactory();
  FormCreate();
}

TMainECGForm8::~TMainECGForm8() {
  FormDestroy();
  // Code elsewhere, such as BringWindowForward, tests this pointer for null before it uses the
  // window. A second window's end must not clear the pointer to the first.
  if (MainECGForm8 == this) MainECGForm8 = nullptr;
}

void TMainECGForm8::SetNeighbours(SetupDialogService* setup, ArchiveWindowService* archive,
                                  ExaminationRoadService* road) {
  // The services stay their creator's and are used through these pointers for as long as they are
  // set. With a setup service, the scans leave the refresh of the device list to it.
  setup_ = setup;
  archive_ = archive;
  road_ = road;
}

void TMainECGForm8::SetArchiveConnectedProbe(std::function<bool()> probe) {
  archiveConnected_ = std::move(probe);
  // Nothing here watches the connection itself: the probe is asked whenever UpdateCommands runs,
  // now for the first time with this probe.
  UpdateCommands();
}

// Unlike the archive probe, this one changes nothing at once; the name appears in the caption at
// the next UpdateCaption, at the latest when FormShow runs.
void TMainECGForm8::SetMedicalCenterProbe(std::function<QString()> probe) { medicalCenter_ = std::move(probe); }

// --- Creation and destruction ------------------------------------------------

void TMainECGForm8::FormCreate() {
  languageId = LanguageIdentifier();
  setProperty("helpContext", kMainHelpContext);
  setWindowIcon(QIcon(MakeTracePicture(QSize(64, 64))));

  auto* central = new QWidget(this);
  central->setObjectName("ClientArea");
  setCentralWidget(central);
  Image1 = new QLabel(central);
  Image1->setObjectName("Image1");
  QPixmap title = MakeTitlePicture(ResStr(Z8res::_Caption));
  Image1->setPixmap(title);
  Image1->resize(title.size());
  Image1->installEventFilter(this);
  central->installEventFilter(this);
  // The window takes the colour of the picture's bottom-left corner, so the
  // picture melts into it.
  QPalette palette = central->palette();
  palette.setColor(QPalette::Window, title.toImage().pixelColor(0, title.height() - 1));
  central->setPalette(palette);
  central->setAutoFillBackground(true);

  // The actions come first, since the toolbar buttons copy their texts, icons and hints and the
  // menus hold the actions themselves. The minimum size further down needs the finished buttons
  // and the title picture.
  BuildActions();
  BuildToolbar();
  BuildMenus();
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  setStatusBar(StatusBar1);

  // The stored placement is found by the object name, which the constructor has therefore set
  // before it calls FormCreate. A resize caused here already reaches CenterTitle, so the picture
  // and the central widget must exist by now.
  RestoreFormPlacement(this, wsMaximized);
  // The program's first window is placed before any frame is known.
  PlaceAgainOnceFramed(this);

  HelpRouter1.SetHelpFile(ApplicationHelpFile());
  // The pages follow the language the interface was started in.
  HelpRouter1.SetLanguage(languageId);
  WhatsThis1 = new TWhatsThis([this](int context) { ShowHelpContext(context); }, this);

  // On failure both masks are set to unknown, so that no half-filled pair stays behind.
  if (!z8::GetProcessAffinityMasks(processAffinityMask, systemAffinityMask)) {
    processAffinityMask = z8::kUnknownAffinity;
    systemAffinityMask = z8::kUnknownAffinity;
  }

  if (sources_.watchSystem) {
    monitor_ = new UdevMonitor(this);
    // Connected before Start() so that no change reported from the start on is missed.
    connect(monitor_, &UdevMonitor::deviceChanged, this, &TMainECGForm8::OnSystemDeviceChange);
    monitor_->Start();
  }
  UpdateMinimumSize();
  UpdateCommands();
  UpdateCaption();
}

void TMainECGForm8::FormDestroy() {
  // The placement is stored first, while the window still has its state and geometry.
  SaveFormPlacement(this);
  {
    TRegWriter writer(Key("MainECGForm8"));
    writer.WriteInteger(Z8res::_KeyLocalID, languageId);
  }
  QCoreApplication::processEvents();
  // The current device is stopped while its object still lives. The two plain pointers go next,
  // and only then the lists that own the devices, so nothing points at a freed one.
  if (currentDevice) currentDevice->Stop();
  currentDevice = nullptr;
  allDevices.clear();
  hidDevices.clear();
  ftdiDevices.clear();
}

void TMainECGForm8::BuildActions() {
  auto make = [this](const char* name, int caption, int hint, int helpContext) {
    auto* action = new QAction(FormStr(caption), this);
    action->setObjectName(name);
    ApplyHint(action, FormStr(hint));
    action->setProperty("helpContext", helpContext);
    // The shortcuts work while this window is the active one and not in the dialogs it opens,
    // where Return and Escape have meanings of their own.
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
  };
  QStyle* st = style();
  NewPatient = make("NewPatient", FormText::ActNewPatient, FormText::ActNewPatientHint, 102000);
  // To Qt, Return and the number pad's Enter are two different keys.
  NewPatient->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  NewPatient->setIcon(st->standardIcon(QStyle::SP_FileIcon));
  Archive = make("Archive", FormText::ActArchive, FormText::ActArchiveHint, 104000);
  Archive->setIcon(st->standardIcon(QStyle::SP_DirOpenIcon));
  Service = make("Service", FormText::ActService, FormText::ActServiceHint, 106000);
  Service->setIcon(st->standardIcon(QStyle::SP_FileDialogDetailedView));
  Exit = make("Exit", FormText::ActExit, FormText::ActExitHint, 101000);
  Exit->setShortcut(QKeySequence(Qt::Key_Escape));
  Exit->setIcon(st->standardIcon(QStyle::SP_DialogCloseButton));
  About = make("About", FormText::ActAbout, FormText::ActAboutHint, 101000);
  About->setIcon(st->standardIcon(QStyle::SP_MessageBoxInformation));
  Hint = make("Hint", FormText::ActHint, FormText::ActHintHint, 101000);
  Hint->setShortcut(QKeySequence(Qt::Key_F1));
  Content = make("Content", FormText::ActContent, FormText::ActContentHint, 101000);
  // An action's shortcut works only through a widget that holds the action, so the window itself
  // holds them all, whatever the menus contain.
  for (QAction* action : {NewPatient, Archive, Service, Exit, About, Hint, Content}) addAction(action);
  HeldAsAClose(Exit);

  connect(NewPatient, &QAction::triggered, this, &TMainECGForm8::NewPatientExecute);
  connect(Archive, &QAction::triggered, this, &TMainECGForm8::ArchiveExecute);
  connect(Service, &QAction::triggered, this, &TMainECGForm8::ServiceExecute);
  connect(Exit, &QAction::triggered, this, &TMainECGForm8::ExitExecute);
  connect(About, &QAction::triggered, this, &TMainECGForm8::AboutExecute);
  connect(Hint, &QAction::triggered, this, [this] { ShowHelpTopic(QStringLiteral("IDH_MainScreen")); });
  connect(Content, &QAction::triggered, this, &TMainECGForm8::ShowHelpContents);
}

void TMainECGForm8::BuildToolbar() {
  Toolbar1 = new QToolBar(this);
  Toolbar1->setObjectName("Toolbar1");
  Toolbar1->setMovable(false);
  Toolbar1->setFloatable(false);
  // A right click on the bar opens neither Qt's own menu, which could hide the bar, nor the
  // window's PopupMenu.
  Toolbar1->setContextMenuPolicy(Qt::PreventContextMenu);
  Toolbar1->setIconSize(QSize(20, 20));
  Toolbar1->layout()->setSpacing(kButtonOffset);
  Toolbar1->setContentsMargins(kButtonOffset, 2, kButtonOffset, 2);
  addToolBar(Qt::TopToolBarArea, Toolbar1);

  auto button = [this](const char* name, QAction* action) {
    auto* b = new QToolButton(Toolbar1);
    b->setObjectName(name);
    b->setText(action->text());
    b->setIcon(action->icon());
    b->setStatusTip(action->statusTip());
    b->setToolTip(action->toolTip());
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // At least 90 x 45; wider where the caption needs it.
    b->setFixedSize(std::max(kButtonWidth, b->sizeHint().width() + 8), kButtonHeight);
    // A command checks its button while its window is open and clears it afterwards, so the bar
    // shows what is running.
    b->setCheckable(true);
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, action, [action] { action->trigger(); });
    // Only the enabled state follows the action. Text, icon and hints were copied once above; a
    // later change of them in the action would not reach the button.
    connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    return b;
  };
  SBNewPat = button("SBNewPat", NewPatient);
  SBArchive = button("SBArchive", Archive);
  SBService = button("SBService", Service);
  SBAbout = button("SBAbout", About);
  SBExit = button("SBExit", Exit);
  HeldAsAClose(SBExit);
  Toolbar1->addWidget(SBNewPat);
  Toolbar1->addWidget(SBArchive);
  Toolbar1->addWidget(SBService);
  Toolbar1->addWidget(SBAbout);
  // The Exit button keeps to the right edge of the bar.
  auto* spacer = new QWidget(Toolbar1);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  Toolbar1->addWidget(spacer);
  Toolbar1->addWidget(SBExit);

  // A black bar stays plain; any other gets the wallpaper.
  if (Toolbar1->palette().color(QPalette::Window) != Qt::black) {
    // The rule names the bar itself, so the buttons on it keep their own look.
    Toolbar1->setStyleSheet(
        "QToolBar#Toolbar1 { border: none; border-bottom: 1px solid #b4bfcf;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fafbfd, stop:1 #dce3ee); }");
  }
}

void TMainECGForm8::BuildMenus() {
  QMenu* control = menuBar()->addMenu(FormStr(FormText::MenuControl));
  control->setObjectName("MenuControl");
  control->setProperty("helpContext", 50);
  control->setStatusTip(FormStr(FormText::MenuControlHint));
  control->menuAction()->setStatusTip(FormStr(FormText::MenuControlHint));
  // The menu bar and the popup menu hold the same action objects, so one setEnabled() reaches
  // both, the shortcut and, through the changed signal, the toolbar button.
  control->addAction(NewPatient);
  control->addAction(Archive);
  control->addAction(Service);
  control->addSeparator();
  control->addAction(Exit);

  QMenu* help = menuBar()->addMenu(FormStr(FormText::MenuHelp));
  help->setObjectName("MenuHelp");
  help->menuAction()->setStatusTip(FormStr(FormText::MenuHelpHint));
  help->addAction(About);
  help->addAction(Hint);
  help->addAction(Content);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  PopupMenu->addAction(NewPatient);
  PopupMenu->addAction(Archive);
  PopupMenu->addAction(Service);
  PopupMenu->addSeparator();
  PopupMenu->addAction(Exit);
}

// --- Showing and layout --------------------------------------------------------

void TMainECGForm8::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    // The first show runs after the event that made the window visible, so
    // messages of the scans appear over a painted window.
    QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
  }
}

void TMainECGForm8::FormShow() {
  // FormShow runs after the first show and again whenever the service window has closed, so every
  // step in it must bear repeating.
  CenterTitle();
  UpdateCaption();
  // The HID scan is made here only if none has run yet; the monitor may have reported a device
  // before the window was shown.
  if (firstHidEvent_) HidDeviceChange();
  // An arrival without a header passes the filter in DeviceChangeMessage as a port change, so
  // sending it makes the FTDI scan. sendEvent() returns only when that scan is done.
  WMDeviceChangeEvent arrival(WMDeviceChangeEvent::kArrival, false);
  QCoreApplication::sendEvent(this, &arrival);
  UpdateCommands();
  CursorToButton(SBNewPat);
}

void TMainECGForm8::UpdateCaption() {
  QString caption = ResStr(Z8res::_Caption);
  // Without a probe, or with an empty name, the caption is the program's alone, with no dangling
  // separator.
  QString centre = medicalCenter_ ? medicalCenter_() : QString();
  if (!centre.isEmpty()) caption += ResStr(Z8res::_Defis) + centre;
  setWindowTitle(caption);
}

void TMainECGForm8::UpdateCommands() {
  // No probe counts as not connected, so both commands start out disabled.
  bool connected = archiveConnected_ && archiveConnected_();
  Archive->setEnabled(connected);
  NewPatient->setEnabled(connected);
}

void TMainECGForm8::CenterTitle() {
  QWidget* client = centralWidget();
  Image1->move((client->width() - Image1->width()) / 2, (client->height() - Image1->height()) / 2);
}

void TMainECGForm8::UpdateMinimumSize() {
  int buttons = 0;
  for (QToolButton* b : {SBNewPat, SBArchive, SBService, SBAbout, SBExit}) buttons += b->width();
  // Five buttons of 90 pixels need 4 x 4 + 450 + 10 = 476; a title picture 500 pixels wide raises
  // that to 540.
  const int minWidth = std::max(4 * kButtonOffset + buttons + 10, Image1->width() + 40);
  // No larger than the screen's available area takes with the frame.
  const QRect area = AvailableAreaOf(this);
  // Only the size of the fitted rectangle is used. Its position is the corner of the available
  // area merely to give the fit a place to start from.
  setMinimumSize(InnerRectWithin(QRect(area.topLeft(), QSize(minWidth, 560)), FrameMarginsOf(this), area).size());
}

void TMainECGForm8::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  CenterTitle();
}

void TMainECGForm8::mousePressEvent(QMouseEvent* event) {
  Image1->hide();
  QMainWindow::mousePressEvent(event);
}

void TMainECGForm8::contextMenuEvent(QContextMenuEvent* event) { PopupMenu->exec(event->globalPos()); }

bool TMainECGForm8::eventFilter(QObject* watched, QEvent* event) {
  // Only a press that came from the window system counts, not one the program sends. The press is
  // not swallowed here: the base class gives the answer, so the widget still gets it.
  if (event->type() == QEvent::MouseButtonPress && event->spontaneous() &&
      (watched == Image1 || watched == centralWidget()) &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    Image1->hide();
  // The central widget can change its size without the window doing so, when a bar around it
  // changes, so the title is centred on this event as well as in resizeEvent.
  if (event->type() == QEvent::Resize && watched == centralWidget()) CenterTitle();
  return QMainWindow::eventFilter(watched, event);
}

bool TMainECGForm8::event(QEvent* event) {
  if (event->type() == WMDeviceChangeEvent::EventType()) {
    // The scan runs inside the event's delivery and the base class never sees the event, so
    // whoever used sendEvent() finds the lists updated on return.
    DeviceChangeMessage(*static_cast<WMDeviceChangeEvent*>(event));
    return true;
  }
  return QMainWindow::event(event);
}

// --- Commands --------------------------------------------------------------------

void TMainECGForm8::NewPatientExecute() {
  if (actionsSuspended_) return;
  // The action's own state already stops menu, shortcut and button; this test covers direct calls
  // of the method.
  if (!NewPatient->isEnabled()) return;
  Image1->hide();
  SBNewPat->setChecked(true);
  try {
    NewPatientExam();
  } catch (const std::exception& e) {
    // Told here rather than by the application's handler: on its way there the
    // error would pass the action's own frames, which skip their clean-up.
    SBNewPat->setChecked(false);
    // A true answer means that the user has been told of the lost server, so no second box
    // follows. Any other error is shown with its text, and its detail behind the box's details
    // button.
    if (!TellServerLost(e)) {
      const ErrorTexts texts = ErrorTextsOf(e);
      ShowMessageDlg(texts.text, mtError, 0, mbOK, texts.detail);
    }
    return;
  }
  SBNewPat->setChecked(false);
}

void TMainECGForm8::NewPatientExam() {
  if (road_) road_->NewPatientExam(this);
}

void TMainECGForm8::ArchivedPatientExam() {
  if (road_) road_->ArchivedPatientExam(this);
}

void TMainECGForm8::ArchiveExecute() {
  if (actionsSuspended_) return;
  if (!Archive->isEnabled()) return;
  Image1->hide();
  SBArchive->setChecked(true);
  // 1 and 2 come back to the main window; 3 means the user ended the program there.
  constexpr int kEndProgram = 3;
  int result = mrOk;
  if (archive_) {
    // Shown again on any other result; never once the program ends (its
    // loop would return at once, again and again) or the user's close of a
    // window is still to come.
    do {
      // The two conditions are asked after each showing, since either can become true while the
      // archive window is open. A result of 2 leaves the loop; 0 would open the window again.
      result = archive_->ShowModal(this);
    } while (result != 1 && result != 2 && result != kEndProgram && !ProgramEnding() && !ClosePending());
  }
  if (result == kEndProgram) {
    // The program then ends by the same close() as with the Exit command.
    ExitExecute();
    return;
  }
  SBArchive->setChecked(false);
}

void TMainECGForm8::ServiceExecute() {
  if (actionsSuspended_) return;
  Image1->hide();
  SBService->setChecked(true);
  if (setup_) setup_->ShowModal(this);
  // Title, caption, port scan and commands are brought up to date, as the settings may have
  // changed meanwhile. Once the program is ending this is left out, since a scan could still put
  // up messages.
  if (!ProgramEnding()) FormShow();
  SBService->setChecked(false);
}

void TMainECGForm8::ExitExecute() {
  if (actionsSuspended_) return;
  SBExit->setChecked(true);
  close();
}

void TMainECGForm8::AboutExecute() {
  if (actionsSuspended_) return;
  Image1->hide();
  SBAbout->setChecked(true);
  {
    TAboutBox box(this);
    PlaceOverClient(&box);
    box.exec();
  }
  SBAbout->setChecked(false);
}

void TMainECGForm8::PlaceOverClient(QWidget* dialog) {
  // For a frame of 1000 x 700 at (100, 50), a central widget 990 wide, bars of 50 and 20 and a
  // dialog of 400 x 300, left is (990 - 400) / 2 + 100 = 395 and top is (700 + 70 - 300) / 2 + 50
  // = 285.
  QRect frame = frameGeometry();
  int left = (centralWidget()->width() - dialog->width()) / 2 + frame.left();
  int top = (frame.height() + Toolbar1->height() + StatusBar1->height() - dialog->height()) / 2 + frame.top();
  dialog->move(left, top);
}

// --- Window services --------------------------------------------------------------

namespace {

// A message box that centres itself on a window once it knows its own size.
class CenteredMessageBox : public QMessageBox {
 public:
  CenteredMessageBox(QWidget* over, QWidget* parent) : QMessageBox(parent), over_(over) {}

 protected:
  void showEvent(QShowEvent* event) override {
    // The base class settles the box's size here, so size() is right only after this call.
    QMessageBox::showEvent(event);
    if (!over_) return;
    // A window not on the screen (the main window before the start has shown
    // it) has only the place it was made with, in a corner: the box stands in
    // the middle of the screen then, where the start's picture stood.
    QRect a = over_->frameGeometry();
    if (!over_->isVisible() || over_->isMinimized()) a = AvailableAreaOf(this);
    PlaceWithinScreen(this, CentredOver(a, size()), size());
  }

 private:
  QWidget* over_;
};

}  // namespace

// Shows a modal box and returns the result that belongs to the button pressed. The buttons are
// added in the order of the table below, whatever the caller wrote, and the first of them is the
// default: mbYes | mbNo | mbCancel makes Yes the default and Cancel the answer to Escape. The
// owner, where given, decides which window the box belongs to and is centred on.
int TMainECGForm8::ShowMessageDlg(const QString& text, MsgDlgType type, int helpContext, MsgDlgButtons buttons,
                                  const QString& detail, QWidget* owner) {
  // A box says what came of a wait: the line that showed the wait goes first.
  EndServerWaiting();
  // The modal window is the one the user works in whether or not the window
  // system made it active (a desktop without a window manager makes none so).
  QWidget* active = owner ? owner->window() : nullptr;
  if (!active) active = QApplication::activeModalWidget();
  if (!active) active = QApplication::activeWindow();
  if (!active) active = this;
  CenteredMessageBox box(active, active);
  box.setText(text);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  box.setProperty("helpContext", helpContext);
  switch (type) {
    case mtWarning:
      box.setIcon(QMessageBox::Warning);
      box.setWindowTitle(FormStr(FormText::DlgWarning));
      break;
    case mtError:
      box.setIcon(QMessageBox::Critical);
      box.setWindowTitle(FormStr(FormText::DlgError));
      break;
    case mtInformation:
      box.setIcon(QMessageBox::Information);
      box.setWindowTitle(FormStr(FormText::DlgInformation));
      break;
    case mtConfirmation:
      box.setIcon(QMessageBox::Question);
      box.setWindowTitle(FormStr(FormText::DlgConfirmation));
      break;
    default: box.setWindowTitle(ApplicationTitle()); break;
  }
  struct ButtonDef {
    MsgDlgButton flag;
    int text;
    QMessageBox::ButtonRole role;
    ModalResult result;
  };
  static const ButtonDef kButtons[] = {
      {mbYes, FormText::BtnYes, QMessageBox::YesRole, mrYes},
      {mbNo, FormText::BtnNo, QMessageBox::NoRole, mrNo},
      {mbOK, FormText::Ok, QMessageBox::AcceptRole, mrOk},
      {mbCancel, FormText::Cancel, QMessageBox::RejectRole, mrCancel},
      {mbAbort, FormText::BtnAbort, QMessageBox::DestructiveRole, mrAbort},
      {mbRetry, FormText::BtnRetry, QMessageBox::AcceptRole, mrRetry},
      {mbIgnore, FormText::BtnIgnore, QMessageBox::AcceptRole, mrIgnore},
  };
  std::vector<std::pair<QAbstractButton*, ModalResult>> results;
  for (const ButtonDef& def : kButtons) {
    if (!(buttons & def.flag)) continue;
    QPushButton* b = box.addButton(FormStr(def.text), def.role);
    b->setObjectName(QStringLiteral("Button%1").arg(def.result));
    results.emplace_back(b, def.result);
    if (results.size() == 1) box.setDefaultButton(b);
  }
  // A call without any known button flag still gets an OK button, so that the box can be answered.
  if (results.empty()) results.emplace_back(box.addButton(FormStr(FormText::Ok), QMessageBox::AcceptRole), mrOk);
  // Escape answers as Cancel would, else as No, else as the only button.
  for (ModalResult wanted : {mrCancel, mrNo, mrOk}) {
    // A set such as Abort, Retry and Ignore contains none of the three; no escape button is set
    // then and Qt's own rules apply.
    auto it = std::find_if(results.begin(), results.end(), [&](auto& r) { return r.second == wanted; });
    if (it != results.end()) {
      box.setEscapeButton(it->first);
      break;
    }
  }
  box.exec();
  for (auto& [button, result] : results)
    if (box.clickedButton() == button) return result;
  // Reached when the box ended without one of its buttons, for instance because its loop was ended
  // from outside. Callers get the cautious answer.
  return mrCancel;
}

void TMainECGForm8::ShowMessage(const QString& text) {
  QWidget* parent = QApplication::activeWindow();
  // The box handles events while it is open, so another device change can run inside it. The scans
  // therefore call this only when their lists are whole.
  QMessageBox box(parent);
  box.setWindowTitle(ApplicationTitle());
  box.setText(text);
  box.addButton(FormStr(FormText::Ok), QMessageBox::AcceptRole);
  box.exec();
}

void TMainECGForm8::SaveFormPlacement(QWidget* form) {
  int state = form->isMaximized() ? wsMaximized : form->isMinimized() ? wsMinimized : wsNormal;
  TRegWriter writer(Key(form->objectName()));
  writer.WriteInteger(Z8res::_KeyWindowState, state);
  // The position includes the frame and the size does not; RestoreFormPlacement hands both on in
  // the same sense. Each form needs an object name of its own, since that name is the key.
  writer.WriteInteger(Z8res::_KeyTop, form->y());
  writer.WriteInteger(Z8res::_KeyLeft, form->x());
  writer.WriteInteger(Z8res::_KeyWidth, form->width());
  writer.WriteInteger(Z8res::_KeyHeight, form->height());
}

void TMainECGForm8::RestoreFormPlacement(QWidget* form, int defaultState) {
  auto apply = [form](int state) {
    // Both flags are cleared before one is set, so the fallback below can replace a state already
    // applied without mixing the two.
    Qt::WindowStates qtState = form->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
    if (state == wsMaximized) qtState |= Qt::WindowMaximized;
    if (state == wsMinimized) qtState |= Qt::WindowMinimized;
    form->setWindowState(qtState);
  };
  TRegReader reader(Key(form->objectName()));
  int state = reader.ReadInteger(Z8res::_KeyWindowState, defaultState);
  apply(state);
  // A maximised window takes its size from the screen, so the stored rectangle is not needed.
  if (state == wsMaximized) return;
  int top = reader.ReadInteger(Z8res::_KeyTop, -1);
  int left = reader.ReadInteger(Z8res::_KeyLeft, -1);
  int width = reader.ReadInteger(Z8res::_KeyWidth, -1);
  int height = reader.ReadInteger(Z8res::_KeyHeight, -1);
  // -1 stands for a value that is not stored. A single one is enough to drop the rectangle and go
  // back to the default state.
  if (top == -1 || left == -1 || width == -1 || height == -1) {
    apply(defaultState);
    return;
  }
  // Kept on the screen, frame and all, where the screen or its panels have
  // changed since.
  PlaceWithinScreen(form, QPoint(left, top), QSize(width, height));
}

// Gives the time between two dates in years of 365 days, or a code: 0 for a birth date outside the
// calendar, -2 for one before 1900, and -1 for 30 December 1899 or a reference date outside the
// calendar or before 1900. Callers must tell these codes from an age.
double TMainECGForm8::YearsBetween(double birthDate, double referenceDate) {
  // Dates outside the calendar (years 1..9999) decode to nothing.
  static const double kFirstDay = z8::EncodeDate(1, 1, 1);
  static const double kDayAfterLast = z8::EncodeDate(9999, 12, 31) + 1.0;
  // Written as a negated range so that NaN, which fails every comparison, ends here too. The upper
  // bound is the day after the last, so any time on 31 December 9999 still counts.
  if (!(birthDate >= kFirstDay && birthDate < kDayAfterLast)) return 0;
  z8::DateParts birth = z8::DecodeDateTime(birthDate);
  // This test must stay ahead of the next one, which would answer -2 for the same day.
  if (birth.year == 1899 && birth.month == 12 && birth.day == 30) return -1;
  if (birth.year < 1900) return -2;

  // The day count of the program's own calendar, kept in single precision.
  auto dayNumber = [](const z8::DateParts& p) -> float {
    const int y = p.year - 1900, m = p.month, d = p.day;
    // In January and February this year's leap day is still to come, so leap years are counted up
    // to y - 1; from March on, y itself is counted in.
    if (m <= 2) return float(365 * y + d + 31 * m - 31 + (y - 1) / 4 - ((y - 1) / 100 * 3 + 3) / 4);
    return float(365.0 * y + d + 31.0 * m - 31.0 - (0.4 * m + 2.3) + y / 4 - (y / 100 * 3 + 3) / 4);
  };
  const float nBirth = dayNumber(birth);
  if (!(referenceDate >= kFirstDay && referenceDate < kDayAfterLast)) return -1;
  z8::DateParts reference = z8::DecodeDateTime(referenceDate);
  if (reference.year < 1900) return -1;
  const float nReference = dayNumber(reference);
  // From 1 January 1990 (32873) to 1 January 1995 (34699) it is 1826 days, which gives 5.003: leap
  // days make the result slightly larger than the calendar age.
  return (double(nReference) - double(nBirth)) / 365.0;
}

// Reads day, month and year from fixed places: characters 0-1, 3-4 and 6-9. The separators between
// them are not looked at, so "05.11.2023" and "05/11/2023" give the same date. Empty, unreadable
// or impossible dates such as 31 February give 0.
double TMainECGForm8::ParseDate(const QString& text) {
  if (text == ResStr(Z8res::_EmptyDate)) return 0;
  auto number = [&text](int from, int length, bool& ok) {
    QString part = text.mid(from, length);
    // A decimal integer: leading blanks allowed, then digits only.
    int i = 0;
    while (i < part.size() && part[i] == ' ') ++i;
    // Blanks only, or a text too short to reach this part, is no number. The flag is shared by the
    // three calls and is never set back, so one bad part spoils the date.
    if (i == part.size()) {
      ok = false;
      return 0;
    }
    int value = 0;
    for (; i < part.size(); ++i) {
      if (part[i].unicode() < '0' || part[i].unicode() > '9') {
        ok = false;
        return 0;
      }
      // A part has at most four characters, so the value stays within 9999 and cannot overflow.
      value = value * 10 + (part[i].unicode() - '0');
    }
    return value;
  };
  bool ok = true;
  int day = number(0, 2, ok);
  int month = number(3, 2, ok);
  int year = number(6, 4, ok);
  if (!ok || !z8::IsValidDate(year, month, day)) return 0;
  return std::trunc(z8::EncodeDate(year, month, day));
}

int TMainECGForm8::RoundToInt(float x) {
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The sum is made in double, because in
  // float a value just under 0.5 would round up to 1 when 0.5 is added. The result must fit an
  // int.
  double v = x;
  return static_cast<int>(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
}

void TMainECGForm8::RemoveMoveSize(QWidget* form) {
  // Without the size command the window keeps the size it is shown with; moving
  // a window is left to the window manager, which offers no way to forbid it.
  form->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  // Qt hides a visible window when its flags change, so this belongs before the form is shown.
  form->setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
  struct FixOnShow : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
      // A window that takes the screen has the size the window manager
      // gives it with its frame, which the maximised state keeps.
      if (event->type() == QEvent::Show) {
        auto* w = static_cast<QWidget*>(watched);
        // The size is fixed only at the show, when the layout has settled it; fixing it earlier
        // could freeze a size the form never appears with.
        if (!w->isMaximized()) w->setFixedSize(w->size());
      }
      return false;
    }
  };
  // The filter is the form's child and goes with it.
  form->installEventFilter(new FixOnShow(form));
}

void TMainECGForm8::CursorToButton(QAbstractButton* button) {
  if (!button || !button->isVisible()) return;
  // Moves the pointer to the middle of the button, in screen coordinates, which only a button that
  // is shown can give.
  QCursor::setPos(button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)));
}

void TMainECGForm8::ShowHelpTopic(const QString& topic) {
  if (!HelpRouter1.ShowTopic(topic)) ReportHelpFailure();
}

void TMainECGForm8::ShowHelpContext(int context) {
  if (!HelpRouter1.ShowContext(context)) ReportHelpFailure();
}

void TMainECGForm8::ShowHelpContents() {
  if (!HelpRouter1.ShowContents()) ReportHelpFailure();
}

void TMainECGForm8::ReportHelpFailure() {
  // The router remembers its last failure and the page concerned, so this must follow the failed
  // call directly, before help is asked for again.
  const int text = HelpRouter1.LastFailure() == HelpRouter::Failure::NoViewer ? FormText::HelpViewerMissing
                                                                               : FormText::HelpPageMissing;
  ShowMessageDlg(FormStr(text).arg(HelpRouter1.FailedPage()), mtInformation, 0, mbOK);
}

// --- Devices --------------------------------------------------------------------

void TMainECGForm8::ForgetDevices(const std::vector<std::unique_ptr<TCardiograph>>& list) {
  // Must run before the list is cleared, since it compares the addresses of devices that still
  // exist.
  for (const auto& device : list) {
    std::erase(allDevices, device.get());
    if (currentDevice == device.get()) {
      currentDevice = nullptr;
      // Remembers that there was a current device, so that RebuildCardiographList can still tell
      // the loss of the last one from a scan that never found any.
      currentDeviceDropped_ = true;
    }
  }
}

void TMainECGForm8::RebuildCardiographList(bool quiet) {
  int index = TRegReader(Key(QString::fromUtf8(Z8res::_Setup))).ReadInteger(Z8res::_KeyCardiographNumb, 0);
  allDevices.clear();
  // HID devices come first, so with one of each kind number 0 is the HID device and number 1 the
  // FTDI one. The stored number counts in this order.
  for (auto& d : hidDevices) allDevices.push_back(d.get());
  for (auto& d : ftdiDevices) allDevices.push_back(d.get());
  const bool hadCurrent = currentDevice || currentDeviceDropped_;
  currentDeviceDropped_ = false;
  if (allDevices.empty()) {
    // The message comes only when the last device has gone, not at every scan that finds none.
    if (hadCurrent) {
      currentDevice = nullptr;
      if (!quiet) ShowMessage(ResStr(Z8res::_NoRecorders));
    }
    return;
  }
  // A stored number beyond the list picks the nearest device: 3 with two devices gives 1, and a
  // negative one gives 0.
  index = std::clamp(index, 0, static_cast<int>(allDevices.size()) - 1);
  currentDevice = allDevices[static_cast<std::size_t>(index)];
}

void TMainECGForm8::HidDeviceChange() {
  const std::size_t before = hidDevices.size();
  // The old pointers leave the combined list and the current device before the next line frees the
  // objects.
  ForgetDevices(hidDevices);
  hidDevices.clear();
  if (sources_.hid) {
    for (const HidDeviceInfo& info : sources_.hid->Enumerate())
      if (info.manufacturer == kHidVendor) hidDevices.push_back(sources_.factory->CreateHid(info, this));
  }
  // Needed even when nothing was found, because the combined list has just lost its HID entries
  // and there may be no current device.
  if (setup_)
    setup_->RefreshCardiographList(firstHidEvent_);
  else
    RebuildCardiographList(firstHidEvent_);
  // With no device left, the rebuild has its own message, so none is added here. Only the counts
  // are compared: from 1 to 2 is an arrival, while one device exchanged for another between two
  // scans is not announced.
  if (!firstHidEvent_ && !allDevices.empty()) {
    if (hidDevices.size() > before) ShowMessage(ResStr(Z8res::_CardiorecorderConnected));
    if (hidDevices.size() < before) ShowMessage(ResStr(Z8res::_CardiorecorderDisconnected));
  }
  firstHidEvent_ = false;
}

void TMainECGForm8::DeviceChangeMessage(const WMDeviceChangeEvent& message) {
  if (message.code != WMDeviceChangeEvent::kArrival && message.code != WMDeviceChangeEvent::kRemoveComplete) return;
  // A message without a header says nothing of the device's kind and is treated as a port change;
  // FormShow relies on this.
  if (message.hasHeader && message.deviceType != WMDeviceChangeEvent::kDevTypePort) return;
  if (!sources_.ftdi) return;

  auto refresh = [this](bool quiet) {
    if (setup_)
      setup_->RefreshCardiographList(quiet);
    else
      RebuildCardiographList(quiet);
  };

  int count = 0;
  // The count is asked before the old devices are dropped, so a failure here leaves the list and
  // the current device as they were. The first-message flag also stays set, and the next scan that
  // succeeds is still the silent one.
  if (!WithRetries([&] { return sources_.ftdi->Count(count); })) {
    ShowMessage(ResStr(Z8res::_RecorderError));
    return;
  }
  const std::size_t before = ftdiDevices.size();
  ForgetDevices(ftdiDevices);
  ftdiDevices.clear();
  for (int i = 0; i < count; ++i) {
    FtdiDeviceInfo info;
    if (!WithRetries([&] { return sources_.ftdi->Info(i, info); })) {
      // The old objects are gone: the combined list and the current device must
      // not keep them.
      refresh(true);
      // Devices created before the failing one stay in the list: if the third of three fails, the
      // first two can be used.
      ShowMessage(ResStr(Z8res::_RecorderError));
      return;
    }
    // Type and description must both match, since other equipment can use the same kind of chip.
    if (info.type == kFtdiType && info.description == kFtdiDescription)
      ftdiDevices.push_back(sources_.factory->CreateFtdi(info.serialNumber, this));
  }
  refresh(firstPortMessage_);
  QCoreApplication::processEvents();
  if (!firstPortMessage_ && !allDevices.empty()) {
    if (ftdiDevices.size() > before) ShowMessage(ResStr(Z8res::_CardiorecorderConnected));
    if (ftdiDevices.size() < before) ShowMessage(ResStr(Z8res::_CardiorecorderDisconnected));
  }
  firstPortMessage_ = false;
  QCoreApplication::processEvents();
}

void TMainECGForm8::OnSystemDeviceChange(DeviceClass deviceClass, DeviceChange change) {
  switch (deviceClass) {
    // HID changes are scanned for directly, whether something came or went, as the scan finds that
    // out by itself.
    case DeviceClass::Hid: HidDeviceChange(); break;
    case DeviceClass::Port: {
      // A port change is turned into the event that FormShow also sends, so both take the one way
      // through event(). Any change other than an arrival is passed on as a removal. The event can
      // live on the stack because sendEvent() is done with it on return.
      WMDeviceChangeEvent message(
          change == DeviceChange::Arrived ? WMDeviceChangeEvent::kArrival : WMDeviceChangeEvent::kRemoveComplete,
          true, WMDeviceChangeEvent::kDevTypePort);
      QCoreApplication::sendEvent(this, &message);
      break;
    }
    case DeviceClass::Other: break;
  }
}
