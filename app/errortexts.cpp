#include "app/errortexts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/serverwaitingline.h"
#include "app/restext.h"
#include "archive/archivefault.h"
#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"
#include "resources/z8res.h"

namespace {

constexpr int kArchiveHelpContext = 106600;

// How many of TellServerLost's questions are open (one in the other when a
// window's event loop met the server lost again under the first).
int openLostQuestions = 0;

QPointer<QWidget> lostQuestionCloser;
std::function<bool()> closerClosesNow;

}  // namespace

int AskRetryOrCancel(const QString& text, const QString& detail) {
  if (MainECGForm8) return MainECGForm8->ShowMessageDlg(text, mtError, kArchiveHelpContext, mbRetry | mbCancel, detail);
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::NoButton,
                  QApplication::activeWindow());
  if (!detail.isEmpty()) box.setDetailedText(detail);
  QPushButton* retry = box.addButton(FormStr(FormText::BtnRetry), QMessageBox::AcceptRole);
  retry->setObjectName(QStringLiteral("Button%1").arg(mrRetry));
  box.addButton(FormStr(FormText::Cancel), QMessageBox::RejectRole)->setObjectName(QStringLiteral("Button%1").arg(mrCancel));
  box.exec();
  return box.clickedButton() == retry ? mrRetry : mrCancel;
}

namespace {

void ShowError(const ErrorTexts& texts) {
  if (MainECGForm8) {
    MainECGForm8->ShowMessageDlg(texts.text, mtError, 0, mbOK, texts.detail);
    return;
  }
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), texts.text, QMessageBox::Ok,
                  QApplication::activeWindow());
  if (!texts.detail.isEmpty()) box.setDetailedText(texts.detail);
  box.exec();
}

}  // namespace

ErrorTexts ErrorTextsOf(const std::exception& e) {
  const QString what = QString::fromUtf8(e.what());
  if (const auto* engine = dynamic_cast<const FbError*>(&e)) {
    // A save the archive refuses because it waits for its owner's upgrade:
    // the user's grants are complete, the sentence names whom it waits for.
    if (Z8DataModule && Z8DataModule->RefusedForOwnersUpgrade(*engine))
      return {QString::fromStdString(Z8DataModule->OwnersUpgradeText()), what};
    const std::string server = Z8DataModule ? Z8DataModule->ServerText() : std::string();
    const z8::archive::ArchiveFault fault = z8::archive::FaultOf(*engine);
    const std::string sentence = fault == z8::archive::ArchiveFault::PatientHeld && Z8DataModule
                                     ? Z8DataModule->PatientHeldSentence()
                                     : z8::archive::FaultSentence(fault, server);
    if (!sentence.empty()) return {QString::fromStdString(sentence), what};
    // A call of the archive layer's own that found no connection (the engine
    // gave no code): a lost server not yet answering again, or no archive
    // connected at all, said as such rather than in the layer's words.
    if (Z8DataModule && !Z8DataModule->Connected() && engine->codes().empty() && engine->code() == 0) {
      if (Z8DataModule->ServerLost())
        return {QString::fromStdString(z8::archive::FaultSentence(z8::archive::ArchiveFault::ServerLost, server)),
                what};
      return {QString::fromStdString(Z8res::_NoArcConnect.Text()), what};
    }
  }
  return {what, QString()};
}

bool ServerLostQuestionOpen() { return openLostQuestions > 0; }

void SetLostQuestionCloser(QWidget* window, std::function<bool()> closesNow) {
  if (!closesNow) {
    if (lostQuestionCloser == window) {
      lostQuestionCloser = nullptr;
      closerClosesNow = nullptr;
    }
    return;
  }
  lostQuestionCloser = window;
  closerClosesNow = std::move(closesNow);
}

bool LostQuestionClosesByItself() {
  // The box goes over the active modal window (ShowMessageDlg's owner).
  return lostQuestionCloser && QApplication::activeModalWidget() == lostQuestionCloser && closerClosesNow &&
         closerClosesNow();
}

void AskUntilConnectedAgain(TZ8DataModule& module, const std::function<QString()>& sentence, QString detail) {
  for (;;) {
    int answer = mrCancel;
    {
      ++openLostQuestions;
      struct Closed {
        ~Closed() { --openLostQuestions; }
      } closed;
      answer = AskRetryOrCancel(sentence(), detail);
    }
    if (answer != mrRetry) return;
    try {
      ServerWaitingLine waiting(module.ServerText());
      module.Reconnect();
      return;
    } catch (const std::exception& again) {
      // The server answers again but refuses now (the user's password was
      // changed, the archive moved): that is said as it is.
      if (!module.NoteServerLost(again)) {
        ShowError(ErrorTextsOf(again));
        return;
      }
      detail = QString::fromUtf8(again.what());
    }
  }
}

namespace {

// `sentence` of the current server; empty: that of a command not carried out.
bool TellLostServer(const std::exception& e, const QString& sentence) {
  TZ8DataModule* module = Z8DataModule;
  if (!module || !module->NoteServerLost(e)) return false;
  // The server may have committed a change whose commit it did not answer.
  const bool committing = z8::archive::CommitOutcomeUnknown(e);
  AskUntilConnectedAgain(
      *module,
      [&] {
        const std::string server = module->ServerText();
        // Over a window that connects again by itself and closes the question
        // then: said so, with what the user finds once it has (the lists tell
        // what a command that was cut did, a commit cut under it included;
        // a sentence of the window's own says what its command then shows).
        if (LostQuestionClosesByItself()) {
          if (!sentence.isEmpty()) return QString(sentence).arg(QString::fromStdString(server));
          return FormStr(FormText::ServerLostWindowReconnects).arg(QString::fromStdString(server));
        }
        if (committing) return QString::fromStdString(z8::archive::CommitUnknownSentence(false, server));
        if (!sentence.isEmpty()) return QString(sentence).arg(QString::fromStdString(server));
        return QString::fromStdString(z8::archive::FaultSentence(z8::archive::ArchiveFault::ServerLost, server));
      },
      QString::fromUtf8(e.what()));
  return true;
}

}  // namespace

bool TellServerLost(const std::exception& e) { return TellLostServer(e, QString()); }

bool TellServerLost(const std::exception& e, const QString& sentence) { return TellLostServer(e, sentence); }

int TellPatientHeld(const std::exception& e) {
  const auto* engine = dynamic_cast<const FbError*>(&e);
  if (!engine || z8::archive::FaultOf(*engine) != z8::archive::ArchiveFault::PatientHeld) return -1;
  const std::string sentence = Z8DataModule ? Z8DataModule->PatientHeldSentence()
                                             : z8::archive::FaultSentence(z8::archive::ArchiveFault::PatientHeld);
  return AskRetryOrCancel(QString::fromStdString(sentence), QString::fromUtf8(e.what()));
}

QString NoArchiveConnectionText(const std::string& connectError, bool unfinished, z8::archive::ArchiveFault fault) {
  return QString::fromStdString(z8::archive::NoConnectionText(connectError, unfinished, fault))
      .replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
}
