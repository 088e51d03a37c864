#pragma once
// The words of an error that reaches the user. A fault of the archive that has
// a sentence of its own (a change made at another workstation at the same
// moment, a file that cannot be written, a change or a read the user has no
// right to make, a server that does not answer) is said in that sentence, in the interface language, and the engine's
// and the statement's words become the detail a person can unfold; any other
// error is shown as it stands.

#include <QString>
#include <exception>
#include <functional>
#include <string>

#include "archive/archivefault.h"

class QWidget;
class TZ8DataModule;

struct ErrorTexts {
  QString text;
  QString detail;  // empty when the text says it all
};

ErrorTexts ErrorTextsOf(const std::exception& e);

// Asks `sentence` (made again at each question) with "Повтор" and "Отмена",
// `detail` under "Показать подробности": "Повтор" connects `module` again,
// asked again while the server still does not answer; a server that answers
// and refuses is told as such. Counts as TellServerLost's question.
void AskUntilConnectedAgain(TZ8DataModule& module, const std::function<QString()>& sentence, QString detail);

// An error out of an archive command whose server stopped answering: the data
// module lets the dead connection go, and the user is told in one sentence that
// names the server, the engine's words as the detail, with "Повтор" to connect
// again (the lists are then read afresh around the current patient). A commit
// the connection broke under is told as not known yet to be stored, never as
// not carried out. True when `e` was such an error and was told; false for any
// other error, not shown.
bool TellServerLost(const std::exception& e);
// The same for a command that did its part before the server was lost (its
// window opens all the same, its save is stored): told in `sentence`, %1 the
// server, so that the user does not read "not carried out" of it. A commit
// the connection broke under is told as TellServerLost tells it.
bool TellServerLost(const std::exception& e, const QString& sentence);

// Whether TellServerLost's question ("Повтор" or "Отмена") is open now. A window
// that connects again by itself while it is open may close it (as "Отмена"):
// the question is then answered.
bool ServerLostQuestionOpen();

// The window that closes TellServerLost's question open over it by itself
// once it has connected again (see ServerLostQuestionOpen); `closesNow` says
// whether it would do so now. A question asked over it while it would says
// so in its words, not "press Повтор". An empty `closesNow` takes `window`
// off again (only that window: another one set since stays).
void SetLostQuestionCloser(QWidget* window, std::function<bool()> closesNow);
// Whether a question asked now, over the active modal window, is one that
// window closes by itself.
bool LostQuestionClosesByItself();

// A box with "Повтор" and "Отмена" over the active window: mrRetry or mrCancel.
int AskRetryOrCancel(const QString& text, const QString& detail = QString());

// An error out of a write that waited its lock time-out on the patient's rows
// (z8::archive::ArchiveFault::PatientHeld): told in its sentence with
// "Повтор", the engine's words as the detail. mrRetry or mrCancel as the user
// chose; -1 for any other error, not shown.
int TellPatientHeld(const std::exception& e);

// z8::archive::NoConnectionText as window text: the start-up's words for a
// failed connection (`unfinished`: the data module's LastConnectFoundUnfinished).
QString NoArchiveConnectionText(const std::string& connectError, bool unfinished = false,
                                z8::archive::ArchiveFault fault = z8::archive::ArchiveFault::Other);
