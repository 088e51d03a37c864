#pragma once
// The settings dialog: the medical centre and the language, the doctors, the
// medical groups, the connected electrocardiographs with the screen and printer
// set-up, the screen colours and the archive connection. One instance lives for
// the whole run (`SetupDlg`). Doctors and groups are stored in the archive at
// once by their buttons; everything else only when the user confirms with OK,
// and Esc discards it.
//
// The archive password is never shown back: the password field shows a fixed
// mask when a password is kept, and the password itself stays in memory and in
// the keyring that the connection settings use.

#include <QCoreApplication>
#include <QDialog>
#include <QStringList>
#include <array>
#include <exception>
#include <string>

#include "app/neighbours.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;
class DataSetGrid;
class TZ8DataModule;

class TSetupDlg : public QDialog, public SetupDialogService {
 public:
  enum Page : int { PageCommon = 0, PageDoctors, PageGroups, PageDevs, PageColors, PageDB };

  // `arguments` as the program got them, its own name first.
  explicit TSetupDlg(QWidget* parent = nullptr, const QStringList& arguments = QCoreApplication::arguments());
  ~TSetupDlg() override;

  // The archive module the dialog works on; null (the default): the program's.
  void SetModule(TZ8DataModule* module) { module_ = module; }

  // --- SetupDialogService ----------------------------------------------------
  int ShowModal(QWidget* owner) override;  // on the page last shown
  int ShowArchivePage(QWidget* owner) override;
  void RefreshCardiographList(bool quiet) override;

  // Switches to `page`, fills the dialog and shows it modally: 1 after OK, 2 after Esc.
  int ShowPage(QWidget* owner, Page page);

  // --- Components ------------------------------------------------------------
  QTabWidget* PageControl;
  QWidget* TabSheetCommon;
  QLineEdit* EditMedCenterName;
  QLineEdit* EditMedCenterDescription;
  QComboBox* ComboBoxLang;
  QWidget* TabSheetDoctors;
  DataSetGrid* DBGridDoctors;
  QPushButton* SBEditDoctor;
  QPushButton* SBAddDoctor;
  QPushButton* SBDeleteDoctor;
  QWidget* TabSheetGroups;
  DataSetGrid* DBGridGroups;
  QPushButton* SBEditGroup;
  QPushButton* SBAddGroup;
  QPushButton* SBDeleteGroup;
  QWidget* TabSheetDevs;
  QComboBox* ComboBox1;
  QPushButton* ButtonScreen;
  QPushButton* ButtonPrinter;
  QWidget* TabSheetColors;
  std::array<QPushButton*, 10> ColorButtons;  // by tag - 1
  std::array<QFrame*, 10> ColorPanels;        // by tag - 1
  QWidget* TabSheetDB;
  QLabel* LabelServerName;
  QLineEdit* EditServerName;
  QLabel* LabelPort;
  QLineEdit* EditPort;
  QLineEdit* EditFileNameDB;
  QLineEdit* EditUserName;
  QLineEdit* EditPassword;
  QLineEdit* EditIsLocal;
  QPushButton* SBTest;
  QPushButton* SBCreate;
  QPushButton* SBSelect;
  QPushButton* SBInfo;
  QPushButton* RxSpeedButtonPackAll;
  QPushButton* SBOK;

  // The screen scale in pixels per centimetre and the colours (0x00BBGGRR) shown.
  float pixPerCmX = 0.0f;
  float pixPerCmY = 0.0f;
  int PanelColor(int tag) const { return colors_[static_cast<std::size_t>(tag - 1)]; }

  // --- Handlers --------------------------------------------------------------
  void FormShow();
  void PageStates();
  void SBOKClick();
  void SBAddDoctorClick();
  void SBEditDoctorClick();
  void SBDeleteDoctorClick();
  void SBAddGroupClick();
  void SBEditGroupClick();
  void SBDeleteGroupClick();
  void BtnColorClick(int tag);
  void ButtonScreenClick();
  void ButtonPrinterClick();
  void SBTestClick();
  void SBCreateClick();
  void SBSelectClick();
  void SBInfoClick();
  void RxSpeedButtonPackAllClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  TZ8DataModule* Module() const;
  bool ArchiveConnected() const;
  // The pages of the archive's doctors, groups and centre as the connection
  // allows; throws when the archive cannot be read.
  void ArchivePageStates();
  // Those pages off and their grids let go of the data module's lists.
  void ArchivePagesOff();
  void ShowArchiveError(const std::exception& e);
  void PageControlChange();
  void FillArchiveFields();
  void FillMedicalCenter();
  void SetPanelColor(int tag, int bgr);
  bool PageKey(int key);

  TZ8DataModule* module_ = nullptr;
  std::array<int, 10> colors_{};
  std::string password_;  // of the archive settings shown; never put into a control
  bool centerNameEdited_ = false;
  bool centerDescriptionEdited_ = false;
};

// The dialog of the running program; null before it exists and after it is gone.
extern TSetupDlg* SetupDlg;
