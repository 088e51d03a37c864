#pragma once
// The line that says what the user-interface thread waits for on the archive
// server, shown in the progress window (app/progressform.h) for as long as
// the wait (app/serverwait.h) lasts.

#include <QString>
#include <Qt>
#include <memory>
#include <string>

#include "app/serverwait.h"

class QWidget;
class TProgressForm;

// The progress window's line while the user-interface thread waits on the
// archive server `server`: "Соединение с сервером архива %1..." for a
// connection (which takes a greeting's timeout on a silent host), "Ожидание
// ответа сервера архива %1..." for any other call, over a busy gauge that
// moves at each turn of the wait (a wait has no measure). Shown at once and painted
// before the wait begins; nothing is shown for an empty `server` (a local
// archive). The run's progress window is used, or a window of its own before
// it exists (start-up); a progress window that shows a long command's
// progress says what it waits for meanwhile and is given back its own line
// afterwards. It goes with the object, at Hide, or before the next box:
// whatever shows a box first calls EndServerWaiting. A wait on the server is
// under way (ServerWait) from the object's making until it goes or Hide.
class ServerWaitingLine {
 public:
  enum class For { Connection, Answer };
  explicit ServerWaitingLine(const std::string& server, For what = For::Connection);
  ~ServerWaitingLine();
  ServerWaitingLine(const ServerWaitingLine&) = delete;
  ServerWaitingLine& operator=(const ServerWaitingLine&) = delete;
  void Hide();

  // The window that shows the line; null when none.
  QWidget* Window() const;
  // A turn of the wait has come: the line's busy gauge moves on.
  void Turned();

 private:
  friend void EndServerWaiting();
  void Close();
  std::unique_ptr<ServerWait> wait_;
  std::unique_ptr<TProgressForm> own_;
  TProgressForm* form_ = nullptr;
  // The progress window's own line, given back at Close.
  bool restore_ = false;
  QString restoreTitle_;
  bool restoreCancel_ = false;
  int restoreGauge_ = 0;
  bool restoreNoActivation_ = false;
  // The window's own frame, given back once the line alone has gone.
  Qt::WindowFlags restoreFlags_;
};

// Whether a waiting line shows now.
bool WaitingLineShows();

// Hides the waiting line that shows now, if any: the program has stopped
// waiting and says what came of it.
void EndServerWaiting();
