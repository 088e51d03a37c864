// What the archive tells the user, through the program's own windows: every
// error the data module reports reaches the main window's message box with the
// type, help context and buttons that belong to it, and none escapes as an
// exception. The data module runs on a real archive of the embedded engine.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "app/datamoduleui.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "apptestsupport.h"
#include "archive/rowread.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/support/testoutput.h"

namespace {

// One message box as the user saw it.
struct SeenBox {
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int helpContext = -1;
  QStringList buttons;  // object names
};

// Records every message box that comes up and closes it with its first button.
class BoxRecorder : public QObject {
 public:
  BoxRecorder() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }
  std::vector<SeenBox> boxes;
  // Where the first box is left as the user saw it (none: not kept).
  std::string png;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == handled_) return;
    handled_ = box;
    SeenBox seen{box->text(), box->icon(), box->property("helpContext").isValid()
                                               ? box->property("helpContext").toInt()
                                               : -1,
                 {}};
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->objectName();
    if (!png.empty() && boxes.empty())
      box->grab().save(QString::fromStdString((z8test::TestOutputFolder("archive") / png).string()));
    boxes.push_back(seen);
    if (!box->buttons().isEmpty()) QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
  }
  QTimer timer_;
  QPointer<QWidget> handled_;
};

class RefusingMeasurement : public EntryMeasurement {
 public:
  MeasureOutcome Measure(Examination&, int) override { return outcome; }
  MeasureOutcome outcome;
};

class ArchiveMessageRoute : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    form_ = std::make_unique<TMainECGForm8>(DeviceSources{});
    MainECGForm8 = form_.get();
    module_->SetUi(&appUi_);
    module_->SetEntryMeasurement(&measurement_);
    Patient patient = StorePatient("Сообщений Семён");
    exam_ = z8test::SyntheticExamination('S', patient.id, 2000, 3000);
    module_->AddExamination(*exam_);
    module_->AddExaminationEntry(*exam_, 0);
  }
  void TearDown() override {
    module_->SetUi(&ui_);
    MainECGForm8 = nullptr;
    form_.reset();
    ArchiveApiTest::TearDown();
  }
  std::string EntryId() const { return std::to_string(exam_->entries[0]->id); }

  std::unique_ptr<TMainECGForm8> form_;
  AppDataModuleUi appUi_{nullptr};
  RefusingMeasurement measurement_;
  std::unique_ptr<Examination> exam_;
};

TEST_F(ArchiveMessageRoute, EveryArchiveErrorIsAnErrorBoxWithItsHelpContextAndOk) {
  struct Case {
    const char* what;
    std::function<void()> act;
    QString textStart;
    int helpContext;
  };
  const QString okOnly = QStringLiteral("Button%1").arg(mrOk);
  const std::vector<Case> cases = {
      {"damaged samples on load",
       [this] {
         Exec("update SIGNAL set ECG = 'not a stored signal' where EXAMINATION_ENTRY_ID = " + EntryId());
         std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
         EXPECT_EQ(loaded, nullptr);
       },
       QString::fromUtf8("Не удалось прочитать запись из архива."), 104000},
      {"a signal row named x",
       [this] {
         Exec("update SIGNAL set NAME = 'x' where EXAMINATION_ENTRY_ID = " + EntryId() + " and NAME = '6'");
         std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
         EXPECT_EQ(loaded, nullptr);
       },
       QString(), 104000},
      {"an examination read short of its entry each time",
       [this] {
         FbMissSnapshotRowsForTests({"\"spGetExaminationEntries\"("}, z8::archive::kReadsOfAShortLoad);
         std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
         EXPECT_EQ(FbMissSnapshotRowsForTests({}, 0), 0);
         EXPECT_EQ(loaded, nullptr);
       },
       QString::fromUtf8("Не удалось полностью прочитать исследование из архива.\nПациент: Сообщений Семён\n"),
       104000},
      {"an examination whose patient is missed in each read",
       [this] {
         FbMissSnapshotRowsForTests({"\"spGetPatient\"("}, z8::archive::kReadsOfAShortLoad);
         std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
         EXPECT_EQ(FbMissSnapshotRowsForTests({}, 0), 0);
         EXPECT_EQ(loaded, nullptr);
       },
       QString::fromUtf8("Не удалось полностью прочитать исследование из архива.\n"
                         "Пациент: (данные пациента не прочитаны)\nИсследование от "),
       104000},
      {"a re-measurement refused with a reason",
       [this] {
         measurement_.outcome = {4, "Сигнал зашумлен"};
         module_->RemeasureEntry(exam_.get(), 0);
       },
       QString::fromUtf8("Отказ от измерений : Сигнал зашумлен"), 0},
      {"signal options on a dropped connection",
       [this] {
         module_->Disconnect();
         EXPECT_NO_THROW(module_->SetEntrySignalsStatus(exam_->entries[0]->id, 3));
       },
       QString(), 104000},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on an examination of its own; the connection is dropped last.
    if (!first) {
      exam_ = z8test::SyntheticExamination('S', exam_->patient.id, 2000, 3000);
      module_->AddExamination(*exam_);
      module_->AddExaminationEntry(*exam_, 0);
    }
    first = false;
    BoxRecorder recorder;
    recorder.png = std::string(c.what) + ".png";
    std::replace(recorder.png.begin(), recorder.png.end(), ' ', '-');
    c.act();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    const SeenBox& box = recorder.boxes[0];
    EXPECT_FALSE(box.text.isEmpty());
    if (!c.textStart.isEmpty()) {
      EXPECT_TRUE(box.text.startsWith(c.textStart)) << box.text.toStdString();
    }
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.helpContext, c.helpContext);
    EXPECT_EQ(box.buttons, QStringList{okOnly});
  }
}

// A status without a text of its own (a refusal the worker has no words for)
// shows nothing: "Отказ от измерений : " alone tells the user nothing. A success
// shows nothing either; neither stores a refused entry.
TEST_F(ArchiveMessageRoute, ReMeasurementShowsARefusalOnlyWithItsReason) {
  struct Case {
    MeasureOutcome outcome;
    size_t boxes;
  };
  const Case cases[] = {
      {{0, "Нет сигнала"}, 1}, {{2, "Слишком много комплексов QRS"}, 1}, {{5, "Низкоамплитудный сигнал"}, 1},
      {{77, "Внутренняя ошибка измерительной программы"}, 1}, {{6, ""}, 0}, {{1, ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome.status);
    BoxRecorder recorder;
    measurement_.outcome = c.outcome;
    module_->RemeasureEntry(exam_.get(), 0);
    ASSERT_EQ(recorder.boxes.size(), c.boxes);
    if (c.boxes == 1) {
      EXPECT_EQ(recorder.boxes[0].text,
                QString::fromUtf8("Отказ от измерений : ") + QString::fromStdString(c.outcome.errorText));
    }
  }
}

// The words on an archive whose upgrade the engine refuses (it creates no new
// index in the file) reach the user in the program's plain message box, the
// commands whole on lines of their own, with the archive's path and user and
// no password.
TEST(ArchiveRepairWords, AreShownWholeInThePlainMessageBox) {
  TestApp();
  const FBSettings settings("server-1", 3050, "\"D:\\Архивы ЭКГ\\Zelmora-8.FDB\"", "SYSDBA", "not-in-the-text");
  const std::string words = TZ8DataModule::ArchiveRebuildText(settings);
  QString shown;
  QSize size;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !shown.isEmpty()) return;
    shown = box->text();
    size = box->size();
    box->grab().save(QString::fromStdString((z8test::TestOutputFolder("archive") / "repair-words.png").string()));
    QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
  });
  poll.start();
  AppDataModuleUi ui(nullptr);
  ui.ShowMessage(words);
  EXPECT_EQ(shown, QString::fromStdString(words));
  const QStringList lines = shown.split('\n');
  EXPECT_TRUE(lines.contains(QString::fromUtf8(
      "gbak -b -user SYSDBA \"D:\\Архивы ЭКГ\\Zelmora-8.FDB\" \"D:\\Архивы ЭКГ\\Zelmora-8.fbk\"")))
      << shown.toStdString();
  EXPECT_TRUE(lines.contains(QString::fromUtf8(
      "gbak -c -user SYSDBA \"D:\\Архивы ЭКГ\\Zelmora-8.fbk\" \"D:\\Архивы ЭКГ\\Zelmora-8-restored.FDB\"")))
      << shown.toStdString();
  EXPECT_FALSE(shown.contains("not-in-the-text"));
  EXPECT_FALSE(shown.contains("server-1/3050:")) << "the path on the server, where the commands run";
  EXPECT_LE(size.width(), 1024) << "fits a small screen";
}

}  // namespace
