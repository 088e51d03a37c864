#pragma once
// The main window: the title picture under a tool bar of five commands, the
// menu, a status bar for hints and the help router. It owns every
// electrocardiograph object, keeps the device lists and the current device, and
// offers the window services that every other window uses through
// `MainECGForm8`: the centred message dialog, window placement, the age, date
// and rounding helpers, and the help router.

#include <QEvent>
#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/cardiograph.h"
#include "app/modalresult.h"
#include "platform/ftdidevices.h"
#include "platform/helprouter.h"
#include "platform/hiddevices.h"

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;
class QToolButton;
class TWhatsThis;
class UdevMonitor;
class SetupDialogService;
class ArchiveWindowService;
class ExaminationRoadService;
enum class DeviceClass;
enum class DeviceChange;

// The device-change message: a device arrived (0x8000) or was removed (0x8004).
// A broadcast names the kind of device in its header; the message the window
// sends itself carries none.
class WMDeviceChangeEvent : public QEvent {
 public:
  static constexpr int kMessage = 537;  // WM_DEVICECHANGE
  static constexpr int kArrival = 0x8000;
  static constexpr int kRemoveComplete = 0x8004;
  static constexpr int kDevTypeVolume = 2;
  static constexpr int kDevTypePort = 3;
  static constexpr int kDevTypeInterface = 5;
  static QEvent::Type EventType() { return static_cast<QEvent::Type>(QEvent::User + kMessage); }

  WMDeviceChangeEvent(int code, bool hasHeader, int deviceType = 0)
      : QEvent(EventType()), code(code), hasHeader(hasHeader), deviceType(deviceType) {}

  int code;
  bool hasHeader;
  int deviceType;
};

// Where the main window finds devices. Tests give fakes; the program the system's.
struct DeviceSources {
  std::unique_ptr<HidEnumerator> hid;
  std::unique_ptr<FtdiEnumerator> ftdi;
  std::unique_ptr<CardiographFactory> factory;
  bool watchSystem = false;  // follow arrivals and removals through the device manager

  static DeviceSources System();
};

class TMainECGForm8 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainECGForm8(DeviceSources sources = DeviceSources::System(), QWidget* parent = nullptr);
  ~TMainECGForm8() override;

  // The windows that other parts of the program provide; not owned.
  void SetNeighbours(SetupDialogService* setup, ArchiveWindowService* archive, ExaminationRoadService* road);
  // Whether the archive is connected now; asked whenever the commands are enabled.
  void SetArchiveConnectedProbe(std::function<bool()> probe);
  // The medical centre's name for the caption; empty when none.
  void SetMedicalCenterProbe(std::function<QString()> probe);

  // --- Window services -------------------------------------------------------
  // A message dialog over `owner`, the window whose command it answers; without
  // one, over the window the user is held in (the topmost modal one, else the
  // active one, else this). Returns the modal result. `detail`, when given, is
  // the box's detailed text (what a person unfolds).
  int ShowMessageDlg(const QString& text, MsgDlgType type, int helpContext, MsgDlgButtons buttons,
                     const QString& detail = QString(), QWidget* owner = nullptr);
  // The plain message box: the text and OK under the program's title.
  static void ShowMessage(const QString& text);
  // Writes the window's state and bounds under the main key + its object name.
  void SaveFormPlacement(QWidget* form);
  // Applies the stored state (default `defaultState`) and, unless maximised, the
  // stored bounds; a missing bound leaves the default state.
  void RestoreFormPlacement(QWidget* form, int defaultState);
  // Years from `birthDate` to `referenceDate` (day numbers), by the program's own
  // calendar; 0, -1 or -2 for the dates it cannot use.
  static double YearsBetween(double birthDate, double referenceDate);
  // A "dd-mm-yyyy" text as a whole-day number; 0 for the empty mask or any text
  // that is no valid date.
  static double ParseDate(const QString& text);
  // Rounds half away from zero.
  static int RoundToInt(float x);
  // Keeps a window where and how large the program puts it.
  void RemoveMoveSize(QWidget* form);
  // Puts the mouse cursor on the centre of a button.
  void CursorToButton(QAbstractButton* button);
  // Help by topic name, by context number, or the contents. A page that is not
  // there, or that no program could be started to show, is told to the user.
  void ShowHelpTopic(const QString& topic);
  void ShowHelpContext(int context);
  void ShowHelpContents();

  // --- Devices ---------------------------------------------------------------
  // The HID controller's change event: rebuilds the HID device list.
  void HidDeviceChange();
  // Rebuilds the combined list (HID first, then FTDI) and the current device
  // from "CardiographNumb"; quiet keeps the all-gone message back.
  void RebuildCardiographList(bool quiet);

  // --- Members other windows use ---------------------------------------------
  int languageId = 1049;
  std::uint32_t processAffinityMask = 0xFFFFFFFFu;
  std::uint32_t systemAffinityMask = 0xFFFFFFFFu;
  TCardiograph* currentDevice = nullptr;     // points into the lists below
  std::vector<TCardiograph*> allDevices;     // HID devices, then FTDI devices
  std::vector<std::unique_ptr<TCardiograph>> hidDevices;   // TTessa1, owned
  std::vector<std::unique_ptr<TCardiograph>> ftdiDevices;  // TTessa2, owned
  HelpRouter HelpRouter1;
  TWhatsThis* WhatsThis1;

  // --- Components ------------------------------------------------------------
  QLabel* Image1;
  QToolBar* Toolbar1;
  QToolButton* SBNewPat;
  QToolButton* SBArchive;
  QToolButton* SBService;
  QToolButton* SBAbout;
  QToolButton* SBExit;
  QStatusBar* StatusBar1;
  QAction* NewPatient;
  QAction* Archive;
  QAction* Service;
  QAction* Exit;
  QAction* About;
  QAction* Hint;
  QAction* Content;
  QMenu* PopupMenu;

  // While suspended the commands do nothing (a window that changes the archive is up).
  void SetActionsSuspended(bool suspended) { actionsSuspended_ = suspended; }

  // The showing steps, run on the first show and after the settings dialog.
  void FormShow();

  // --- The new-examination road ----------------------------------------------
  // A new patient, from the patient card on.
  void NewPatientExam();
  // The patient selected in the archive window's patient list.
  void ArchivedPatientExam();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  // Tells the user why the help router's last request showed nothing.
  void ReportHelpFailure();
  void FormDestroy();
  void BuildActions();
  void BuildToolbar();
  void BuildMenus();
  void CenterTitle();
  void UpdateMinimumSize();
  void UpdateCaption();
  void UpdateCommands();

  void NewPatientExecute();
  void ArchiveExecute();
  void ServiceExecute();
  void ExitExecute();
  void AboutExecute();

  void DeviceChangeMessage(const WMDeviceChangeEvent& message);
  void OnSystemDeviceChange(DeviceClass deviceClass, DeviceChange change);
  // Drops the objects of `list` from the combined list before they are deleted.
  void ForgetDevices(const std::vector<std::unique_ptr<TCardiograph>>& list);
  void PlaceOverClient(QWidget* dialog);

  DeviceSources sources_;
  UdevMonitor* monitor_ = nullptr;
  SetupDialogService* setup_ = nullptr;
  ArchiveWindowService* archive_ = nullptr;
  ExaminationRoadService* road_ = nullptr;
  std::function<bool()> archiveConnected_;
  std::function<QString()> medicalCenter_;
  bool firstHidEvent_ = true;
  bool firstPortMessage_ = true;
  bool shownOnce_ = false;
  bool actionsSuspended_ = false;
  // The current device was among objects deleted by a rescan: the rebuild must
  // still know that a device had been chosen.
  bool currentDeviceDropped_ = false;
};

// The main window of the run; null before it exists and after it is gone.
extern TMainECGForm8* MainECGForm8;
