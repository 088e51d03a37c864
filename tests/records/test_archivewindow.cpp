// The archive window on real embedded archives with fixture patients: the
// commands it enables, the incremental search, the patient order, marks and
// the commands that act on them (delete, recalculation and its cancel), the
// analysis of an archived entry with its sample dumps, export and import with
// the import's summary, and the picture of a filled window.

#include <QAbstractButton>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "app/modalresult.h"
#include "app/progressform.h"
#include "app/restext.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "platform/fbdatabase.h"
#include "platform/languagemodule.h"
#include "platform/regreader.h"
#include "recording/sigscreen.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"
#include "records/sampledumps.h"
#include "reports/previewgrids.h"
#include "resources/z8res.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/records/recordstestsupport.h"

namespace fs = std::filesystem;

namespace {

// The data module's window side, with the archive window under test as its window.
class WindowUi : public z8test::FakeUi {
 public:
  ArchiveWindowLink* ArchiveWindow() override { return link ? link : &window; }
  ArchiveWindowLink* link = nullptr;
};

// The measurement of the batch commands: counts its runs and, when told, presses
// the progress window's Cancel during the first one.
class CountingMeasurement : public EntryMeasurement {
 public:
  MeasureOutcome Measure(Examination& exam, int entryIndex) override {
    measured.push_back({exam.id, entryIndex});
    if (cancelAtFirst && ProgressForm) ProgressForm->CancelPressed = true;
    if (auto then = std::exchange(duringFirst, nullptr)) then();
    return {1, {}};
  }
  std::vector<std::pair<int, int>> measured;
  bool cancelAtFirst = false;
  // Run once, while the first entry is measured: what another workstation does meanwhile.
  std::function<void()> duringFirst;
};

class ArchiveWindowTest : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    Z8DataModule = module_.get();
    module_->SetUi(&windowUi_);
    module_->SetEntryMeasurement(&measurement_);
    progress_ = std::make_unique<TProgressForm>();
    ProgressForm = progress_.get();
  }
  void TearDown() override {
    Close();
    ProgressForm = nullptr;
    progress_.reset();
    Z8DataModule = nullptr;
    ArchiveApiTest::TearDown();
  }

  // A patient with `exams` examinations, each a 12-lead and a single-lead entry.
  Patient StoreFixturePatient(const std::string& name, char sex, int year, int exams, const std::string& code,
                              const std::string& street) {
    Patient p = StorePatient(name, sex, year);
    Exec("UPDATE PATIENT SET PRIVATE_CODE = '" + code + "', CITY = 'Самара', ADDRESSLINE1 = '" + street +
         "' WHERE PATIENT_ID = " + std::to_string(p.id));
    for (int i = 0; i < exams; ++i) {
      auto exam = z8test::SyntheticExamination('S', p.id);
      exam->patient = p;
      exam->SetDoctor(doctor_);
      exam->creationDate = z8::EncodeDate(2025, 3 + i, 11) + z8::EncodeTime(10, 20 + i, 0);
      exam->entries[0]->creationDate = exam->creationDate;
      exam->entries[1]->creationDate = exam->creationDate + z8::EncodeTime(0, 3, 0);
      exam->diagnose = "ИБС";
      exam->comment = "контроль " + std::to_string(i + 1);
      exam->entries[1]->GetSignal(0)->SetName("II");
      module_->StoreNewExamination(*exam);
    }
    return p;
  }

  void StoreFixture() {
    doctor_.name = "Смирнова Елена Викторовна";
    module_->AddDoctor(doctor_);
    ivanov_ = StoreFixturePatient("Иванов Иван Петрович", 'M', 1951, 2, "A-1047", "ул. Ленинградская, 14");
    petrova_ = StoreFixturePatient("Петрова Анна Сергеевна", 'F', 1967, 1, "A-1102", "пр. Ленина, 3");
    sidorov_ = StoreFixturePatient("Сидоров Олег Ильич", 'M', 1972, 0, "B-0031", "ул. Садовая, 120");
    module_->ReopenMainDataSets();
  }

  TArchiveECG8Form& Open() {
    form_ = std::make_unique<TArchiveECG8Form>(nullptr, module_.get());
    ArchiveECG8Form = form_.get();
    windowUi_.link = form_.get();
    form_->SetDumpRoot(QString::fromStdString((dir_ / "SAVED_ECG").string()));
    form_->resize(1400, 900);
    form_->show();
    QApplication::processEvents();
    return *form_;
  }

  // The window ends: the data module no longer reaches it.
  void Close() {
    windowUi_.link = nullptr;
    ArchiveECG8Form = nullptr;
    form_.reset();
  }

  std::string CurrentName() { return module_->DataSetPatients.AsString("NAME"); }

  void Select(const Patient& p) {
    ASSERT_TRUE(module_->DataSetPatients.Locate("PATIENT_ID", FieldValue(std::int64_t(p.id))));
    QApplication::processEvents();
  }

  int Rows(const std::string& sql) { return std::stoi(One(sql)); }

  WindowUi windowUi_;
  CountingMeasurement measurement_;
  std::unique_ptr<TProgressForm> progress_;
  std::unique_ptr<TArchiveECG8Form> form_;
  Patient ivanov_, petrova_, sidorov_;
  Doctor doctor_;
};

std::vector<std::string> EnabledPatientCommands(TArchiveECG8Form& f) {
  std::vector<std::string> on;
  for (QAction* a : {f.ExaminPatient, f.DeletePatient, f.EditPatient, f.FilterArc, f.MarkAllPts, f.Export, f.Import,
                     f.ReCalcPts, f.PrintPatients})
    if (a->isEnabled()) on.push_back(a->objectName().toStdString());
  return on;
}

std::vector<std::string> EnabledExamCommands(TArchiveECG8Form& f) {
  std::vector<std::string> on;
  for (QAction* a : {f.AnalysExam, f.DeleteExam, f.MarkAllExams, f.ReCalcExams, f.Prognosis, f.AddRecord})
    if (a->isEnabled()) on.push_back(a->objectName().toStdString());
  return on;
}

// ---- A grid's subscription and the data set's lifetime -------------------------

// The data module (with its data sets) may end before a window whose grid
// showed one of them: the grid, let go or destroyed afterwards, must not end a
// subscription of the set that is gone. Here another set is made where the
// gone one lay, as memory is reused, with an observer of the same number the
// grid's subscription had: that observer must go on being told.
TEST(DataSetGridLifetime, AGridOutlivingItsDataSetLeavesASetMadeInItsPlaceAlone) {
  FbDatabase db;
  FbTransaction transaction(db, FbTransactionKind::ReadCommitted);
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "the grid's model destroyed" : "the grid let go of its set");
    alignas(BrowseDataSet) unsigned char place[sizeof(BrowseDataSet)];
    auto* gone = new (place) BrowseDataSet("gone", db, transaction);
    auto model = std::make_unique<DataSetModel>(std::vector<GridColumn>{{"NAME", QStringLiteral("Name"), 100}});
    model->Attach(gone);
    gone->~BrowseDataSet();
    auto* next = new (place) BrowseDataSet("next", db, transaction);
    int told = 0;
    next->Subscribe([&told](BrowseDataSet&, BrowseDataSet::Change) { ++told; });
    if (destroyed)
      model.reset();
    else
      model->Detach();
    next->Resync();
    EXPECT_EQ(told, 1) << "the other set's observer is still told";
    model.reset();
    next->~BrowseDataSet();
  }
}

TEST_F(ArchiveWindowTest, AnEmptyArchiveOffersOnlyTheFilterAndTheImport) {
  TArchiveECG8Form& f = Open();
  EXPECT_EQ(EnabledPatientCommands(f), (std::vector<std::string>{"FilterArc", "Import"}));
  EXPECT_TRUE(EnabledExamCommands(f).empty());
  EXPECT_EQ(f.StaticText1->text(), "Список пациентов");
  EXPECT_EQ(f.StaticText2->text(), "Список обследований");
  EXPECT_EQ(f.StatusPanels[1]->text(), "Отмеч.: пац-тов 0, обслед-й 0");
  EXPECT_EQ(f.StatusPanels[2]->text(), "Включены: Все");
  EXPECT_FALSE(f.SBExamin->isEnabled());
  EXPECT_TRUE(f.SBFilter->isEnabled());

  // Without an archive connection nothing but leaving and the settings is left.
  f.done(mrCancel);
  module_->CloseDataSets();
  module_->Disconnect();
  f.show();
  QApplication::processEvents();
  EXPECT_TRUE(EnabledPatientCommands(f).empty());
  EXPECT_TRUE(f.Exit->isEnabled());
}

// The window takes the screen's available area with its frame, title bar
// included, so that it can be closed with the mouse: the window system
// maximises it, at every showing, and so counts the frame it draws.
TEST_F(ArchiveWindowTest, TheWindowTakesTheScreenWithItsWholeFrame) {
  QWidget main;
  main.resize(400, 300);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  form_ = std::make_unique<TArchiveECG8Form>(nullptr, module_.get());
  ArchiveECG8Form = form_.get();
  windowUi_.link = form_.get();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const char* showing : {"first", "again"}) {
    SCOPED_TRACE(showing);
    QRect frame;
    bool exposed = false;
    bool maximised = false;
    // The window manager sends the exposure, the frame and the maximised
    // state apart: each is awaited, and the window closed at the latest
    // after the bound, so that a window that never comes fails the test
    // rather than holding it in its modal loop.
    constexpr int kBoundMs = 10000;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      exposed = exposed || (form_->isVisible() && form_->windowHandle() && form_->windowHandle()->isExposed());
      if (exposed) {
        frame = form_->frameGeometry();
        maximised = form_->isMaximized();
      }
      if (!(exposed && maximised && frame == area) && waited.elapsed() < kBoundMs) return;
      poll.stop();
      form_->done(mrCancel);
    });
    poll.start();
    form_->ShowModal(nullptr);
    ASSERT_TRUE(exposed) << "the window was not exposed within " << kBoundMs << " ms";
    EXPECT_TRUE(maximised);
    EXPECT_EQ(frame, area) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                           << frame.height();
  }
}

// The split between the patients and the examinations comes back as the user
// left it at every opening of a new window, as at every start of the program:
// maximised as the program shows it, made smaller by the user, and after a
// move of the handle. Set before the window had its size, the stored height
// came back smaller at every start.
TEST_F(ArchiveWindowTest, TheSplitComesBackAsTheUserLeftItAtEveryOpening) {
  const QString key = TArchiveECG8Form::RegistryKey();
  const QString name = QString::fromUtf8(Z8res::_KeySplitter_Top);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Its width kept at least the window's least.
  const QRect smaller(area.x() + 20, area.y() + 40, area.width() * 3 / 4, area.height() - 80);
  // Only a window that never comes waits it out; a loaded machine takes many seconds per opening.
  constexpr int kBoundMs = 60000;

  // One opening of a new window: `arrived` is awaited with the window shown,
  // then `then` runs and the window closes; the top pane's height it showed
  // comes back, or -1 when the window never came within the bound.
  const auto opening = [&](const std::function<bool()>& arrived, const std::function<void()>& then) {
    form_ = std::make_unique<TArchiveECG8Form>(nullptr, module_.get());
    ArchiveECG8Form = form_.get();
    windowUi_.link = form_.get();
    int shown = -1;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      const bool exposed = form_->isVisible() && form_->windowHandle() && form_->windowHandle()->isExposed();
      if (!(exposed && arrived()) && waited.elapsed() < kBoundMs) return;
      poll.stop();
      if (exposed && arrived()) {
        QApplication::processEvents();
        shown = form_->Panel1->height();
        if (then) then();
      }
      form_->done(mrCancel);
    });
    poll.start();
    form_->ShowModal(nullptr);
    Close();
    return shown;
  };
  const auto maximised = [&] { return form_->isMaximized() && form_->frameGeometry() == area; };
  bool madeSmaller = false;
  // Made smaller once the program has shown it maximised.
  const auto normal = [&] {
    if (!madeSmaller) {
      if (!maximised()) return false;
      madeSmaller = true;
      form_->showNormal();
      form_->setGeometry(smaller);
    }
    return !form_->isMaximized() && form_->geometry().topLeft() == smaller.topLeft() &&
           form_->height() == smaller.height();
  };
  const auto stored = [&] { return TRegReader(key).ReadInteger(name, -1); };

  const int left = area.height() / 3;
  for (const bool stayMaximised : {true, false}) {
    SCOPED_TRACE(stayMaximised ? "maximised" : "made smaller");
    {
      TRegWriter writer(key);
      writer.WriteInteger(name, left);
      writer.Flush();
    }
    for (int start = 1; start <= 4; ++start) {
      madeSmaller = false;
      const int shown = opening(stayMaximised ? std::function<bool()>(maximised) : normal, nullptr);
      ASSERT_NE(shown, -1) << "the window was not shown " << (stayMaximised ? "maximised" : "made smaller")
                           << " within " << kBoundMs << " ms at opening " << start;
      EXPECT_EQ(shown, left) << "shown at opening " << start;
      EXPECT_EQ(stored(), left) << "stored after opening " << start;
    }
  }

  // The handle moved up by the mouse: that split is kept and comes back.
  const int moved = left - 40;
  const int shownBeforeTheMove = opening(maximised, [&] {
    QWidget* handle = form_->Splitter1->handle(1);
    const QPoint at(handle->width() / 2, handle->height() / 2);
    const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
      QMouseEvent event(type, QPointF(local), QPointF(handle->mapToGlobal(local)), button, buttons, Qt::NoModifier);
      QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, at - QPoint(0, 40), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at - QPoint(0, 40), Qt::LeftButton, Qt::NoButton);
  });
  ASSERT_EQ(shownBeforeTheMove, left) << "the window was not shown maximised within " << kBoundMs << " ms";
  EXPECT_EQ(stored(), moved) << "stored after the handle's move";
  for (int start = 1; start <= 2; ++start) {
    EXPECT_EQ(opening(maximised, nullptr), moved) << "shown at opening " << start << " after the move";
    EXPECT_EQ(stored(), moved) << "stored after opening " << start << " after the move";
  }
}

TEST_F(ArchiveWindowTest, AFilledArchiveShowsItsPatientsAndTheExaminationsOfTheCurrentOne) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  Select(ivanov_);
  EXPECT_EQ(f.StaticText1->text(), "Список пациентов : 3 чел.");
  EXPECT_EQ(f.StaticText2->text(), "Список обследований : Иванов Иван Петрович");
  EXPECT_EQ(f.DBGridPts->Model()->rowCount(), 3);
  EXPECT_EQ(f.DBGridExams8_12->Model()->rowCount(), 2);
  EXPECT_EQ(f.DBGridExams8_1->Model()->rowCount(), 2);
  EXPECT_EQ(EnabledExamCommands(f),
            (std::vector<std::string>{"AnalysExam", "DeleteExam", "MarkAllExams", "ReCalcExams", "Prognosis"}));
  EXPECT_EQ(f.DBEditDiagnose->text(), "ИБС");
  EXPECT_EQ(f.DBEditComment->text(), "контроль 1");
  // Patient columns: birth date and sex as the list shows them.
  const DataSetModel* pts = f.DBGridPts->Model();
  const int row = module_->DataSetPatients.RecNo();
  EXPECT_EQ(pts->index(row, 2).data().toString(), "17-05-1951");
  EXPECT_EQ(pts->index(row, 5).data().toString(), "4");
  // Conclusions show "..." and give the whole text as the hint.
  const DataSetModel* atrial = f.DBGridExams8_12->Model();
  EXPECT_EQ(atrial->index(0, 11).data().toString(), "...");
  EXPECT_FALSE(atrial->index(0, 11).data(Qt::ToolTipRole).toString().contains(QChar(7)));
  // Column hints: norms, the QT norm by the patient's sex.
  EXPECT_EQ(atrial->index(0, 3).data(Qt::ToolTipRole).toString(), "Норма: 60-90 уд/мин");
  EXPECT_EQ(f.DBGridExams7_12->Model()->index(0, 5).data(Qt::ToolTipRole).toString(), "Норма: 330-450 мc");
  EXPECT_EQ(f.DBGridExams7_1->Model()->index(0, 7).data(Qt::ToolTipRole).toString(), "Норма: больше 2.5 мс/RR");
  EXPECT_TRUE(atrial->index(0, 0).data(Qt::ToolTipRole).toString().isEmpty());
  Select(petrova_);
  EXPECT_EQ(f.DBGridExams7_12->Model()->index(0, 5).data(Qt::ToolTipRole).toString(), "Норма: 340-460 мc");

  // A patient without examinations: the examination commands are off.
  Select(sidorov_);
  EXPECT_TRUE(EnabledExamCommands(f).empty());
  EXPECT_EQ(f.StaticText2->text(), "Список обследований : Сидоров Олег Ильич");

  // The picture with the dates as the program shows them.
  module_->SetDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
  module_->ReopenMainDataSets();
  Select(ivanov_);
  f.PageControlECG12->setCurrentWidget(f.TabSheetECG12_8);
  EXPECT_EQ(f.DBEditDoctor->text(), "Смирнова Елена Викторовна");
  EXPECT_EQ(f.StaticText2->text(), "Список обследований : Иванов Иван Петрович");
  EXPECT_TRUE(f.AnalysExam->isEnabled());
  EXPECT_TRUE(SavePicture(f, "archive.png"));
}

// Under the English module the examination lists speak English: the column
// titles and every value text computed for the rows, the coded ones included.
TEST_F(ArchiveWindowTest, TheEnglishModuleGivesEnglishExaminationLists) {
  StoreFixture();
  Exec("UPDATE EXAMINATION_ENTRY SET FQRS = 1, IAB = 3, P_ALPHA = 2, MVP_SCORE = 4, P_TFV_V1 = 0 WHERE METHOD = 1");
  // Afternoon recordings, the English locale's times with "PM".
  Exec("UPDATE EXAMINATION_ENTRY SET CREATION_DATE = CREATION_DATE + 0.25");
  std::shared_ptr<const LanguageModule> english = LanguageModule::Open(Z8_ENU_MODULE);
  ASSERT_NE(english, nullptr);
  SetCurrentResourceModule(english);
  // The program's locale in English mode.
  module_->SetDisplayLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  module_->ReopenMainDataSets();
  TArchiveECG8Form& f = Open();
  Select(ivanov_);
  const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
  QStringList shown;
  for (ArchiveGrid* grid : {f.DBGridExams8_12, f.DBGridExams7_12, f.DBGridExams7_1, f.DBGridExams8_1}) {
    const DataSetModel* model = grid->Model();
    ASSERT_GT(model->rowCount(), 0);
    for (int c = 0; c < model->columnCount(); ++c) {
      shown << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      for (int r = 0; r < model->rowCount(); ++r) shown << model->index(r, c).data().toString();
    }
  }
  for (const QString& text : shown) EXPECT_FALSE(text.contains(cyrillic)) << text.toStdString();
  for (const char* value : {"present", "partial IAB type 2", "left deviation", "medium (4)", "monophasic P wave"})
    EXPECT_TRUE(shown.contains(QString::fromLatin1(value))) << value;
  // The time of every list whole, 24-hour as in Russian, and its column wide
  // enough to show it without an ellipsis.
  const QRegularExpression wholeTime(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
  EXPECT_EQ(f.DBGridExams8_12->Model()->index(0, 1).data().toString(), "16:20:00");
  EXPECT_EQ(f.DBGridExams8_1->Model()->index(0, 1).data().toString(), "16:23:00");
  for (ArchiveGrid* grid : {f.DBGridExams8_12, f.DBGridExams7_12, f.DBGridExams7_1, f.DBGridExams8_1}) {
    SCOPED_TRACE(grid->objectName().toStdString());
    const DataSetModel* model = grid->Model();
    // The room a cell gives its text: the focus frame's margin and a pixel
    // each side, and the grid line.
    const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1) + 1;
    for (int r = 0; r < model->rowCount(); ++r) {
      const QString time = model->index(r, 1).data().toString();
      EXPECT_TRUE(wholeTime.match(time).hasMatch()) << time.toStdString();
      EXPECT_GE(grid->columnWidth(1), grid->fontMetrics().horizontalAdvance(time) + margins) << time.toStdString();
    }
  }
  f.PageControlECG12->setCurrentWidget(f.TabSheetECG12_8);
  EXPECT_TRUE(SavePicture(f, "archive-english-atrial.png"));
  f.PageControlECG12->setCurrentWidget(f.TabSheetECG12_7);
  EXPECT_TRUE(SavePicture(f, "archive-english-ventricular.png"));
  Close();
  SetCurrentResourceModule(nullptr);
}

TEST_F(ArchiveWindowTest, IncrementalSearchFindsTheFirstNameThatBeginsWithTheText) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  const struct {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"пет", "Петрова Анна Сергеевна"},    // any case
      {"СИДОРОВ О", "Сидоров Олег Ильич"},   // blanks belong to the text
      {"", "Сидоров Олег Ильич"},            // a cleared box keeps the patient found
      {"Ив", "Иванов Иван Петрович"},
      {"Яковлев", "Иванов Иван Петрович"},  // nothing matches: the cursor stays
  };
  for (const auto& c : cases) {
    f.EditSearch->setText(QString::fromUtf8(c.typed));
    QApplication::processEvents();
    EXPECT_EQ(CurrentName(), c.expected) << c.typed;
    EXPECT_FALSE(f.ExamsStateLocked);
    EXPECT_EQ(f.StaticText2->text().toStdString(), std::string("Список обследований : ") + c.expected);
  }
  // Typing into the edit works the same.
  f.EditSearch->clear();
  for (QChar ch : QStringLiteral("Сид"))
    QTest::sendKeyEvent(QTest::Click, f.EditSearch, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  EXPECT_EQ(CurrentName(), "Сидоров Олег Ильич");
}

TEST_F(ArchiveWindowTest, AHeldArrowKeyRefreshesTheExaminationSideOnceItIsReleased) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  Select(ivanov_);
  f.DBGridPts->setFocus();
  QTest::keyPress(f.DBGridPts, Qt::Key_Down);
  EXPECT_EQ(CurrentName(), "Петрова Анна Сергеевна");
  EXPECT_TRUE(f.ExamsStateLocked);
  EXPECT_EQ(f.StaticText2->text(), "Список обследований : Иванов Иван Петрович") << "quiet while the key is down";
  QTest::keyRelease(f.DBGridPts, Qt::Key_Down);
  EXPECT_FALSE(f.ExamsStateLocked);
  EXPECT_EQ(f.StaticText2->text(), "Список обследований : Петрова Анна Сергеевна");
  // With Shift held every move refreshes at once.
  QTest::keyPress(f.DBGridPts, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_FALSE(f.ExamsStateLocked);
  EXPECT_EQ(f.StaticText2->text(), "Список обследований : Сидоров Олег Ильич");
  QTest::keyRelease(f.DBGridPts, Qt::Key_Down, Qt::ShiftModifier);
  // A key released elsewhere leaves nothing locked.
  QTest::keyPress(f.DBGridPts, Qt::Key_Up);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(f.DBGridPts, &out);
  EXPECT_FALSE(f.ExamsStateLocked);
  EXPECT_EQ(f.StaticText2->text(), "Список обследований : Петрова Анна Сергеевна");
}

TEST_F(ArchiveWindowTest, TheSelectionNarrowsTheListsAndIsDescribedInTheStatusBar) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  watcher.dialog = [](QDialog* d) {
    if (d->objectName() != "ArchiveFilterForm") return;
    d->findChild<QRadioButton*>("RadioMale")->setChecked(true);
    d->findChild<QLineEdit*>("MaskEditCity")->setText(QStringLiteral("Сама"));
    QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
  };
  Select(sidorov_);
  f.DBGridPts->MarkRow(0);
  f.SBFilter->click();  // down: the selection window
  EXPECT_TRUE(f.SBFilter->isChecked());
  EXPECT_EQ(f.DBGridPts->Model()->rowCount(), 2);
  EXPECT_EQ(CurrentName(), "Сидоров Олег Ильич") << "the current patient stays current";
  EXPECT_EQ(f.StatusPanels[2]->text(), "Включены: Пол М;Город: Сама; ");
  EXPECT_EQ(f.StaticText1->text(), "Список пациентов : 2 чел.");
  EXPECT_EQ(f.DBGridPts->MarkCount(), 0);
  EXPECT_FALSE(f.ExamsStateLocked);

  f.SBFilter->click();  // up: the whole archive, the criteria kept for the next time
  EXPECT_EQ(f.DBGridPts->Model()->rowCount(), 3);
  EXPECT_EQ(f.StatusPanels[2]->text(), "Включены: Все");
  EXPECT_EQ(f.Filter.Sex, 'M');

  // The description of every criterion, in the order of the status bar.
  f.Filter = PatientFilter{};
  f.Filter.Sex = 'F';
  f.Filter.BirthFrom = z8::EncodeDate(1950, 1, 2);
  f.Filter.BirthTo = z8::EncodeDate(1970, 12, 31);
  f.Filter.ExamTo = z8::EncodeDate(2025, 6, 30);
  f.Filter.DoctorIds = {doctor_.id};
  f.Filter.PhoneText = "846";
  f.SBFilter->setChecked(true);
  f.ShowFilterDescription();
  EXPECT_EQ(f.StatusPanels[2]->text(),
            "Включены: Пол Ж; от 02-01-1950 г.р.; до 31-12-1970 г.р.;Обследовались до 30-06-2025; "
            "Врач: Смирнова Елена Викторовна; Телефон: 846; ");
}

TEST_F(ArchiveWindowTest, ThePatientListGoesToItsPrintPreview) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ASSERT_TRUE(f.PrintPatients->isEnabled());
  EXPECT_GE(PreviewPageCount<TPreviewGridsForm>([&f] { f.PrintPatientsExecute(); }), 1);
  EXPECT_FALSE(f.ExamsStateLocked);
  EXPECT_FALSE(f.SBPrintPts->isChecked());
}

TEST_F(ArchiveWindowTest, TitleClicksSortThePatientsAndTheOrderIsKept) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  QHeaderView* header = f.DBGridPts->horizontalHeader();
  // The window open now: the test opens a second one after closing the first.
  auto firstName = [&] { return form_->DBGridPts->Model()->index(0, 1).data().toString().toStdString(); };
  EXPECT_EQ(firstName(), "Иванов Иван Петрович");
  Select(petrova_);
  header->sectionClicked(1);  // NAME again: descending
  EXPECT_EQ(firstName(), "Сидоров Олег Ильич");
  EXPECT_EQ(CurrentName(), "Петрова Анна Сергеевна") << "the current patient stays current";
  header->sectionClicked(2);  // birth date, ascending
  EXPECT_EQ(firstName(), "Иванов Иван Петрович");
  header->sectionClicked(2);
  EXPECT_EQ(firstName(), "Сидоров Олег Ильич");
  header->sectionClicked(4);  // the address title does not sort
  EXPECT_EQ(header->sortIndicatorSection(), 2);

  // Closing keeps the layout and the current patient; a new window starts with both.
  f.done(mrCancel);
  Close();
  TArchiveECG8Form& again = Open();
  EXPECT_EQ(again.DBGridPts->horizontalHeader()->sortIndicatorSection(), 2);
  EXPECT_EQ(firstName(), "Сидоров Олег Ильич");
  EXPECT_EQ(CurrentName(), "Петрова Анна Сергеевна");
}

TEST_F(ArchiveWindowTest, TheEditedCardIsStoredAndTheListStandsOnItsPatient) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  watcher.dialog = [](QDialog* d) {
    if (d->objectName() != "PatDataForm") return;
    d->findChild<QLineEdit*>("EditCity")->setText(QStringLiteral("Тольятти"));
    QMetaObject::invokeMethod(d->findChild<QAbstractButton*>("SBOk"), "click", Qt::QueuedConnection);
  };
  // A patient without examinations too: the card edits the patient alone.
  for (const Patient* p : {&petrova_, &sidorov_}) {
    Select(*p);
    f.EditPatientExecute();
    EXPECT_EQ(One("SELECT CITY FROM PATIENT WHERE PATIENT_ID = " + std::to_string(p->id)), "Тольятти");
    EXPECT_EQ(CurrentName(), p->name);
    EXPECT_EQ(f.DBGridPts->MarkedKeys(), std::vector<std::int64_t>{p->id});
    EXPECT_TRUE(f.DBGridPts->Model()->index(module_->DataSetPatients.RecNo(), 4).data().toString().startsWith("Тольятти"));
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM EXAMINATION"), 3) << "the card stores no examination";
}

TEST_F(ArchiveWindowTest, DeletingPatientsWithTheLastRowMarkedReopensOnTheFirstPatient) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;  // answers Yes
  f.DBGridPts->MarkRow(0);
  f.DBGridPts->MarkRow(2);
  f.UpdateMarksStatus();
  EXPECT_EQ(f.StatusPanels[1]->text(), "Отмеч.: пац-тов 2, обслед-й 0");
  f.DeletePatientExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], "Отмечено записей: 2. Удалить все отмеченные ?");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM PATIENT"), 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM EXAMINATION WHERE PATIENT_ID = " + std::to_string(ivanov_.id)), 0);
  EXPECT_EQ(CurrentName(), "Петрова Анна Сергеевна");
  EXPECT_EQ(f.StaticText1->text(), "Список пациентов : 1 чел.");
  EXPECT_EQ(f.StatusPanels[1]->text(), "Отмеч.: пац-тов 0, обслед-й 0");
  EXPECT_FALSE(f.SBDeletePat->isChecked());

  // Without marks the command asks for them and changes nothing.
  f.DeletePatientExecute();
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_EQ(watcher.texts[1], ResStr(Z8res::_MarkPtsToDelete));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM PATIENT"), 1);
}

TEST_F(ArchiveWindowTest, ExaminationMarksDoNotOutliveTheirPatient) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  Select(ivanov_);
  f.MarkAllExamsExecute();
  EXPECT_EQ(f.StatusPanels[1]->text(), "Отмеч.: пац-тов 0, обслед-й 4");
  Select(petrova_);
  EXPECT_EQ(f.StatusPanels[1]->text(), "Отмеч.: пац-тов 0, обслед-й 0");
  f.DeleteExamExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_MarkExamsToDelete));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM EXAMINATION_ENTRY"), 6);

  // A row marked on both pages of one list is one entry: asked and deleted once.
  Select(ivanov_);
  f.DBGridExams8_12->MarkRow(1);
  f.DBGridExams7_12->MarkRow(1);
  f.DeleteExamExecute();
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_EQ(watcher.texts[1], "Отмечено обследований: 1. Удалить все отмеченные ?");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM EXAMINATION_ENTRY"), 5);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM EXAMINATION"), 3) << "the examination row stays";
  EXPECT_EQ(CurrentName(), "Иванов Иван Петрович");
  EXPECT_EQ(f.DBGridExams8_12->Model()->rowCount(), 1);
  EXPECT_EQ(f.DBGridPts->Model()->index(module_->DataSetPatients.RecNo(), 5).data().toString(), "3");
}

TEST_F(ArchiveWindowTest, CancelDuringTheFirstPatientFinishesItsExaminationAndTidiesUp) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  measurement_.cancelAtFirst = true;
  f.MarkAllPtsExecute();
  f.ReCalcPtsExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], "Отмечено записей: 3. Пересчитать все отмеченные ?");
  // One examination of the first patient, its 12-lead entry, then the stop.
  ASSERT_EQ(measurement_.measured.size(), 1u);
  EXPECT_FALSE(f.ExamsStateLocked);
  EXPECT_FALSE(ProgressForm->isVisible());
  EXPECT_EQ(ProgressForm->windowModality(), Qt::NonModal);
  EXPECT_EQ(f.DBGridPts->MarkCount(), 0);
  EXPECT_TRUE(f.ReCalcPts->isEnabled());
  EXPECT_TRUE(f.Panel1->isEnabled());
  EXPECT_TRUE(static_cast<bool>(module_->DataSetExams12.afterScroll));

  // Without a cancel every examination of every marked patient: 3 examinations, 6 entries.
  measurement_.cancelAtFirst = false;
  measurement_.measured.clear();
  f.MarkAllPtsExecute();
  f.ReCalcPtsExecute();
  EXPECT_EQ(measurement_.measured.size(), 6u);
  std::set<std::pair<int, int>> distinct(measurement_.measured.begin(), measurement_.measured.end());
  EXPECT_EQ(distinct.size(), 6u) << "every entry once";
}

// "Отметить все записи" marks the lists of the sub-pages in view, so that the
// user sees the marks and the recalculation of that page processes them.
TEST_F(ArchiveWindowTest, MarkingAllOnTheAtrialPagesMarksTheListsInView) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  Select(ivanov_);
  f.PageControlECG12->setCurrentWidget(f.TabSheetECG12_8);
  f.PageControlECG1->setCurrentWidget(f.TabSheetECG1_8);
  f.MarkAllExamsExecute();
  EXPECT_EQ(f.DBGridExams8_12->MarkCount(), 2);
  EXPECT_EQ(f.DBGridExams8_1->MarkCount(), 2);
  EXPECT_EQ(f.DBGridExams7_12->MarkCount(), 0);
  EXPECT_EQ(f.DBGridExams7_1->MarkCount(), 0);
  f.ReCalcExamsExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], "Отмечено обследований: 2. Пересчитать все отмеченные ?");
  EXPECT_EQ(measurement_.measured.size(), 4u);  // both examinations, each with its two entries
}

TEST_F(ArchiveWindowTest, RecalculatingExaminationsProcessesWhatTheQuestionCounts) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  Select(ivanov_);
  // Marks on both pages of the 12-lead list: one examination marked twice, one once.
  f.DBGridExams8_12->MarkRow(0);
  f.DBGridExams7_12->MarkRow(0);
  f.DBGridExams7_12->MarkRow(1);
  f.PageControlECG12->setCurrentWidget(f.TabSheetECG12_8);
  f.ReCalcExamsExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], "Отмечено обследований: 2. Пересчитать все отмеченные ?");
  // Both examinations, each with its two entries.
  EXPECT_EQ(measurement_.measured.size(), 4u);
  EXPECT_FALSE(f.ExamsStateLocked);
  EXPECT_EQ(f.StatusPanels[1]->text(), "Отмеч.: пац-тов 0, обслед-й 0");
}

// Marked patients and examinations deleted at another workstation before their
// turn: the rest is recalculated and the user is told in the interface language
// how many were not, instead of the command stopping at the first with the
// archive library's English error. A prognosis on an examination deleted there
// says so too.
TEST_F(ArchiveWindowTest, WhatWasDeletedElsewhereIsSkippedAndCountedNotAnError) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  const auto deleteExam = [this](std::int64_t id) {
    Exec("DELETE FROM EXAMINATION_ENTRY WHERE EXAMINATION_ID = " + std::to_string(id));
    Exec("DELETE FROM EXAMINATION WHERE EXAMINATION_ID = " + std::to_string(id));
  };
  const std::string afresh = " Списки архива прочитаны заново.";

  // Both examinations of Иванов marked, the first of them deleted.
  Select(ivanov_);
  f.PageControlECG12->setCurrentWidget(f.TabSheetECG12_8);
  f.MarkAllExamsExecute();
  ASSERT_EQ(f.DBGridExams8_12->MarkCount(), 2);
  const std::int64_t first = module_->DataSetExams12.AsInteger("EXAMINATION_ID");
  deleteExam(first);
  f.ReCalcExamsExecute();
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_EQ(watcher.texts[1].toStdString(),
            "Обследований, удаленных из архива на другой рабочей станции, не пересчитано: 1." + afresh);
  ASSERT_EQ(measurement_.measured.size(), 2u) << "the other examination, both its entries";
  EXPECT_NE(measurement_.measured[0].first, first);
  EXPECT_EQ(f.DBGridExams8_12->MarkCount(), 0);
  EXPECT_EQ(f.DBGridExams8_12->Model()->rowCount(), 1) << "the lists read afresh";

  // All patients marked; Петрова, after Иванов in the list, deleted with her
  // examination while Иванов's is measured.
  watcher.texts.clear();
  measurement_.measured.clear();
  Select(petrova_);
  const std::int64_t hers = module_->DataSetExams12.AsInteger("EXAMINATION_ID");
  f.MarkAllPtsExecute();
  measurement_.duringFirst = [&] {
    deleteExam(hers);
    Exec("DELETE FROM PATIENT WHERE PATIENT_ID = " + std::to_string(petrova_.id));
  };
  f.ReCalcPtsExecute();
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_EQ(watcher.texts[0].toStdString(), "Отмечено записей: 3. Пересчитать все отмеченные ?");
  EXPECT_EQ(watcher.texts[1].toStdString(),
            "Пациентов, удаленных из архива на другой рабочей станции, не пересчитано: 1." + afresh);
  EXPECT_EQ(measurement_.measured.size(), 2u) << "Иванов's remaining examination only";
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM PATIENT"), 2) << "no record merged or made";

  // A prognosis on Иванов's remaining examination, deleted meanwhile.
  watcher.texts.clear();
  Select(ivanov_);
  int prognoses = 0;
  ArchiveWindowHooks hooks;
  hooks.prognosis = [&](QWidget*, Examination*, ExaminationEntry*, ExaminationEntry*) { ++prognoses; };
  f.SetHooks(hooks);
  deleteExam(module_->DataSetExams12.AsInteger("EXAMINATION_ID"));
  f.PrognosisExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0].toStdString(),
            "Обследование удалено из архива на другой рабочей станции." + afresh);
  EXPECT_EQ(prognoses, 0);
  EXPECT_TRUE(windowUi_.errors.empty() && ui_.errors.empty());
}

// ---- Analysis of an archived entry ----------------------------------------------

std::vector<std::int32_t> ReadSamples(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::int32_t> samples;
  unsigned char b[4];
  while (in.read(reinterpret_cast<char*>(b), 4))
    samples.push_back(static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24));
  return samples;
}

struct AnalysisSeen {
  int calls = 0;
  int entry = -1;
  std::uint8_t analysisKind = 99;
  std::vector<std::string> curveNames;
  std::vector<std::int32_t> lead6;
  std::vector<std::int32_t> single;
};

ArchiveWindowHooks Recording(AnalysisSeen& seen) {
  ArchiveWindowHooks hooks;
  auto note = [&seen](Examination* exam, int entry, TSigScreen* surface) {
    ++seen.calls;
    seen.entry = entry;
    seen.analysisKind = exam->entries[std::size_t(entry)]->analysisKind;
    seen.curveNames.clear();
    for (std::size_t i = 0; i < surface->Curves.size(); ++i)
      seen.curveNames.push_back(surface->GetCurveName(int(i)).toStdString());
    seen.lead6 = exam->entries[0]->GetSignal(6)->samples;
    if (exam->entries.size() > 1) seen.single = exam->entries[1]->GetSignal(0)->samples;
  };
  hooks.analyse12 = [note](QWidget*, Examination* exam, TSigScreen* surface) {
    note(exam, 0, surface);
    return 1;
  };
  hooks.analyse1 = [note](QWidget*, Examination* exam, int entry, TSigScreen* surface) {
    note(exam, entry, surface);
    return 1;
  };
  return hooks;
}

// The fixture archive in the window, on the first patient, with the analysis screens recorded.
#define OPEN_FOR_ANALYSIS(f, seen) \
  StoreFixture();                  \
  TArchiveECG8Form& f = Open();    \
  AnalysisSeen seen;               \
  f.SetHooks(Recording(seen));     \
  Select(ivanov_)

TEST_F(ArchiveWindowTest, AnalysingAnEntryDumpsItsSamplesAndOpensTheScreenOfItsPage) {
  ModalWatcher watcher;
  OPEN_FOR_ANALYSIS(f, seen);
  module_->DataSetExams12.SetRecNo(1);
  const std::int64_t entry = module_->DataSetExams12.AsInteger("EXAMINATION_ENTRY_ID");

  // The ventricular page of the 12-lead list.
  f.PageControlExams->setCurrentWidget(f.TabSheetECG12);
  f.PageControlECG12->setCurrentWidget(f.TabSheetECG12_7);
  f.AnalysExamExecute();
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.analysisKind, 0);
  EXPECT_EQ(seen.curveNames, (std::vector<std::string>{"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4",
                                                       "V5", "V6"}));
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  const fs::path ecg12 = dir_ / "SAVED_ECG" / "ECG12";
  for (const char* name : {"1", "2", "V1", "V2", "V3", "V4", "V5", "V6"})
    EXPECT_EQ(fs::file_size(ecg12 / name), 10000u * 4) << name;
  EXPECT_EQ(ReadSamples(ecg12 / "V1"), seen.lead6);
  EXPECT_EQ(ReadSamples(dir_ / "SAVED_ECG" / "ECG1" / "II"), seen.single);
  // Back on the row it was opened from.
  EXPECT_EQ(module_->DataSetExams12.AsInteger("EXAMINATION_ENTRY_ID"), entry);
  EXPECT_FALSE(f.AnalysisBusy);
  EXPECT_FALSE(f.SBAnalysExam->isChecked());

  // The atrial page of the single-lead list opens entry 1, with its lead's name.
  f.PageControlExams->setCurrentWidget(f.TabSheetECG1);
  f.PageControlECG1->setCurrentWidget(f.TabSheetECG1_8);
  f.AnalysExamExecute();
  ASSERT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.entry, 1);
  EXPECT_EQ(seen.analysisKind, 1);
  EXPECT_EQ(seen.curveNames, (std::vector<std::string>{"II"}));

  // Its ventricular page opens the same entry 1 in the ventricular variant.
  f.PageControlECG1->setCurrentWidget(f.TabSheetECG1_7);
  f.AnalysExamExecute();
  ASSERT_EQ(seen.calls, 3);
  EXPECT_EQ(seen.entry, 1);
  EXPECT_EQ(seen.analysisKind, 0);
}

TEST_F(ArchiveWindowTest, ADumpThatCannotBeWrittenIsToldAndTheAnalysisStillOpens) {
  ModalWatcher watcher;
  OPEN_FOR_ANALYSIS(f, seen);

  // A file where the dump folder should be.
  std::ofstream(dir_ / "blocked") << "x";
  f.SetDumpRoot(QString::fromStdString((dir_ / "blocked").string()));
  f.AnalysExamExecute();
  EXPECT_EQ(seen.calls, 1);
  ASSERT_EQ(watcher.texts.size(), 2);  // the 12-lead folder, the single-lead folder
  EXPECT_TRUE(watcher.texts[0].contains("недоступна для записи")) << watcher.texts[0].toStdString();

  // A lead name from the archive that is no lead's name never names a file.
  Exec("UPDATE SIGNAL SET NAME = '/sx' WHERE NAME = 'II'");
  f.SetDumpRoot(QString::fromStdString((dir_ / "dumps").string()));
  watcher.texts.clear();
  f.PageControlExams->setCurrentWidget(f.TabSheetECG1);
  f.AnalysExamExecute();
  EXPECT_EQ(seen.calls, 2);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].contains("неизвестное имя отведения")) << watcher.texts[0].toStdString();
  EXPECT_FALSE(fs::exists("/sx"));
  EXPECT_FALSE(fs::exists(dir_ / "dumps" / "ECG1" / "sx"));
}

TEST_F(ArchiveWindowTest, PrognosisTakesTheTwelveLeadAndTheSingleLeadEntryOfOneExamination) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  int calls = 0;
  std::uint8_t kind12 = 0, kind1 = 0;
  ArchiveWindowHooks hooks;
  hooks.prognosis = [&](QWidget*, Examination* exam, ExaminationEntry* entry12, ExaminationEntry* entry1) {
    ++calls;
    EXPECT_EQ(exam->entries[0].get(), entry12);
    kind12 = entry12->kind;
    kind1 = entry1->kind;
  };
  f.SetHooks(hooks);
  Select(ivanov_);
  f.SBPrognosis->setChecked(true);  // a click puts it down
  f.PrognosisExecute();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(kind12, EntryKindLeads12);
  EXPECT_EQ(kind1, EntryKindSingleLead);
  EXPECT_FALSE(f.SBPrognosis->isChecked());
  EXPECT_TRUE(watcher.texts.isEmpty());

  // The two lists on different rows: never a prognosis from two examinations,
  // but the one of the list in view, with both its entries.
  module_->DataSetExams12.afterScroll = nullptr;
  module_->DataSetExams12.SetRecNo(1);
  const std::int64_t second = module_->DataSetExams12.AsInteger("EXAMINATION_ID");
  ASSERT_NE(module_->DataSetExamsZ7_1.AsInteger("EXAMINATION_ID"), second);
  int seenExam = 0;
  hooks.prognosis = [&](QWidget*, Examination* exam, ExaminationEntry* entry12, ExaminationEntry* entry1) {
    ++calls;
    seenExam = exam->id;
    EXPECT_EQ(exam->entries[0].get(), entry12);
    EXPECT_EQ(exam->entries[1].get(), entry1);
  };
  f.SetHooks(hooks);
  f.PrognosisExecute();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(seenExam, second);
  EXPECT_TRUE(watcher.texts.isEmpty());
}

// Examinations A (both recordings), B (12-lead only) and C (both) of one patient:
// the 12-lead list has three rows, the single-lead list two, so from B on the
// row numbers of the two lists name different examinations.
TEST_F(ArchiveWindowTest, PrognosisPairsTheEntriesOfOneExaminationAndRefusesOnlyAnIncompleteOne) {
  doctor_.name = "Смирнова Елена Викторовна";
  module_->AddDoctor(doctor_);
  const Patient p = StorePatient("Кузнецов Пётр Андреевич", 'M', 1949);
  int ids[3] = {};
  for (int i = 0; i < 3; ++i) {
    auto exam = z8test::SyntheticExamination('S', p.id);
    exam->patient = p;
    exam->SetDoctor(doctor_);
    exam->creationDate = z8::EncodeDate(2025, 4 + i, 2) + z8::EncodeTime(9, 0, 0);
    exam->entries[0]->creationDate = exam->creationDate;
    exam->entries[1]->creationDate = exam->creationDate + z8::EncodeTime(0, 5, 0);
    exam->entries[0]->data7.ALPHAQRS_T = 100 + i;  // tells the 12-lead entries apart
    exam->entries[1]->data7.VAR_T_AMP = 10 + i;    // and the single-lead ones
    if (i == 1) exam->entries.pop_back();
    module_->StoreNewExamination(*exam);
    ids[i] = exam->id;
  }
  module_->ReopenMainDataSets();
  TArchiveECG8Form& f = Open();
  ModalWatcher watcher;
  struct Seen {
    int calls = 0, exam = 0, angle = 0, alternans = 0;
  } seen;
  ArchiveWindowHooks hooks;
  hooks.prognosis = [&](QWidget*, Examination* exam, ExaminationEntry* entry12, ExaminationEntry* entry1) {
    ++seen.calls;
    seen.exam = exam->id;
    seen.angle = entry12->data7.ALPHAQRS_T;
    seen.alternans = entry1->data7.VAR_T_AMP;
  };
  f.SetHooks(hooks);
  Select(p);
  ASSERT_EQ(module_->DataSetExams12.RecordCount(), 3);
  ASSERT_EQ(module_->DataSetExamsZ7_1.RecordCount(), 2);
  BrowseDataSet& set12 = module_->DataSetExams12;
  const auto standOn = [&](BrowseDataSet& set, int id) {
    ASSERT_TRUE(set.Locate("EXAMINATION_ID", FieldValue(std::int64_t(id))));
    QApplication::processEvents();
  };

  // C on the 12-lead page: its own two entries.
  f.PageControlExams->setCurrentWidget(f.TabSheetECG12);
  standOn(set12, ids[2]);
  f.PrognosisExecute();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.exam, ids[2]);
  EXPECT_EQ(seen.angle, 102);
  EXPECT_EQ(seen.alternans, 12);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();

  // B lacks its single-lead entry: refused, and never paired with C's.
  standOn(set12, ids[1]);
  f.PrognosisExecute();
  EXPECT_EQ(seen.calls, 1);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_NoPrognosis));

  // A on the single-lead page, and C again from there.
  f.PageControlExams->setCurrentWidget(f.TabSheetECG1);
  for (int i : {0, 2}) {
    standOn(module_->DataSetExamsZ7_1, ids[i]);
    f.PrognosisExecute();
    EXPECT_EQ(seen.exam, ids[i]);
    EXPECT_EQ(seen.angle, 100 + i);
    EXPECT_EQ(seen.alternans, 10 + i);
  }
  EXPECT_EQ(seen.calls, 3);
  EXPECT_EQ(watcher.texts.size(), 1);
}

TEST(SampleDumps, FilesAreNamedByLeadNamesOnly) {
  EXPECT_EQ(z8::dumps::Files12('A').size(), 4u);
  EXPECT_EQ(z8::dumps::Files12('S')[2].lead, 6);
  EXPECT_EQ(z8::dumps::Files12('6')[2].lead, 2);
  const fs::path folder = "/data/SAVED_ECG/ECG1";
  for (const char* good : {"I", "aVF", "V6", "D*", "Ab", "1", "11"})
    EXPECT_EQ(z8::dumps::FilePath(folder, good), folder / good) << good;
  for (const char* bad : {"", "..", "../V1", "V1/..", "/etc/passwd", "V7", "12", "i"})
    EXPECT_FALSE(z8::dumps::FilePath(folder, bad)) << bad;
}

// ---- Export and import ---------------------------------------------------------------

// Answers the program's file dialog with `file`.
std::function<void(QDialog*)> ChooseInFileDialog(const fs::path& file) {
  return [file](QDialog* d) {
    if (auto* fd = qobject_cast<QFileDialog*>(d)) {
      ChooseFileInDialog(fd, QString::fromStdString(file.string()));
    }
  };
}

TEST_F(ArchiveWindowTest, ExportedPatientsComeBackByImportAndTheImportShowsItsSummary) {
  StoreFixture();
  TArchiveECG8Form& f = Open();
  const fs::path file = dir_ / "exchange.xml";
  ModalWatcher watcher;
  watcher.dialog = ChooseInFileDialog(file);
  Select(ivanov_);
  f.DBGridPts->MarkRow(module_->DataSetPatients.RecNo());
  f.ExportExecute();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(watcher.texts.size(), 1);  // the question
  EXPECT_EQ(f.DBGridPts->MarkCount(), 0);
  EXPECT_FALSE(f.ExamsStateLocked);

  module_->DeletePatient(ivanov_.id);
  module_->ReopenMainDataSets();
  watcher.texts.clear();
  f.ImportExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].contains("exchange.xml")) << watcher.texts[0].toStdString();
  EXPECT_EQ(CurrentName(), "Иванов Иван Петрович") << "the list stands on the imported patient";
  EXPECT_EQ(f.DBGridExams8_12->Model()->rowCount(), 2);
  EXPECT_FALSE(f.PanelArchiveOps->isVisible());
  EXPECT_TRUE(f.Import->isEnabled());

  // A file that is no exchange file: the summary says so and the lists stay.
  std::ofstream(dir_ / "broken.xml") << "<Zelmora8Win32v8ExportData><Patient>";
  watcher.texts.clear();
  watcher.dialog = ChooseInFileDialog(dir_ / "broken.xml");
  f.ImportExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM PATIENT"), 3);
}

// Restores the home folder, the configuration folder and the current folder
// of the process.
class ProcessFolders {
 public:
  ProcessFolders() : cwd_(fs::current_path()) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* v = std::getenv(name)) saved_[name] = v;
  }
  ~ProcessFolders() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      auto it = saved_.find(name);
      if (it == saved_.end())
        ::unsetenv(name);
      else
        ::setenv(name, it->second.c_str(), 1);
    }
    fs::current_path(cwd_);
  }

 private:
  fs::path cwd_;
  std::map<std::string, std::string> saved_;
};

// The file dialogs open in the user's documents at first, never in the
// process's current folder (where the last sample dump left it), then in the
// folder of the last exchange file, also when the window is opened again.
TEST_F(ArchiveWindowTest, TheFileDialogsOpenInTheDocumentsThenInTheFolderLastUsed) {
  StoreFixture();
  ProcessFolders restore;
  const fs::path home = dir_ / "home";
  fs::create_directories(home / "Documents");
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  const fs::path dump = dir_ / "SAVED_ECG" / "ECG1";
  fs::create_directories(dump);
  fs::current_path(dump);
  const fs::path chosen = dir_ / "exchange files";
  fs::create_directories(chosen);
  const fs::path file = chosen / "patients.xml";

  QStringList opened;
  QString summary;
  ModalWatcher watcher;
  watcher.dialog = [&](QDialog* d) {
    if (auto* fd = qobject_cast<QFileDialog*>(d)) {
      opened << fd->directory().absolutePath();
      ChooseFileInDialog(fd, QString::fromStdString(file.string()));
    }
  };
  watcher.choose = [&](const QString& text) {
    if (text.startsWith(QStringLiteral("Импорт из файла"))) {
      summary = text;
      if (QWidget* box = QApplication::activeModalWidget()) {
        EXPECT_TRUE(SavePicture(*box, "archive-import-summary.png"));
      }
    }
    return QString();
  };
  auto exportIvanov = [&](TArchiveECG8Form& f) {
    Select(ivanov_);
    f.DBGridPts->MarkRow(module_->DataSetPatients.RecNo());
    f.ExportExecute();
  };
  exportIvanov(Open());
  ASSERT_TRUE(fs::exists(file));
  // Read back onto the same patient: the summary says the examinations are there.
  precheck_.answer = z8test::FakePrecheckDialog::kChooseFirstRow;
  form_->ImportExecute();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM EXAMINATION"), 3);
  Close();
  exportIvanov(Open());

  const QString documents = QString::fromStdString((home / "Documents").string());
  const QString folder = QString::fromStdString(chosen.string());
  EXPECT_EQ(opened.join(QStringLiteral(" | ")).toStdString(),
            QStringList({documents, folder, folder}).join(QStringLiteral(" | ")).toStdString());
  EXPECT_TRUE(summary.contains(QStringLiteral("Обследований, которые уже были в архиве (повторно не записаны): 2.")))
      << summary.toStdString();
  EXPECT_TRUE(summary.contains(QStringLiteral("Файл прочитан полностью."))) << summary.toStdString();
}

}  // namespace
