/*
 * Shows the windows the archive data module asks for, through the main window's message box when
 * that window exists and through plain Qt boxes before then. Each method that puts up a window
 * calls BeforeWindow first, so that no waiting line stays beside it. The waiting line in waiting_
 * is started by an answered AskPassword and lasts until EndWaiting or the next window.
 */
#include "app/datamoduleui.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/neighbours.h"
#include "app/serverwaitingline.h"
#include "archive/archivefault.h"

AppDataModuleUi::AppDataModuleUi(SetupDialogService* setup, std::function<void()> beforeModal)
    : setup_(setup), beforeModal_(std::move(beforeModal)) {}

// Defined here because the header only forward declares ServerWaitingLine, and destroying the
// unique_ptr needs the whole type.
AppDataModuleUi::~AppDataModuleUi() = default;

// Drops the line held here, then calls EndServerWaiting, then runs the owner's hook, which may be
// empty. It runs for every window, so the hook must bear being called repeatedly.
void AppDataModuleUi::BeforeWindow() {
  waiting_.reset();
  EndServerWaiting();
  if (beforeModal_) beforeModal_();
}

void AppDataModuleUi::EndWaiting() { waiting_.reset(); }

void AppDataModuleUi::ShowMessage(const std::string& text) {
  BeforeWindow();
  // The module's texts may break lines with "\n\r"; "a\n\rb" is shown as "a\nb".
  TMainECGForm8::ShowMessage(QString::fromStdString(text).replace("\n\r", "\n"));
}

// Returns true only when the user chose Abort. The detail is kept apart from the message in both
// kinds of box.
bool AppDataModuleUi::WarnOkAbort(const std::string& text, int helpContext, const std::string& detail) {
  BeforeWindow();
  const QString message = QString::fromStdString(text).replace("\n\r", "\n");
  const QString details = QString::fromStdString(detail);
  if (MainECGForm8)
    return MainECGForm8->ShowMessageDlg(message, mtWarning, helpContext, mbOK | mbAbort, details) == mrAbort;
  QMessageBox box(QMessageBox::Warning, ApplicationTitle(), message, QMessageBox::Ok | QMessageBox::Abort);
  if (!details.isEmpty()) box.setDetailedText(details);
  return box.exec() == QMessageBox::Abort;
}

void AppDataModuleUi::ShowError(const std::string& text, int helpContext) {
  BeforeWindow();
  const QString message = QString::fromStdString(text).replace("\n\r", "\n");
  if (MainECGForm8) {
    MainECGForm8->ShowMessageDlg(message, mtError, helpContext, mbOK);
    return;
  }
  QMessageBox::critical(nullptr, ApplicationTitle(), message, QMessageBox::Ok);
}

void AppDataModuleUi::Terminate() {
  // The user ended the program because it has no archive: not a normal end.
  RequestTerminate(1);
  QCoreApplication::processEvents();
}

void AppDataModuleUi::ShowArchiveSettings() {
  BeforeWindow();
  // Without a setup service no page opens, though BeforeWindow has already run.
  if (setup_) setup_->ShowArchivePage(MainECGForm8);
}

std::optional<std::string> AppDataModuleUi::AskPassword(const FBSettings& settings) {
  BeforeWindow();
  QInputDialog dialog;
  dialog.setObjectName("PasswordPrompt");
  dialog.setWindowTitle(FormStr(FormText::DbPasswordPromptCaption));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Password);
  // An empty user name is shown as SYSDBA in the prompt only; the settings stay as they are.
  const QString user = settings.UserName.empty() ? QStringLiteral("SYSDBA") : QString::fromStdString(settings.UserName);
  dialog.setLabelText(FormStr(FormText::DbPasswordPrompt)
                          .arg(QString::fromStdString(settings.Server))
                          .arg(settings.Port)
                          .arg(QString::fromStdString(settings.Alias), user));
  dialog.setOkButtonText(FormStr(FormText::Ok));
  dialog.setCancelButtonText(FormStr(FormText::Cancel));
  // Cancelling gives nullopt, while OK on an empty field gives an empty string, so the caller can
  // tell the two apart.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The connection with it follows, and on a silent host takes the greeting's
  // timeout: the user sees what the program waits for.
  if (!settings.Server.empty())
    waiting_ = std::make_unique<ServerWaitingLine>(z8::archive::ServerText(settings.Server, settings.Port));
  return dialog.textValue().toStdString();
}

void AppDataModuleUi::TellServerLost(const std::exception& e) {
  BeforeWindow();
  TZ8DataModule* module = Z8DataModule;
  if (!module) return;
  // Said as what comes next: no command of the user's failed, the program
  // starts, and the archive opens once the server answers.
  AskUntilConnectedAgain(
      *module, [module] { return FormStr(FormText::StartServerLost).arg(QString::fromStdString(module->ServerText())); },
      QString::fromUtf8(e.what()));
}
