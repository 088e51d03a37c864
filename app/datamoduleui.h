#pragma once
// The windows that the archive data module calls on: message boxes, the end of
// the program and the settings dialog's archive page.

#include <functional>

#include "archive/z8datamodule.h"

class SetupDialogService;

class AppDataModuleUi : public DataModuleUi {
 public:
  // `beforeModal` runs before any window of the module's comes up (start-up
  // takes its splash away there).
  AppDataModuleUi(SetupDialogService* setup, std::function<void()> beforeModal = {});

  void ShowMessage(const std::string& text) override;
  bool WarnOkAbort(const std::string& text, int helpContext) override;
  void Terminate() override;
  void ShowArchiveSettings() override;
  // Through the main window's message box: error type, the help context, OK.
  void ShowError(const std::string& text, int helpContext) override;
  // A password box naming the server, its port, the archive and the user.
  std::optional<std::string> AskPassword(const FBSettings& settings) override;
  // The running program's question of a lost server, "Повтор" included.
  void TellServerLost(const std::exception& e) override;
  ArchiveWindowLink* ArchiveWindow() override { return archiveWindow_; }
  void SetArchiveWindow(ArchiveWindowLink* window) { archiveWindow_ = window; }

 private:
  SetupDialogService* setup_;
  std::function<void()> beforeModal_;
  ArchiveWindowLink* archiveWindow_ = nullptr;
};
