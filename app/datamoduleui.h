#pragma once
// The windows that the archive data module calls on: message boxes, the end of
// the program and the settings dialog's archive page.

#include <functional>
#include <memory>

#include "archive/z8datamodule.h"

class SetupDialogService;
class ServerWaitingLine;

class AppDataModuleUi : public DataModuleUi {
 public:
  // `beforeModal` runs before any window of the module's comes up (start-up
  // takes its splash away there).
  AppDataModuleUi(SetupDialogService* setup, std::function<void()> beforeModal = {});
  ~AppDataModuleUi() override;

  void ShowMessage(const std::string& text) override;
  bool WarnOkAbort(const std::string& text, int helpContext, const std::string& detail) override;
  void Terminate() override;
  void ShowArchiveSettings() override;
  // Through the main window's message box: error type, the help context, OK.
  void ShowError(const std::string& text, int helpContext) override;
  // A password box naming the server, its port, the archive and the user;
  // once answered, the waiting line for that server shows until EndWaiting or
  // the next window of the module's.
  std::optional<std::string> AskPassword(const FBSettings& settings) override;
  // The start-up's box of a server that does not answer: the program starts
  // without the archive, which opens once the server answers; "Повтор"
  // connects again under the waiting line.
  void TellServerLost(const std::exception& e) override;
  // The module has done what it was waiting on the server for.
  void EndWaiting();
  ArchiveWindowLink* ArchiveWindow() override { return archiveWindow_; }
  void SetArchiveWindow(ArchiveWindowLink* window) { archiveWindow_ = window; }

 private:
  SetupDialogService* setup_;
  std::function<void()> beforeModal_;
  std::unique_ptr<ServerWaitingLine> waiting_;
  // Before any window of the module's: the waiting line goes, and what the
  // owner takes away.
  void BeforeWindow();
  ArchiveWindowLink* archiveWindow_ = nullptr;
};
