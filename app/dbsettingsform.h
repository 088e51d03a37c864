#pragma once
// The database settings window: chooses an existing archive (a local file or
// one on a server) and connects the program to it, or creates a new archive.

#include <QDialog>

#include "archive/fbsettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

enum DbSettingsMode : int {
  dsmSelect = 0,  // choose an existing archive
  dsmCreate = 1,  // create a new archive
};

class TDbSettingsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDbSettingsForm(QWidget* owner);

  // Fills the controls for `mode` before the window is shown.
  void Initialize();

  DbSettingsMode mode = dsmSelect;

  QCheckBox* CheckBoxLocal;
  QLineEdit* EditServerName;
  QSpinBox* EditPort;
  QLineEdit* FilenameDatabase;
  QToolButton* FilenameButton;
  QLineEdit* EditUserName;
  QLineEdit* EditPassword;
  QPushButton* BitBtnOK;
  QPushButton* SBCancel;

  void CheckBoxLocalClick();
  void SBOKClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Enter and Down go to the next control, Esc and Up to the previous one, and
  // from the first control Esc and Up close the window.
  bool ControlKeyDown(QWidget* control, int key);
  FBSettings SettingsFromControls() const;
  void ChooseFile();
  void CreateArchive();
  void SelectArchive();
};

// Creates the window for `mode`, shows it modally with the main window's commands
// suspended, and returns its modal result.
int ShowDbSettings(QWidget* owner, DbSettingsMode mode);
