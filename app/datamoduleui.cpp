#include "app/datamoduleui.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "app/application.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/neighbours.h"

AppDataModuleUi::AppDataModuleUi(SetupDialogService* setup, std::function<void()> beforeModal)
    : setup_(setup), beforeModal_(std::move(beforeModal)) {}

void AppDataModuleUi::ShowMessage(const std::string& text) {
  if (beforeModal_) beforeModal_();
  TMainECGForm8::ShowMessage(QString::fromStdString(text).replace("\n\r", "\n"));
}

bool AppDataModuleUi::WarnOkAbort(const std::string& text, int helpContext) {
  if (beforeModal_) beforeModal_();
  const QString message = QString::fromStdString(text).replace("\n\r", "\n");
  if (MainECGForm8) return MainECGForm8->ShowMessageDlg(message, mtWarning, helpContext, mbOK | mbAbort) == mrAbort;
  return QMessageBox::warning(nullptr, ApplicationTitle(), message, QMessageBox::Ok | QMessageBox::Abort) ==
         QMessageBox::Abort;
}

void AppDataModuleUi::ShowError(const std::string& text, int helpContext) {
  if (beforeModal_) beforeModal_();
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
  if (beforeModal_) beforeModal_();
  if (setup_) setup_->ShowArchivePage(MainECGForm8);
}
