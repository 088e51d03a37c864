/*
 * Builds the settings dialog once and refills it each time it is shown. ShowPage selects a tab,
 * lets FormShow load the stored values and PageStates bind the doctor and group grids to the
 * archive, then runs the dialog and detaches the grids. Edits to doctors and groups and the choice
 * of an archive take effect at once, while colours, screen scale, device, medical centre and
 * language wait in the dialog until SBOKClick. The archive may be absent or its server lost at any
 * time, so the pages that need it are switched on and off together.
 */
#include "records/setup.h"

#include <QColorDialog>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/archiveinfodlg.h"
#include "app/dbsettingsform.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/serverwaitingline.h"
#include "app/restext.h"
#include "archive/archivefault.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "platform/regreader.h"
#include "records/datasetgrid.h"
#include "records/dimensionunit.h"
#include "records/namedialogs.h"
#include "records/setupvalues.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_records.h"
#include "resources/z8res.h"

namespace R = FormText::Records;

// The constructor leaves this pointer alone; the destructor clears it when it points at the dialog
// being destroyed.
TSetupDlg* SetupDlg = nullptr;

namespace {

constexpr int kSetupDlgHelpContext = 106000;
// In tab order, because PageControlChange indexes the table with the current tab: a new or moved
// tab needs its entry moved here too.
constexpr int kPageHelp[] = {106100, 106200, 106300, 106400, 106500, 106600};
constexpr int kLanguageRussian = 1049;
constexpr int kLanguageEnglish = 1033;
// What the password field shows when a password is kept: never its length.
const QString kPasswordMask = QStringLiteral("********");

// No separator is put between the two parts, so it has to be in one of them already.
QString Key(const char* subkey) { return QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(subkey); }

// `detail`, the engine's words behind a sentence, is shown on request.
int ShowDlg(const QString& text, MsgDlgType type, int helpContext, MsgDlgButtons buttons,
            const QString& detail = QString()) {
  // The main window's box can ask and returns the button pressed. The two fallbacks below ignore
  // `type` and `buttons` and give mrOk, so a question that waits for mrYes counts as refused, and
  // one that waits for mrAbort never ends the program.
  if (MainECGForm8) return MainECGForm8->ShowMessageDlg(text, type, helpContext, buttons, detail);
  if (detail.isEmpty()) {
    TMainECGForm8::ShowMessage(text);
    return mrOk;
  }
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(ApplicationTitle());
  box.setText(text);
  box.setDetailedText(detail);
  box.addButton(FormStr(FormText::Ok), QMessageBox::AcceptRole);
  box.exec();
  return mrOk;
}

// A `hint` of 0 means no tool tip.
QPushButton* Button(QWidget* parent, const char* name, int text, int hint = 0) {
  auto* b = new QPushButton(FormStr(text), parent);
  b->setObjectName(name);
  if (hint) b->setToolTip(FormStr(hint));
  // Return is handled by PageKey, so a button does not become the default by taking the focus.
  b->setAutoDefault(false);
  return b;
}

// These fields only display: FillArchiveFields sets them, and the archive is changed through
// ShowDbSettings. SBTestClick and SBSelectClick read them back as the connection to use.
QLineEdit* ReadOnlyField(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  return e;
}

// A grid page: the grid and, beside it, the three buttons.
void BuildGridPage(QWidget* page, DataSetGrid* grid, QPushButton* edit, QPushButton* add, QPushButton* remove) {
  auto* layout = new QHBoxLayout(page);
  layout->addWidget(grid, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(edit);
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch();
  layout->addLayout(buttons);
}

}  // namespace

// The pages are built first, the saved column width and tab are applied next, and the key filter
// comes last because it must reach every control. The window asks for a title bar without a close
// button, which leaves OK and Escape as the ways out. Values from the archive are not loaded here
// but in FormShow, on every showing.
TSetupDlg::TSetupDlg(QWidget* parent, const QStringList& arguments)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("SetupDlg");
  setWindowTitle(FormStr(R::SetupCaption));
  setProperty("helpContext", kSetupDlgHelpContext);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");

  // General
  TabSheetCommon = new QWidget;
  TabSheetCommon->setObjectName("TabSheetCommon");
  {
    auto* center = new QGroupBox(FormStr(R::GroupMedCenter), TabSheetCommon);
    center->setAlignment(Qt::AlignHCenter);
    auto* cl = new QVBoxLayout(center);
    auto* nameLabel = new QLabel(FormStr(R::MedCenterNameLabel), center);
    EditMedCenterName = new QLineEdit(center);
    EditMedCenterName->setObjectName("EditMedCenterName");
    // The limit counts QString characters, while toStdString in SBOKClick gives UTF-8, where 64
    // Russian letters take 128 bytes.
    EditMedCenterName->setMaxLength(64);
    EditMedCenterName->setToolTip(FormStr(R::MedCenterNameHint));
    auto* descriptionLabel = new QLabel(FormStr(R::MedCenterDescriptionLabel), center);
    EditMedCenterDescription = new QLineEdit(center);
    EditMedCenterDescription->setObjectName("EditMedCenterDescription");
    EditMedCenterDescription->setMaxLength(128);
    cl->addWidget(nameLabel);
    cl->addWidget(EditMedCenterName);
    cl->addWidget(descriptionLabel);
    cl->addWidget(EditMedCenterDescription);
    auto* language = new QGroupBox(FormStr(R::GroupLanguage), TabSheetCommon);
    auto* ll = new QHBoxLayout(language);
    ComboBoxLang = new QComboBox(language);
    ComboBoxLang->setObjectName("ComboBoxLang");
    // FormShow and SBOKClick rely on this order: index 0 is Russian, index 1 English.
    ComboBoxLang->addItems({FormStr(R::LanguageRussian), FormStr(R::LanguageEnglish)});
    ll->addWidget(ComboBoxLang);
    ll->addStretch();
    auto* layout = new QVBoxLayout(TabSheetCommon);
    layout->addWidget(center);
    layout->addWidget(language);
    layout->addStretch();
    // textEdited reports the user's typing only, so the setText calls in FillMedicalCenter do not
    // mark the fields as changed.
    connect(EditMedCenterName, &QLineEdit::textEdited, this, [this] { centerNameEdited_ = true; });
    connect(EditMedCenterDescription, &QLineEdit::textEdited, this, [this] { centerDescriptionEdited_ = true; });
  }

  // Doctors
  TabSheetDoctors = new QWidget;
  TabSheetDoctors->setObjectName("TabSheetDoctors");
  DBGridDoctors = new DataSetGrid({{Z8res::_arg_Name, FormStr(R::DoctorsColumn), 360}}, TabSheetDoctors);
  DBGridDoctors->setObjectName("DBGridDoctors");
  DBGridDoctors->horizontalHeader()->setStretchLastSection(true);
  SBEditDoctor = Button(TabSheetDoctors, "SBEditDoctor", R::EditButton);
  SBAddDoctor = Button(TabSheetDoctors, "SBAddDoctor", R::NewDoctorButton);
  SBDeleteDoctor = Button(TabSheetDoctors, "SBDeleteDoctor", R::DeleteButton);
  // The helper only lays the widgets out; the grid gets its rows when ArchivePageStates attaches
  // the data set.
  BuildGridPage(TabSheetDoctors, DBGridDoctors, SBEditDoctor, SBAddDoctor, SBDeleteDoctor);
  connect(SBEditDoctor, &QPushButton::clicked, this, &TSetupDlg::SBEditDoctorClick);
  connect(SBAddDoctor, &QPushButton::clicked, this, &TSetupDlg::SBAddDoctorClick);
  connect(SBDeleteDoctor, &QPushButton::clicked, this, &TSetupDlg::SBDeleteDoctorClick);

  // Groups
  TabSheetGroups = new QWidget;
  TabSheetGroups->setObjectName("TabSheetGroups");
  DBGridGroups = new DataSetGrid({{Z8res::_arg_Name, FormStr(R::GroupsColumn), 200}}, TabSheetGroups);
  DBGridGroups->setObjectName("DBGridGroups");
  SBEditGroup = Button(TabSheetGroups, "SBEditGroup", R::EditButton);
  SBAddGroup = Button(TabSheetGroups, "SBAddGroup", R::NewGroupButton);
  SBDeleteGroup = Button(TabSheetGroups, "SBDeleteGroup", R::DeleteButton);
  BuildGridPage(TabSheetGroups, DBGridGroups, SBEditGroup, SBAddGroup, SBDeleteGroup);
  connect(SBEditGroup, &QPushButton::clicked, this, &TSetupDlg::SBEditGroupClick);
  connect(SBAddGroup, &QPushButton::clicked, this, &TSetupDlg::SBAddGroupClick);
  connect(SBDeleteGroup, &QPushButton::clicked, this, &TSetupDlg::SBDeleteGroupClick);

  // Devices
  TabSheetDevs = new QWidget;
  TabSheetDevs->setObjectName("TabSheetDevs");
  {
    auto* devices = new QGroupBox(FormStr(R::GroupDevices), TabSheetDevs);
    devices->setAlignment(Qt::AlignHCenter);
    auto* dl = new QVBoxLayout(devices);
    auto* prompt = new QLabel(FormStr(R::DevicesPrompt), devices);
    prompt->setAlignment(Qt::AlignCenter);
    // The list stays empty until RefreshCardiographList fills it; SBOKClick stores -1 for an empty
    // list.
    ComboBox1 = new QComboBox(devices);
    ComboBox1->setObjectName("ComboBox1");
    dl->addWidget(prompt);
    dl->addWidget(ComboBox1);
    ButtonScreen = Button(TabSheetDevs, "ButtonScreen", R::ButtonScreen, R::ButtonScreenHint);
    ButtonPrinter = Button(TabSheetDevs, "ButtonPrinter", R::ButtonPrinter, R::ButtonPrinterHint);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonScreen);
    buttons->addWidget(ButtonPrinter);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(TabSheetDevs);
    layout->addWidget(devices);
    layout->addLayout(buttons);
    layout->addStretch();
    connect(ButtonScreen, &QPushButton::clicked, this, &TSetupDlg::ButtonScreenClick);
    connect(ButtonPrinter, &QPushButton::clicked, this, &TSetupDlg::ButtonPrinterClick);
  }

  // Colours
  TabSheetColors = new QWidget;
  TabSheetColors->setObjectName("TabSheetColors");
  {
    auto* layout = new QGridLayout(TabSheetColors);
    for (const ScreenColorSetting& c : kScreenColors) {
      // Tags count from 1 and the arrays from 0, so tag 1 uses slot 0 and tag 10 slot 9.
      // SetPanelColor and SBOKClick use the same rule.
      const auto i = static_cast<std::size_t>(c.tag - 1);
      auto* button = new QPushButton(FormStr(c.captionId), TabSheetColors);
      button->setObjectName(QStringLiteral("BtnColor%1").arg(c.tag));
      button->setToolTip(FormStr(c.hintId));
      button->setProperty("tag", c.tag);
      button->setAutoDefault(false);
      auto* panel = new QFrame(TabSheetColors);
      panel->setObjectName(QStringLiteral("PanelColor%1").arg(c.tag));
      panel->setProperty("tag", c.tag);
      panel->setFrameShape(QFrame::Box);
      // Without this the frame would not paint the palette's Window colour, which is how
      // SetPanelColor shows the choice.
      panel->setAutoFillBackground(true);
      panel->setMinimumSize(48, 22);
      ColorButtons[i] = button;
      ColorPanels[i] = panel;
      // Five rows of two: the screen colours left, the chart colours right.
      const int row = static_cast<int>(i % 5);
      // Each setting takes two columns, button and panel: tag 7 has i = 6, hence row 1, the button
      // in column 2 and the panel in column 3.
      const int column = static_cast<int>(i / 5) * 2;
      layout->addWidget(button, row, column);
      layout->addWidget(panel, row, column + 1);
      // The tag is captured by value, since the click comes long after the loop variable is gone.
      connect(button, &QPushButton::clicked, this, [this, tag = c.tag] { BtnColorClick(tag); });
    }
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 1);
    layout->setRowStretch(5, 1);
  }

  // Archive
  TabSheetDB = new QWidget;
  TabSheetDB->setObjectName("TabSheetDB");
  {
    auto* layout = new QGridLayout(TabSheetDB);
    LabelServerName = new QLabel(FormStr(R::DbServer), TabSheetDB);
    EditServerName = ReadOnlyField(TabSheetDB, "EditServerName");
    LabelPort = new QLabel(FormStr(R::DbPort), TabSheetDB);
    EditPort = ReadOnlyField(TabSheetDB, "EditPort");
    EditFileNameDB = ReadOnlyField(TabSheetDB, "EditFileNameDB");
    EditUserName = ReadOnlyField(TabSheetDB, "EditUserName");
    EditPassword = ReadOnlyField(TabSheetDB, "EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    EditIsLocal = ReadOnlyField(TabSheetDB, "EditIsLocal");
    // `row` advances only with the last widget of a line, which keeps a label and its field on the
    // same one.
    int row = 0;
    layout->addWidget(EditIsLocal, row++, 0, 1, 2);
    layout->addWidget(LabelServerName, row, 0);
    layout->addWidget(EditServerName, row++, 1);
    layout->addWidget(LabelPort, row, 0);
    layout->addWidget(EditPort, row++, 1);
    layout->addWidget(new QLabel(FormStr(R::DbFile), TabSheetDB), row, 0);
    layout->addWidget(EditFileNameDB, row++, 1);
    layout->addWidget(new QLabel(FormStr(R::DbUserName), TabSheetDB), row, 0);
    layout->addWidget(EditUserName, row++, 1);
    layout->addWidget(new QLabel(FormStr(R::DbPassword), TabSheetDB), row, 0);
    layout->addWidget(EditPassword, row++, 1);
    SBTest = Button(TabSheetDB, "SBTest", R::DbTest);
    SBCreate = Button(TabSheetDB, "SBCreate", R::DbCreate);
    SBSelect = Button(TabSheetDB, "SBSelect", R::DbSelect);
    SBInfo = Button(TabSheetDB, "SBInfo", R::DbInfo);
    RxSpeedButtonPackAll = Button(TabSheetDB, "RxSpeedButtonPackAll", R::DbPackAll, R::DbPackAllHint);
    // Hidden for ordinary use; the command-line argument checked at the end of the constructor
    // shows it.
    RxSpeedButtonPackAll->setVisible(false);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {SBTest, SBCreate, SBSelect, SBInfo, RxSpeedButtonPackAll}) buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons, row++, 0, 1, 2);
    // After the buttons `row` is the first empty line, which takes the spare height and keeps the
    // fields at the top.
    layout->setRowStretch(row, 1);
    layout->setColumnStretch(1, 1);
    connect(SBTest, &QPushButton::clicked, this, &TSetupDlg::SBTestClick);
    connect(SBCreate, &QPushButton::clicked, this, &TSetupDlg::SBCreateClick);
    connect(SBSelect, &QPushButton::clicked, this, &TSetupDlg::SBSelectClick);
    connect(SBInfo, &QPushButton::clicked, this, &TSetupDlg::SBInfoClick);
    connect(RxSpeedButtonPackAll, &QPushButton::clicked, this, &TSetupDlg::RxSpeedButtonPackAllClick);
  }

  PageControl->addTab(TabSheetCommon, FormStr(R::TabCommon));
  PageControl->addTab(TabSheetDoctors, FormStr(R::TabDoctors));
  PageControl->addTab(TabSheetGroups, FormStr(R::TabGroups));
  PageControl->addTab(TabSheetDevs, FormStr(R::TabDevs));
  PageControl->addTab(TabSheetColors, FormStr(R::TabColors));
  PageControl->addTab(TabSheetDB, FormStr(R::TabDB));
  // Connected after the tabs are added, so that adding the first one does not call the slot.
  connect(PageControl, &QTabWidget::currentChanged, this, &TSetupDlg::PageControlChange);

  SBOK = Button(this, "SBOK", FormText::Ok, R::SetupOkHint);
  connect(SBOK, &QPushButton::clicked, this, &TSetupDlg::SBOKClick);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(SBOK);
  layout->addLayout(bottom);
  setMinimumSize(560, 380);

  // FormCreate
  for (int i = 1; i < arguments.size(); ++i)
    if (arguments[i].toLower() == QLatin1String("administrator")) RxSpeedButtonPackAll->setVisible(true);
  const TRegReader setup(Key(Z8res::_Setup));
  DBGridGroups->setColumnWidth(0, setup.ReadInteger("GroupNameColumnWidth", 200));
  // A stored index that fits no tab is pulled into range: with six tabs, 9 opens the last one,
  // index 5, and -1 the first.
  PageControl->setCurrentIndex(std::clamp(setup.ReadInteger("SetupActivePage", 0), 0, PageControl->count() - 1));
  // Called by hand because currentChanged is silent when the saved page is 0, already the current
  // one, and the help context would stay that of the whole dialog.
  PageControlChange();

  // The form sees keys before its controls.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

TSetupDlg::~TSetupDlg() {
  // The data sets belong to the module, which may outlive the dialog, so the grids let go of them
  // first.
  DBGridDoctors->Detach();
  DBGridGroups->Detach();
  if (SetupDlg == this) SetupDlg = nullptr;
}

// A module given to this dialog goes before the global one. The result can be null, and callers
// either test it or run only from buttons that ArchivePageStates has enabled.
TZ8DataModule* TSetupDlg::Module() const { return module_ ? module_ : Z8DataModule; }

bool TSetupDlg::ArchiveConnected() const {
  TZ8DataModule* module = Module();
  return module && module->Connected();
}

// Opens on the tab last used: the one restored by the constructor, or the one left current at the
// previous showing.
int TSetupDlg::ShowModal(QWidget* owner) { return ShowPage(owner, static_cast<Page>(PageControl->currentIndex())); }

int TSetupDlg::ShowArchivePage(QWidget* owner) { return ShowPage(owner, PageDB); }

int TSetupDlg::ShowPage(QWidget*, Page page) {
  // After the user chose to end the program the dialog stays closed.
  if (TerminateRequested()) return mrCancel;
  PageControl->setCurrentIndex(page);
  // This must come before the connection test below, because PageStates, its last step, tries to
  // reconnect to a lost server. Testing earlier would send the user to the archive page even when
  // the reconnection succeeds.
  FormShow();
  // Without its archive (a server that stopped answering and still does not)
  // the dialog opens where another archive is chosen or this one tested, not
  // on a page of the archive's that is off or on one that cannot help.
  if (Module() && !ArchiveConnected()) PageControl->setCurrentIndex(PageDB);
  const int result = exec();
  // The dialog object lives on while hidden, so its grids must not stay bound to the archive. The
  // next FormShow attaches them again.
  DBGridDoctors->Detach();
  DBGridGroups->Detach();
  return result;
}

void TSetupDlg::PageControlChange() {
  const int page = PageControl->currentIndex();
  // QTabWidget gives -1 when there is no current tab; that and any index past the table fall back
  // to the dialog's general help.
  setProperty("helpContext", page >= 0 && page < 6 ? kPageHelp[page] : kSetupDlgHelpContext);
}

void TSetupDlg::FillArchiveFields() {
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  FBSettings settings(ini, CurrentDbSection());
  // Where no keyring kept it, the password this run connected with is still
  // the archive's password: the field shows that one is given.
  if (TZ8DataModule* module = Module()) module->FillKeptPassword(settings);
  // The real password is kept only in password_, and the field gets the fixed mask. Code that
  // connects must use password_, since reading EditPassword would yield the asterisks.
  password_ = settings.Password;
  EditServerName->setText(QString::fromStdString(settings.Server));
  EditPort->setText(QString::number(settings.Port));
  EditFileNameDB->setText(QString::fromStdString(settings.Alias));
  EditUserName->setText(QString::fromStdString(settings.UserName));
  EditPassword->setText(password_.empty() ? QString() : kPasswordMask);
  // An empty server name means a local archive, for which server and port have no meaning and are
  // hidden.
  const bool local = settings.Server.empty();
  EditIsLocal->setText(ResStr(local ? Z8res::_LocalArc : Z8res::_RemoteArc));
  for (QWidget* w : {static_cast<QWidget*>(LabelServerName), static_cast<QWidget*>(EditServerName),
                     static_cast<QWidget*>(LabelPort), static_cast<QWidget*>(EditPort)})
    w->setVisible(!local);
}

void TSetupDlg::FillMedicalCenter() {
  TZ8DataModule* module = Module();
  // Without a module both fields are emptied instead of keeping the text of an earlier showing.
  const MedicalCenter center = module ? module->GetMedicalCenter() : MedicalCenter("", "");
  EditMedCenterName->setText(QString::fromStdString(center.name));
  EditMedCenterDescription->setText(QString::fromStdString(center.description));
  // The fields now match the archive. Clearing the flags also drops edits left from a showing the
  // user cancelled, so that SBOKClick does not save them.
  centerNameEdited_ = false;
  centerDescriptionEdited_ = false;
}

// `tag` must be 1 to 10. The colour is remembered in its slot and shown on the panel, but not
// stored until SBOKClick. The palette is changed as a copy and set back, because palette() gives
// read-only access.
void TSetupDlg::SetPanelColor(int tag, int bgr) {
  const auto i = static_cast<std::size_t>(tag - 1);
  colors_[i] = bgr;
  QPalette palette = ColorPanels[i]->palette();
  palette.setColor(QPalette::Window, ColorFromBgr(bgr));
  ColorPanels[i]->setPalette(palette);
}

void TSetupDlg::FormShow() {
  // Any language other than English, and a missing main window, shows as Russian.
  ComboBoxLang->setCurrentIndex(MainECGForm8 && MainECGForm8->languageId == kLanguageEnglish ? 1 : 0);
  FillArchiveFields();

  const TRegReader screen(Key(Z8res::_KeySigScreen));
  float defaultX = 0.0f, defaultY = 0.0f;
  // The screen's own scale stands in for values that were never stored, and below for values that
  // are refused.
  ScreenPixPerCM(defaultX, defaultY);
  const double x = screen.ReadFloat(Z8res::_KeyPixPerCM_X, defaultX);
  const double y = screen.ReadFloat(Z8res::_KeyPixPerCM_Y, defaultY);
  // One message covers both axes and names both values with the permitted range.
  if (!PlausiblePixPerCm(x) || !PlausiblePixPerCm(y)) {
    ShowDlg(FormStr(R::PixPerCmRefused)
                .arg(x, 0, 'f', 1)
                .arg(y, 0, 'f', 1)
                .arg(kMinPixPerCM, 0, 'f', 0)
                .arg(kMaxPixPerCM, 0, 'f', 0),
            mtWarning, kPageHelp[PageDevs], mbOK);
  }
  // Each axis is judged by itself: if only the vertical value is refused, the stored horizontal
  // one is kept. The replacement reaches the registry only through SBOKClick.
  pixPerCmX = PlausiblePixPerCm(x) ? static_cast<float>(x) : defaultX;
  pixPerCmY = PlausiblePixPerCm(y) ? static_cast<float>(y) : defaultY;
  for (const ScreenColorSetting& c : kScreenColors) SetPanelColor(c.tag, screen.ReadColor(c.valueName, c.defaultBgr));

  FillMedicalCenter();
  // Comes last because it may wait for a server or show an error, and by then the other fields are
  // filled.
  PageStates();
}

// Brings the archive's pages into line with the connection. It first tries to reconnect to a lost
// server, then applies the page states; if that fails it switches the pages off, reports the error
// and, when the user got the connection back meanwhile, tries exactly once more. Archive errors
// are reported here and do not reach the callers, so that the dialog still opens.
void TSetupDlg::PageStates() {
  TZ8DataModule* module = Module();
  // The dialog opens all the same, without the archive's pages and their
  // grids: it is where the user chooses another archive. The sentence says
  // so, not that the command was not carried out.
  const QString withoutPages = FormStr(FormText::SettingsServerLost);
  // The settings after the server was lost: the command that connects again.
  if (module && module->ServerLost()) {
    try {
      // The waiting line lives inside the try block, so it is gone before the handler shows a
      // message.
      ServerWaitingLine waiting(module->ServerText());
      module->Reconnect();
    } catch (const std::exception& e) {
      // A failed reconnection does not end the method: ArchivePageStates below then finds no
      // connection and switches the pages off.
      if (!TellServerLost(e, withoutPages)) ShowArchiveError(e);
    }
  }
  try {
    ArchivePageStates();
  } catch (const std::exception& e) {
    // The failure may have come halfway, with tabs enabled and grids attached, so everything is
    // switched off before a message box opens.
    ArchivePagesOff();
    if (!TellServerLost(e, withoutPages)) ShowArchiveError(e);
    // A reconnection the user asked for brings the pages back.
    if (ArchiveConnected()) {
      try {
        ArchivePageStates();
      } catch (const std::exception& again) {
        // A second failure is reported as an ordinary error and not tried again, which keeps this
        // from looping.
        ArchivePagesOff();
        ShowArchiveError(again);
      }
    }
  }
}

// Undoes all that ArchivePageStates switches on, whether it finished or not. The device, colour
// and archive tabs stay usable.
void TSetupDlg::ArchivePagesOff() {
  for (Page page : {PageCommon, PageDoctors, PageGroups}) PageControl->setTabEnabled(page, false);
  for (QPushButton* b : {SBEditDoctor, SBAddDoctor, SBDeleteDoctor, SBEditGroup, SBAddGroup, SBDeleteGroup})
    b->setEnabled(false);
  DBGridDoctors->Detach();
  DBGridGroups->Detach();
}

void TSetupDlg::ShowArchiveError(const std::exception& e) {
  // The error is split into a sentence for the user and a technical detail; only the main window's
  // box shows the detail.
  const ErrorTexts texts = ErrorTextsOf(e);
  if (MainECGForm8)
    MainECGForm8->ShowMessageDlg(texts.text, mtError, kPageHelp[PageDB], mbOK, texts.detail);
  else
    TMainECGForm8::ShowMessage(texts.text);
}

// May throw from the archive calls; PageStates catches that and falls back to ArchivePagesOff.
void TSetupDlg::ArchivePageStates() {
  const bool connected = ArchiveConnected();
  for (Page page : {PageCommon, PageDoctors, PageGroups}) PageControl->setTabEnabled(page, connected);
  if (!connected) {
    ArchivePagesOff();
    return;
  }
  TZ8DataModule& module = *Module();
  // The grids are attached before the sets are reopened, and both are detached again when the
  // dialog closes.
  DBGridDoctors->Attach(&module.DataSetDoctors);
  DBGridGroups->Attach(&module.DataSetGroups);
  module.DataSetGroups.Reopen();
  // A copy: reopening drops the rows the value lives in.
  const FieldValue currentDoctor = module.DataSetDoctors.Value(Z8res::_arg_DOCTOR_ID);
  // Reads the doctors afresh and returns to the same doctor, so the selection survives a refresh.
  // The groups above are simply reopened.
  module.ReopenAndLocate(module.DataSetDoctors, Z8res::_arg_DOCTOR_ID, currentDoctor);
  // Editing and deleting need a row, adding does not: with an empty list only the add button
  // works.
  const bool doctors = module.DataSetDoctors.RecordCount() > 0;
  SBEditDoctor->setEnabled(doctors);
  SBDeleteDoctor->setEnabled(doctors);
  // Set even though the value is constant, because ArchivePagesOff may have disabled the button
  // earlier.
  SBAddDoctor->setEnabled(true);
  const bool groups = module.DataSetGroups.RecordCount() > 0;
  SBEditGroup->setEnabled(groups);
  SBDeleteGroup->setEnabled(groups);
  SBAddGroup->setEnabled(true);
}

// --- Doctors and groups -------------------------------------------------------

void TSetupDlg::SBAddDoctorClick() {
  // Module() is used without a null test here and in the handlers below; their buttons are enabled
  // only while the archive is connected.
  TZ8DataModule& module = *Module();
  TDoctorNameDlg dialog(this);
  if (dialog.exec() != mrOk) return;
  // The new doctor goes in with id 0. The id read after AddDoctor is what finds his row, so that
  // call has to fill it in.
  Doctor doctor(0, dialog.DoctorNameEdit->text().toStdString());
  module.AddDoctor(doctor);
  // The reference lists hold doctors as well and are loaded again after each change to them; the
  // group handlers have no such step.
  module.LoadReferenceLists(RefDoctors);
  module.ReopenAndLocate(module.DataSetDoctors, Z8res::_arg_DOCTOR_ID, FieldValue(std::int64_t{doctor.id}));
  // The first doctor added turns the edit and delete buttons on.
  PageStates();
}

void TSetupDlg::SBEditDoctorClick() {
  TZ8DataModule& module = *Module();
  BrowseDataSet& set = module.DataSetDoctors;
  if (set.RecNo() < 0) return;
  // The id is taken before the name dialog runs, so the change goes to the doctor whose name was
  // offered for editing.
  const int id = static_cast<int>(set.AsInteger(Z8res::_arg_DOCTOR_ID));
  TDoctorNameDlg dialog(this);
  dialog.DoctorNameEdit->setText(QString::fromStdString(set.AsString(Z8res::_arg_Name)));
  if (dialog.exec() != mrOk) return;
  module.ModifyDoctor(Doctor(id, dialog.DoctorNameEdit->text().toStdString()));
  module.LoadReferenceLists(RefDoctors);
  // The number of rows is unchanged, so the buttons need no update and PageStates is not called.
  module.ReopenAndLocate(set, Z8res::_arg_DOCTOR_ID, FieldValue(std::int64_t{id}));
}

// Deletes the current doctor after a confirmation and moves the selection to a neighbour. With
// rows 4, 7 and 9 and the cursor on 7, `deleted` is 7 and `following` 9; after the deletion the
// list is reopened at 9.
void TSetupDlg::SBDeleteDoctorClick() {
  TZ8DataModule& module = *Module();
  BrowseDataSet& set = module.DataSetDoctors;
  if (set.RecNo() < 0) return;
  const QString name = QString::fromStdString(set.AsString(Z8res::_arg_Name));
  if (ShowDlg(FormatRes(ResStr(Z8res::_DeleteDoctor), {name}), mtConfirmation, kPageHelp[PageDoctors], mbYesNo) != mrYes)
    return;
  // The cursor moves only to learn the next id, so the grid is kept from following it.
  set.DisableControls();
  const FieldValue deleted = set.Value(Z8res::_arg_DOCTOR_ID);
  if (!set.Eof()) set.Next();
  const FieldValue following = set.Value(Z8res::_arg_DOCTOR_ID);
  set.EnableControls();
  // Uses the saved id, because the cursor already stands on the next row. std::get throws if the
  // field holds anything but a 64-bit integer.
  module.DeleteDoctor(static_cast<int>(std::get<std::int64_t>(deleted)));
  module.LoadReferenceLists(RefDoctors);
  module.ReopenAndLocate(set, Z8res::_arg_DOCTOR_ID, following);
  // Once the last doctor is gone, this turns the edit and delete buttons off.
  PageStates();
}

// Follows SBAddDoctorClick: the group starts with id 0, and the id found in it after AddGroup
// locates the new row.
void TSetupDlg::SBAddGroupClick() {
  TZ8DataModule& module = *Module();
  TMedGroupDlg dialog(this);
  if (dialog.exec() != mrOk) return;
  MedicalGroup group(0, dialog.MedGroupNameEdit->text().toStdString());
  module.AddGroup(group);
  module.ReopenAndLocate(module.DataSetGroups, Z8res::_arg_MED_GROUP_ID, FieldValue(std::int64_t{group.id}));
  PageStates();
}

void TSetupDlg::SBEditGroupClick() {
  TZ8DataModule& module = *Module();
  BrowseDataSet& set = module.DataSetGroups;
  if (set.RecNo() < 0) return;
  // As with doctors, the id is fixed before the dialog opens, and the row is found again by it
  // after the list is reopened.
  const int id = static_cast<int>(set.AsInteger(Z8res::_arg_MED_GROUP_ID));
  TMedGroupDlg dialog(this);
  dialog.MedGroupNameEdit->setText(QString::fromStdString(set.AsString(Z8res::_arg_Name)));
  if (dialog.exec() != mrOk) return;
  module.ModifyGroup(MedicalGroup(id, dialog.MedGroupNameEdit->text().toStdString()));
  module.ReopenAndLocate(set, Z8res::_arg_MED_GROUP_ID, FieldValue(std::int64_t{id}));
}

void TSetupDlg::SBDeleteGroupClick() {
  TZ8DataModule& module = *Module();
  BrowseDataSet& set = module.DataSetGroups;
  if (set.RecNo() < 0) return;
  // Read before the cursor moves, since both the question and DeleteGroup below need the name of
  // the group being deleted.
  const std::string name = set.AsString(Z8res::_arg_Name);
  if (ShowDlg(FormatRes(ResStr(Z8res::_DeleteMedGroup), {QString::fromStdString(name)}), mtConfirmation,
              kPageHelp[PageGroups], mbYesNo) != mrYes)
    return;
  // The same steps as in SBDeleteDoctorClick: remember this id and the next one with the grid
  // quiet, delete by the remembered id, then reopen at the next.
  set.DisableControls();
  const FieldValue deleted = set.Value(Z8res::_arg_MED_GROUP_ID);
  if (!set.Eof()) set.Next();
  const FieldValue following = set.Value(Z8res::_arg_MED_GROUP_ID);
  set.EnableControls();
  module.DeleteGroup(MedicalGroup(static_cast<int>(std::get<std::int64_t>(deleted)), name));
  module.ReopenAndLocate(set, Z8res::_arg_MED_GROUP_ID, following);
  PageStates();
}

// --- Devices, colours, screen and printer ---------------------------------------

void TSetupDlg::RefreshCardiographList(bool quiet) {
  // The old entries go first, so without the main window the list ends up empty.
  ComboBox1->clear();
  if (!MainECGForm8) return;
  // The main window rebuilds its combined list (HID first, then FTDI) and the
  // current device from "CardiographNumb"; the list shows the same devices.
  MainECGForm8->RebuildCardiographList(quiet);
  // Positions in the list are positions in allDevices, and SBOKClick uses them as such, so no
  // device may be skipped or sorted here. If the current device is not among them, -1 leaves
  // nothing selected.
  int current = -1;
  for (std::size_t i = 0; i < MainECGForm8->allDevices.size(); ++i) {
    TCardiograph* device = MainECGForm8->allDevices[i];
    ComboBox1->addItem(QString::fromStdString(device->GetSerialNumber()));
    if (device == MainECGForm8->currentDevice) current = static_cast<int>(i);
  }
  ComboBox1->setCurrentIndex(current);
}

void TSetupDlg::BtnColorClick(int tag) {
  QColorDialog dialog(ColorFromBgr(PanelColor(tag)), this);
  dialog.setObjectName("ColorDialog");
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  // Cancelling leaves the old colour. An accepted one changes the panel only; Escape in the
  // settings dialog leaves the registry as it was.
  if (dialog.exec() == QDialog::Accepted) SetPanelColor(tag, BgrFromColor(dialog.selectedColor()));
}

// SBOKClick later stores whatever pixPerCmX and pixPerCmY hold at that time.
void TSetupDlg::ButtonScreenClick() { ShowDimensionForm(this, pixPerCmX, pixPerCmY); }

void TSetupDlg::ButtonPrinterClick() {
  QPrinter printer;
  QPageSetupDialog dialog(&printer, this);
  dialog.exec();
}

// --- Archive -------------------------------------------------------------------

void TSetupDlg::SBTestClick() {
  TZ8DataModule* module = Module();
  if (!module) return;
  // Tests the connection shown on the page, with the password from password_ because the field
  // holds only the mask. toInt gives 0 for a port that is not a number.
  const FBSettings settings(EditServerName->text().toStdString(), EditPort->text().toInt(),
                            EditFileNameDB->text().toStdString(), EditUserName->text().toStdString(), password_);
  if (module->TestConnection(settings))
    ShowDlg(ResStr(Z8res::_ConnectionOK), mtInformation, kPageHelp[PageDB], mbOK);
  else
    ShowDlg(ResStr(Z8res::_ConnectionError) + QString::fromStdString(module->lastTestError), mtError,
            kPageHelp[PageDB], mbOK, QString::fromStdString(module->lastTestDetail));
}

void TSetupDlg::SBCreateClick() { ShowDbSettings(this, dsmCreate); }

void TSetupDlg::SBSelectClick() {
  TZ8DataModule* module = Module();
  // Three outcomes: a new archive refreshes every field; a cancelled choice with a working
  // connection only updates the pages; a cancelled choice without one tries the archive still
  // shown in the fields.
  if (ShowDbSettings(this, dsmSelect) == mrOk) {
    FillArchiveFields();
    FillMedicalCenter();
    if (module && module->Connected()) {
      module->DataSetGroups.Reopen();
      module->DataSetDoctors.Reopen();
    }
    TRegWriter(Key("ArchiveECG8Form")).WriteInteger(Z8res::_KeyPatNo, 0);
  } else if (module && !module->Connected()) {
    // The archive that works stays; only a program left without one connects
    // again with the archive the fields show.
    const FBSettings settings(EditServerName->text().toStdString(), EditPort->text().toInt(),
                              EditFileNameDB->text().toStdString(), EditUserName->text().toStdString(), password_);
    // The cause is said as the start-up says it (a server that does not
    // answer, a missing file, a refused login).
    std::string error;
    {
      // The inner block ends the waiting line before any message opens. A local archive passes an
      // empty text, having no server to name.
      ServerWaitingLine waiting(settings.Server.empty()
                                    ? std::string()
                                    : z8::archive::ServerText(settings.Server, settings.Port));
      error = module->Connect(settings);
    }
    // An empty string from Connect means success, and control then goes on to PageStates.
    if (!error.empty()) {
      if (ShowDlg(NoArchiveConnectionText(error, module->LastConnectFoundUnfinished(), module->LastConnectFault()),
                  mtWarning, kPageHelp[PageDB], mbOK | mbAbort,
                  QString::fromStdString(module->LastConnectDetail())) == mrAbort) {
        // The request is recorded before the dialog closes; ShowPage then refuses to open the
        // dialog again while it stands.
        RequestTerminate(1);
        done(mrCancel);
        return;
      }
      // The cause is told: trying the lost server once more would only say
      // the same again in a box of its own.
      ArchivePageStates();
      return;
    }
  }
  // Reached after a new choice, after a successful reconnection, and when the choice was cancelled
  // with the archive still connected.
  PageStates();
}

void TSetupDlg::SBInfoClick() { ShowArchiveInfo(this); }

void TSetupDlg::RxSpeedButtonPackAllClick() {
  TZ8DataModule* module = Module();
  if (!module) return;
  // Stays at its defaults until RecompressAllSignals returns, and is read only when nothing was
  // thrown.
  TZ8DataModule::RecompressSummary done;
  try {
    // After the server was lost the command connects again first.
    if (module->ServerLost()) {
      // The waiting line covers the reconnection only and is gone when the compression starts.
      ServerWaitingLine waiting(module->ServerText());
      module->Reconnect();
    }
    done = module->RecompressAllSignals();
  } catch (const std::exception& e) {
    // Each signal is stored by itself: those compressed before the loss (the
    // last one perhaps, whose commit the loss cut) stay so, and "Сжать" given
    // again compresses the rest, none twice. Said so, neither as a command
    // not carried out nor as a save to make again.
    if (module->NoteServerLost(e)) {
      // The question is passed as a function, so its text, with the server's name, is put together
      // when it is called for.
      AskUntilConnectedAgain(
          *module,
          [module] { return FormStr(R::DbPackAllServerLost).arg(QString::fromStdString(module->ServerText())); },
          QString::fromUtf8(e.what()));
      return;
    }
    // Errors that are not a lost server end the command with an ordinary message and no summary.
    ShowArchiveError(e);
    return;
  }
  // Said once done, with what it found: damaged values are the user's to know of.
  ShowDlg(FormStr(R::DbPackAllDone).arg(done.converted).arg(done.stored).arg(done.damaged),
          done.damaged > 0 ? mtWarning : mtInformation, kPageHelp[PageDB], mbOK);
}

// --- Confirming and keys -----------------------------------------------------------

void TSetupDlg::SBOKClick() {
  {
    // The layout and the device number are written before the name is checked, so they are kept
    // even if the empty name below stops OK.
    TRegWriter setup(Key(Z8res::_Setup));
    setup.WriteInteger("GroupNameColumnWidth", DBGridGroups->columnWidth(0));
    setup.WriteInteger("SetupActivePage", PageControl->currentIndex());
    // -1 stands for no device, either because the list is empty or because nothing is selected.
    setup.WriteInteger(Z8res::_KeyCardiographNumb, ComboBox1->count() > 0 ? ComboBox1->currentIndex() : -1);
  }
  // The name is checked only if the user typed in it, so an archive that came with an empty name
  // does not block OK. "  Clinic " is saved as "Clinic", while blanks alone become empty and are
  // refused, leaving the dialog open on the field.
  if (centerNameEdited_) {
    EditMedCenterName->setText(EditMedCenterName->text().trimmed());
    if (EditMedCenterName->text().isEmpty()) {
      ShowDlg(ResStr(Z8res::_NoMedCenter), mtError, kSetupDlgHelpContext, mbOK);
      PageControl->setCurrentIndex(PageCommon);
      EditMedCenterName->setFocus();
      return;
    }
  }
  // Both texts go out together even if only one was edited; the other still holds what
  // FillMedicalCenter loaded. Clearing the flags keeps a second OK from saving them again.
  if ((centerNameEdited_ || centerDescriptionEdited_) && ArchiveConnected()) {
    Module()->ModifyMedicalCenter(MedicalCenter(EditMedCenterName->text().toStdString(),
                                                EditMedCenterDescription->text().trimmed().toStdString()));
    centerNameEdited_ = centerDescriptionEdited_ = false;
  }
  // The index is checked against allDevices itself, because that list belongs to the main window
  // and may have changed since the combo box was filled.
  if (MainECGForm8 && ComboBox1->count() > 0 && ComboBox1->currentIndex() >= 0 &&
      ComboBox1->currentIndex() < static_cast<int>(MainECGForm8->allDevices.size()))
    MainECGForm8->currentDevice = MainECGForm8->allDevices[static_cast<std::size_t>(ComboBox1->currentIndex())];
  {
    TRegWriter screen(Key(Z8res::_KeySigScreen));
    screen.WriteFloat(Z8res::_KeyPixPerCM_X, pixPerCmX);
    screen.WriteFloat(Z8res::_KeyPixPerCM_Y, pixPerCmY);
    // Each tag picks its entry at tag - 1, so the sequence affects only the order of writing, and
    // all ten must appear in it.
    for (int tag : {1, 2, 5, 3, 4, 6, 7, 8, 9, 10})
      screen.WriteColor(kScreenColors[static_cast<std::size_t>(tag - 1)].valueName, PanelColor(tag));
  }
  done(mrOk);
  // done() hides the dialog and ends exec() without destroying the controls, so the combo box can
  // still be read and the notice appears after the dialog is gone.
  const int language = ComboBoxLang->currentIndex() == 1 ? kLanguageEnglish : kLanguageRussian;
  // The main window takes the new language id only after the notice, and an unchanged choice shows
  // none.
  if (MainECGForm8 && language != MainECGForm8->languageId) {
    ShowDlg(FormStr(R::LanguageChanged), mtWarning, kPageHelp[PageCommon], mbOK);
    MainECGForm8->languageId = language;
  }
}

// Returns true when the key is used up. On the doctor and group pages Return edits, Delete deletes
// and Plus adds; on the other pages Return means OK, and other keys go on to the control.
bool TSetupDlg::PageKey(int key) {
  const int page = PageControl->currentIndex();
  if (page != PageDoctors && page != PageGroups) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      SBOKClick();
      return true;
    }
    return false;
  }
  const bool doctors = page == PageDoctors;
  QPushButton* button = nullptr;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) button = doctors ? SBEditDoctor : SBEditGroup;
  if (key == Qt::Key_Delete) button = doctors ? SBDeleteDoctor : SBDeleteGroup;
  if (key == Qt::Key_Plus) button = doctors ? SBAddDoctor : SBAddGroup;
  if (!button) return false;
  // A disabled button still uses up the key: with no doctors, Return does nothing instead of
  // passing to another control.
  if (button->isEnabled()) button->click();
  return true;
}

bool TSetupDlg::eventFilter(QObject* watched, QEvent* event) {
  // Key presses count only while the dialog is visible.
  if (event->type() == QEvent::KeyPress && isVisible()) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tested before the page keys, so Escape cancels from whichever filtered control has the
    // focus.
    if (key->key() == Qt::Key_Escape) {
      done(mrCancel);
      return true;
    }
    // An open drop-down list takes its own keys.
    auto* combo = qobject_cast<QComboBox*>(watched);
    // When PageKey declines, the event goes on to the control, so typing in the text fields works
    // as usual.
    if (!(combo && combo->view()->isVisible()) && PageKey(key->key())) return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Gives QDialog's own way of rejecting the same result as Escape in the filter.
void TSetupDlg::reject() { done(mrCancel); }
