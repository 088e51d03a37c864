#include "app/dbsettingsform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <optional>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/longtaskform.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/serverwaitingline.h"
#include "app/restext.h"
#include "app/windowplacement.h"
#include "archive/archivefault.h"
#include "archive/dbcreationhelper.h"
#include "archive/z8datamodule.h"
#include "platform/regreader.h"
#include "resources/z8res.h"

namespace {

constexpr int kSettingsHelpContext = 106600;
constexpr int kCancelHelpContext = 102200;
constexpr int kDefaultPort = 3050;

QString MainKey() { return QString::fromUtf8(Z8res::_MainKey); }

// The port of the last archive this run made on a server: a local archive
// uses no port, so choosing an archive after that offers this one, where the
// new archive is, rather than the port left in its settings.
std::optional<int>& PortOfLastCreation() {
  static std::optional<int> port;
  return port;
}

// An archive as the user names it: the file, on a server "server:file".
QString ArchivePlace(const FBSettings& settings) {
  const std::string file = FBSettings("", settings.Port, settings.Alias, "", "").GetDatabaseName();
  if (settings.Server.empty()) return QString::fromStdString(file);
  return QString::fromStdString(z8::archive::ServerText(settings.Server, settings.Port) + ":" + file);
}

// A filter written "name|pattern|name|pattern" as Qt wants it: "name;;name".
QString QtFilter(const QString& filter) {
  QStringList parts = filter.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i];
  return out.join(";;");
}

int MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons, const QString& detail = QString()) {
  EndServerWaiting();
  if (MainECGForm8) return MainECGForm8->ShowMessageDlg(text, type, kSettingsHelpContext, buttons, detail);
  QMessageBox box;
  box.setText(text);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  box.exec();
  return mrOk;
}

// The box of a creation that failed: what the failure means in the
// interface language, the server named when it does not answer; the engine's
// words only in the detail.
QString CreationFailedText(const DbCreationHelper& helper) {
  QString text = FormStr(FormText::DbCreateFailed);
  std::string cause;
  const QString server =
      QString::fromStdString(z8::archive::ServerText(helper.settings.Server, helper.settings.Port));
  // A server that still answered while it made nothing is stuck, not silent.
  if (helper.cut == DbCreationHelper::Cut::TooLong)
    cause = FormStr(FormText::DbCreateServerStuck)
                .arg(server, QString::number((helper.timingUsed().creationSeconds + 59) / 60))
                .toStdString();
  else if (helper.fault == z8::archive::ArchiveFault::ServerLost && !helper.settings.Server.empty())
    cause = FormStr(FormText::DbCreateServerSilent).arg(server).toStdString();
  else
    cause = z8::archive::CreationFaultSentence(helper.fault);
  if (!cause.empty()) text += QStringLiteral("\n") + QString::fromStdString(cause);
  return text;
}

}  // namespace

TDbSettingsForm::TDbSettingsForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName("DbSettingsForm");
  setWindowTitle(FormStr(FormText::DbCaption));
  setProperty("helpContext", kSettingsHelpContext);

  EditServerName = new QLineEdit(this);
  EditServerName->setObjectName("EditServerName");
  CheckBoxLocal = new QCheckBox(FormStr(FormText::DbLocal), this);
  CheckBoxLocal->setObjectName("CheckBoxLocal");
  EditPort = new QSpinBox(this);
  EditPort->setObjectName("EditPort");
  EditPort->setRange(0, 65535);
  EditPort->setValue(kDefaultPort);
  FilenameDatabase = new QLineEdit(this);
  FilenameDatabase->setObjectName("FilenameDatabase");
  FilenameDatabase->setMinimumWidth(320);
  FilenameButton = new QToolButton(this);
  FilenameButton->setObjectName("FilenameButton");
  FilenameButton->setText("...");
  FilenameButton->setFocusPolicy(Qt::NoFocus);
  EditUserName = new QLineEdit(this);
  EditUserName->setObjectName("EditUserName");
  EditPassword = new QLineEdit(this);
  EditPassword->setObjectName("EditPassword");
  EditPassword->setEchoMode(QLineEdit::Password);
  BitBtnOK = new QPushButton(FormStr(FormText::Ok), this);
  BitBtnOK->setObjectName("BitBtnOK");
  BitBtnOK->setAutoDefault(false);
  SBCancel = new QPushButton(FormStr(FormText::Cancel), this);
  SBCancel->setObjectName("SBCancel");
  SBCancel->setAutoDefault(false);
  SBCancel->setFocusPolicy(Qt::NoFocus);  // a speed button takes no focus
  SBCancel->setProperty("helpContext", kCancelHelpContext);

  auto* grid = new QGridLayout;
  auto label = [this](int text) { return new QLabel(FormStr(text), this); };
  grid->addWidget(label(FormText::DbServer), 0, 0);
  grid->addWidget(EditServerName, 0, 1);
  grid->addWidget(CheckBoxLocal, 0, 2, 1, 2);
  grid->addWidget(label(FormText::DbPort), 1, 0);
  grid->addWidget(EditPort, 1, 1, Qt::AlignLeft);
  grid->addWidget(label(FormText::DbFile), 2, 0);
  grid->addWidget(FilenameDatabase, 2, 1, 1, 2);
  grid->addWidget(FilenameButton, 2, 3);
  grid->addWidget(label(FormText::DbUserName), 3, 0);
  grid->addWidget(EditUserName, 3, 1);
  grid->addWidget(label(FormText::DbPassword), 4, 0);
  grid->addWidget(EditPassword, 4, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtnOK);
  buttons->addWidget(SBCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The first control is the server's address, or the check box when the
  // address is disabled.
  setTabOrder(EditServerName, CheckBoxLocal);
  setTabOrder(CheckBoxLocal, EditPort);
  setTabOrder(EditPort, FilenameDatabase);
  setTabOrder(FilenameDatabase, EditUserName);
  setTabOrder(EditUserName, EditPassword);
  setTabOrder(EditPassword, BitBtnOK);

  for (QWidget* control : std::initializer_list<QWidget*>{CheckBoxLocal, EditServerName, EditPort, FilenameDatabase,
                                                          EditUserName, EditPassword, BitBtnOK})
    control->installEventFilter(this);
  // The number edit passes its keys to its inner line edit.
  for (QObject* child : EditPort->children())
    if (child->isWidgetType()) child->installEventFilter(this);

  connect(CheckBoxLocal, &QCheckBox::clicked, this, &TDbSettingsForm::CheckBoxLocalClick);
  connect(BitBtnOK, &QPushButton::clicked, this, &TDbSettingsForm::SBOKClick);
  connect(SBCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(FilenameButton, &QToolButton::clicked, this, &TDbSettingsForm::ChooseFile);
}

void TDbSettingsForm::Initialize() {
  if (mode == dsmSelect) {
    setWindowTitle(ResStr(Z8res::_ArcSelection));
    TRegIniView ini(MainKey());
    FBSettings settings(ini, CurrentDbSection());
    EditServerName->setText(QString::fromStdString(settings.Server));
    EditPort->setValue(settings.Server.empty() ? PortOfLastCreation().value_or(settings.Port) : settings.Port);
    FilenameDatabase->setText(QString::fromStdString(settings.Alias));
    CheckBoxLocal->setChecked(settings.Server.empty());
    if (settings.Server.empty()) EditServerName->setText(ResStr(Z8res::_LocalPort));
    EditUserName->setText(QString::fromStdString(settings.UserName));
    EditPassword->setText(QString::fromStdString(settings.Password));
  } else {
    setWindowTitle(ResStr(Z8res::_ArcCreation));
    EditServerName->setText(ResStr(Z8res::_LocalPort));
    EditPort->setValue(kDefaultPort);
    FilenameDatabase->clear();
    EditUserName->clear();
    EditPassword->clear();
    CheckBoxLocal->setChecked(false);
  }
  EditPort->setEnabled(!CheckBoxLocal->isChecked());
  EditServerName->setEnabled(!CheckBoxLocal->isChecked());
}

void TDbSettingsForm::CheckBoxLocalClick() {
  const bool local = CheckBoxLocal->isChecked();
  EditPort->setEnabled(!local);
  EditServerName->setEnabled(!local);
  if (local || EditServerName->text().isEmpty() || EditServerName->text() == "0")
    EditServerName->setText(ResStr(Z8res::_LocalPort));
}

bool TDbSettingsForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // Keys of the number edit's inner line edit count as the number edit's.
    if (widget->parentWidget() == EditPort) widget = EditPort;
    if (ControlKeyDown(widget, static_cast<QKeyEvent*>(event)->key())) return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool TDbSettingsForm::ControlKeyDown(QWidget* control, int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
      if (control == EditServerName || control == EditUserName || control == EditPassword) {
        auto* edit = static_cast<QLineEdit*>(control);
        edit->setText(edit->text().trimmed());
      }
      focusNextChild();
      return true;
    case Qt::Key_Escape:
    case Qt::Key_Up:
      if ((CheckBoxLocal->isChecked() && control == CheckBoxLocal) ||
          (!CheckBoxLocal->isChecked() && control == EditServerName))
        done(mrCancel);
      else
        focusPreviousChild();
      return true;
    default: return false;
  }
}

FBSettings TDbSettingsForm::SettingsFromControls() const {
  return FBSettings(CheckBoxLocal->isChecked() ? std::string() : EditServerName->text().toStdString(),
                    EditPort->value(), FilenameDatabase->text().toStdString(), EditUserName->text().toStdString(),
                    EditPassword->text().toStdString());
}

void TDbSettingsForm::ChooseFile() {
  QString folder = FilenameDatabase->text().isEmpty() ? QDir(UserDataFolder()).filePath("DB")
                                                      : QFileInfo(FilenameDatabase->text()).path();
  QString file = QFileDialog::getOpenFileName(this, FormStr(FormText::DbFileDialogTitle), folder,
                                              QtFilter(FormStr(FormText::DbFileFilter)));
  if (!file.isEmpty()) FilenameDatabase->setText(QDir::toNativeSeparators(file));
}

void TDbSettingsForm::SBOKClick() {
  if (mode == dsmCreate)
    CreateArchive();
  else if (mode == dsmSelect)
    SelectArchive();
  else
    QCoreApplication::processEvents();
}

void TDbSettingsForm::CreateArchive() {
  const QString name = FilenameDatabase->text();
  QFileInfo entered(name);
  const QString fdbName = QDir(entered.path()).filePath(entered.completeBaseName() + ".fdb");
  if (!name.isEmpty() && QFileInfo::exists(fdbName)) {
    MessageDlg(FormatRes(ResStr(Z8res::_ArcExists), {fdbName}), mtError, mbOK);
    return;
  }
  QCoreApplication::processEvents();

  DbCreationHelper helper(SettingsFromControls());
  // Whole at the program's version, from the upgrade files the connections use.
  helper.UpgradeFrom(Z8DataModule ? Z8DataModule->ProgramDir() : std::filesystem::path(ProgramFolder().toStdString()));
  ShowLongTask(this, &helper, ResStr(Z8res::_NewArcCreation));
  // Ended meanwhile: the creation is cut, and a step the engine cannot cut
  // is not waited out (as at the first start); nothing more is said.
  if (TerminateRequested()) {
    helper.LetGoIfCutTakesLonger();
    return;
  }
  helper.Wait();
  if (helper.nameTaken) {
    // A file took the name while the archive was made: it is kept as it is.
    MessageDlg(FormatRes(ResStr(Z8res::_ArcExists), {QString::fromStdString(helper.settings.GetDatabaseName())}),
               mtError, mbOK);
    return;
  }
  if (!helper.errorText.empty()) {
    // A creation that failed is no new archive: the window stays for another try.
    MessageDlg(CreationFailedText(helper), mtError, mbOK, QString::fromStdString(helper.engineText));
    return;
  }
  if (Z8DataModule) Z8DataModule->NoteArchiveCreated(helper.settings.GetDatabaseName());
  if (!helper.settings.Server.empty()) PortOfLastCreation() = helper.settings.Port;
  // Creating switches to nothing: the user is told where the new archive is
  // and which one the program goes on with.
  const QString current = Z8DataModule && Z8DataModule->Connected() ? ArchivePlace(Z8DataModule->CurrentSettings())
                                                                      : QStringLiteral("—");
  MessageDlg(FormStr(FormText::DbArchiveCreated).arg(ArchivePlace(helper.settings), current), mtInformation, mbOK);
  done(mrOk);
}

void TDbSettingsForm::SelectArchive() {
  TZ8DataModule* module = Z8DataModule;
  if (!module) return;
  FBSettings settings = SettingsFromControls();
  // A busy server is waited for through its login, seconds rather than a moment.
  ServerWaitingLine line(settings.Server.empty() ? std::string()
                                                 : z8::archive::ServerText(settings.Server, settings.Port));
  // Without a keyring the field comes empty for the archive in use: its
  // connection's password stands, not the default.
  module->FillKeptPassword(settings);
  if (!module->TestConnection(settings)) {
    line.Hide();
    // The running connection stays as it was. The cause is said as the
    // start-up says it, the engine's words in the details: an archive that
    // another process has open is named so, not taken for wrong settings.
    if (MessageDlg(NoArchiveConnectionText(module->lastTestError, false, module->lastTestFault), mtWarning,
                   mbOK | mbAbort, QString::fromStdString(module->lastTestDetail)) == mrAbort)
      RequestTerminate(1);
    return;
  }
  const bool wasConnected = module->Connected();
  // The archive in use again as it was given: its password the one it was
  // given (the default stays the default, not a password of the user's).
  FBSettings previous = module->CurrentSettings();
  previous.Password.clear();
  module->FillKeptPassword(previous);
  TRegIniView ini(MainKey());
  FBSettings stored(ini, CurrentDbSection());
  module->FillKeptPassword(stored);
  module->Disconnect();
  std::string error = module->Connect(settings);
  line.Hide();
  if (error.empty()) {
    // The settings as entered, so that empty values take the defaults again at
    // the next connection.
    settings.Write(ini, CurrentDbSection());
    QCoreApplication::processEvents();
    done(mrOk);
    return;
  }
  // An archive that cannot be opened must not leave the program without the
  // one it had.
  const z8::archive::ArchiveFault fault = module->LastConnectFault();
  const QString detail = QString::fromStdString(module->LastConnectDetail());
  const bool unfinished = module->LastConnectFoundUnfinished();
  if (wasConnected && module->Connect(previous).empty()) stored.Write(ini, CurrentDbSection());
  // A refusal with a cause of its own (a user without rights, say) is said as
  // such, as is a file whose creation was never finished; only an archive
  // the program cannot read or upgrade is of another format.
  QString text = ResStr(Z8res::_IncompatArcFormat);
  if (fault != z8::archive::ArchiveFault::Other || unfinished)
    text = NoArchiveConnectionText(error, unfinished, fault);
  if (MessageDlg(text, mtWarning, mbOK | mbAbort, detail) == mrAbort) RequestTerminate(1);
}

int ShowDbSettings(QWidget* owner, DbSettingsMode mode) {
  if (MainECGForm8) MainECGForm8->SetActionsSuspended(true);
  int result;
  {
    TDbSettingsForm form(owner);
    form.mode = mode;
    form.Initialize();
    if (QWidget* main = MainECGForm8) {
      form.adjustSize();
      PlaceWithinScreen(&form, CentredOver(main->frameGeometry(), form.size()), form.size());
    }
    result = form.exec();
  }
  if (MainECGForm8) MainECGForm8->SetActionsSuspended(false);
  return result;
}
