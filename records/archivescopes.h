#pragma once
// Scopes of the archive window's commands: what a command sets up for its run
// and takes back on every way out, an exception included. Private to the
// window's own sources.

#include <QAction>
#include <QFrame>
#include <QMenuBar>
#include <QProgressBar>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "app/progressform.h"
#include "archive/browsedataset.h"
#include "records/archiveecg8.h"

// "Lock": the examination side stays quiet until the scope ends, whichever way.
class TArchiveECG8Form::Lock {
 public:
  explicit Lock(TArchiveECG8Form* f) : f_(f) { f_->ExamsStateLocked = true; }
  ~Lock() { f_->ExamsStateLocked = false; }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  TArchiveECG8Form* f_;
};

// The views of the browse data sets stand still until the scope ends; then they
// show the rows anew.
class TArchiveECG8Form::ControlsOff {
 public:
  explicit ControlsOff(std::vector<BrowseDataSet*> sets) : sets_(std::move(sets)) {
    for (BrowseDataSet* s : sets_) s->DisableControls();
  }
  ~ControlsOff() {
    for (BrowseDataSet* s : sets_) {
      s->EnableControls();
      if (!s->ControlsDisabled()) s->Resync();
    }
  }
  ControlsOff(const ControlsOff&) = delete;
  ControlsOff& operator=(const ControlsOff&) = delete;

 private:
  std::vector<BrowseDataSet*> sets_;
};

// A command's tool-bar button is down while the command runs.
class TArchiveECG8Form::ButtonDown {
 public:
  explicit ButtonDown(QToolButton* b) : b_(b) { b_->setChecked(true); }
  ~ButtonDown() { b_->setChecked(false); }
  ButtonDown(const ButtonDown&) = delete;
  ButtonDown& operator=(const ButtonDown&) = delete;

 private:
  QToolButton* b_;
};

// A long command (export, import, recalculation): no other command and no list
// answers the user until it ends; its progress window is modal.
class TArchiveECG8Form::Busy {
 public:
  Busy(TArchiveECG8Form* f, const QString& progressTitle) : f_(f) {
    f_->busy_ = true;
    for (QAction* a : f_->commands_) a->setEnabled(false);
    f_->Panel1->setEnabled(false);
    f_->Panel2->setEnabled(false);
    f_->MainMenu->setEnabled(false);
    if (!progressTitle.isEmpty() && ProgressForm) {
      ProgressForm->setWindowModality(Qt::ApplicationModal);
      ProgressForm->ShowProgress(progressTitle, true);
      progress_ = true;
    }
  }
  ~Busy() {
    if (progress_ && ProgressForm) {
      ProgressForm->hide();
      ProgressForm->setWindowModality(Qt::NonModal);
    }
    f_->busy_ = false;
    f_->Panel1->setEnabled(true);
    f_->Panel2->setEnabled(true);
    f_->MainMenu->setEnabled(true);
    f_->Exit->setEnabled(true);
    f_->MSetup->setEnabled(true);
    f_->MHint->setEnabled(true);
    f_->MContent->setEnabled(true);
    // The headings read the current patient's groups: a server lost under
    // the command (the error on its way to the command's handler, which
    // tells it) must not throw out of this end as well.
    try {
      f_->UpdatePatientsState();
      f_->UpdateExamsState();
    } catch (const std::exception& e) {
      if (f_->module_) f_->module_->NoteServerLost(e);
    }
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

  bool Cancelled() const { return progress_ && ProgressForm && ProgressForm->CancelPressed; }
  void Gauge(int percent) const {
    if (progress_ && ProgressForm) ProgressForm->ProgressBar1->setValue(std::clamp(percent, 0, 100));
  }

 private:
  TArchiveECG8Form* f_;
  bool progress_ = false;
};

