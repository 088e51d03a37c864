#include "records/archiveecg8.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "app/application.h"
#include "app/longtaskform.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "resources/z8res.h"
#include "review/measureworker.h"

TArchiveECG8Form* ArchiveECG8Form = nullptr;

TArchiveECG8Form::TArchiveECG8Form(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("ArchiveECG8Form"));
  // The program-wide date separator of the archive is set elsewhere; nothing is shown yet.
  hide();
}

TArchiveECG8Form::~TArchiveECG8Form() {
  if (ArchiveECG8Form == this) ArchiveECG8Form = nullptr;
}

int TArchiveECG8Form::MeasureExamination(QWidget* owner, Examination& exam, int entryIndex, TSigScreen* target,
                                         Signal* complexes, int mode, int& result, int& done) {
  QCoreApplication::processEvents();
  MeasureECGHelper worker(&exam, entryIndex, target, complexes, mode);
  LongTaskWorker wait{[&worker] { return worker.Started(); }, [&worker] { worker.Start(); },
                      [&worker] { return worker.Finished(); }};
  ShowLongTask(owner, wait, ResStr(Z8res::_ECGProcessing));
  worker.Wait();
  // The thread has ended: only now does the surface take what it produced.
  worker.ApplyToTarget();
  result = worker.result;
  done = worker.done;
  if (!worker.errorText.empty()) {
    const QString text = ResStr(Z8res::_NoMeasure) + QString::fromStdString(worker.errorText);
    if (MainECGForm8) {
      MainECGForm8->ShowMessageDlg(text, mtError, 0, mbOK);
    } else {
      QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, owner);
      box.exec();
    }
    return 0;
  }
  return 1;
}

MeasureOutcome TArchiveECG8Form::Measure(Examination& exam, int entryIndex) {
  MeasureECGHelper worker(&exam, entryIndex, nullptr, nullptr, 1);
  worker.Execute();
  return MeasureOutcome{worker.result, worker.errorText};
}
