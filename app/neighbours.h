#pragma once
// What the main window and start-up need of windows that other parts of the
// program provide: the settings dialog, the archive window and the
// new-examination road. Each is reached through one of these interfaces, so
// that the main window does not depend on the layers that make them.

class QWidget;

class SetupDialogService {
 public:
  virtual ~SetupDialogService() = default;
  // The settings dialog, modally, placed by the caller's rules; the modal result.
  virtual int ShowModal(QWidget* owner) = 0;
  // The dialog opened on its archive page (after a failed connection at start-up).
  virtual int ShowArchivePage(QWidget* owner) = 0;
  // Rebuilds the main window's combined device list and current device; quiet
  // suppresses the message that every device is gone.
  virtual void RefreshCardiographList(bool quiet) = 0;
};

class ArchiveWindowService {
 public:
  virtual ~ArchiveWindowService() = default;
  // The archive window, modally; 1, 2 or 3 end the main window's loop, 3 ends the program.
  virtual int ShowModal(QWidget* owner) = 0;
};

class ExaminationRoadService {
 public:
  virtual ~ExaminationRoadService() = default;
  // The new-examination road for a patient who is not in the archive.
  virtual void NewPatientExam(QWidget* owner) = 0;
  // The same road for the patient selected in the archive window's patient list.
  virtual void ArchivedPatientExam(QWidget* owner) = 0;
};
