// The user's whole job, end to end: the program starts on an archive of its
// own, the main window's new-patient command opens the road, and every window
// of it is answered as a physician would (patient card, examination data,
// electrode prompt, 12-lead recording from the demonstration recording,
// 12-lead analysis with a save, single-lead recording from the demonstration
// strip, single-lead analysis with a save). Afterwards the archive holds one
// patient with one examination and both recordings, which load back whole.
// The same road once more with a detour: the strip's open dialog cancelled,
// "Ввод" pressed, and the way back to the 12-lead analysis taken.
//
// Left for a person to look at, in the build's test-output/road/ (the detour
// in road-detour/): the archive file and one picture per window of the road.

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "app/startup.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "model/examination.h"
#include "platform/regreader.h"
#include "recording/ecgsamples.h"
#include "recording/electrodes.h"
#include "recording/inputecg1.h"
#include "recording/inputecg12.h"
#include "records/examdata.h"
#include "records/patdata.h"
#include "resources/z8res.h"
#include "review/analysecg1.h"
#include "review/analysecg12.h"
#include "tests/app/apptestsupport.h"
#include "tests/support/recordings.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] ::testing::Environment* const engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

const fs::path kBin = Z8_BIN_DIR;
const char* const kPatientName = "Соколов Андрей Викторович";

// The stored entry of one kind, found by what it holds: entries stored within
// the same moment keep no order by their dates. Null when there is none or
// more than one.
const ExaminationEntry* EntryOfKind(const Examination& exam, bool twelveLead) {
  const ExaminationEntry* found = nullptr;
  for (const auto& entry : exam.entries) {
    if (entry->Is12Lead() != twelveLead) continue;
    if (found) return nullptr;
    found = entry.get();
  }
  return found;
}

// These checks run inside the program's event loop, where a throw would end
// the run as a start failure: a missing lead is a failed check instead.
::testing::AssertionResult HasSamples(const ExaminationEntry& entry, int lead,
                                      const std::vector<std::int32_t>& expected) {
  const auto signal = entry.signals.find(lead);
  if (signal == entry.signals.end() || !signal->second)
    return ::testing::AssertionFailure() << "the entry holds no signal of lead " << lead;
  if (signal->second->samples != expected)
    return ::testing::AssertionFailure() << "lead " << lead << " holds " << signal->second->samples.size()
                                         << " samples other than the " << expected.size() << " recorded";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult HasComplexes(const ExaminationEntry& entry, int lead) {
  const auto qrs = entry.qrsData.find(lead);
  if (qrs == entry.qrsData.end() || !qrs->second)
    return ::testing::AssertionFailure() << "the entry holds no measurement of lead " << lead;
  if (qrs->second->complexes.empty())
    return ::testing::AssertionFailure() << "lead " << lead << " has no complexes marked";
  return ::testing::AssertionSuccess();
}

// F1 on a window, as a person asks for its description: the key goes to the
// window the person works in.
void AskHelp(QWidget* w) {
  w->activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([w] { return w->isActiveWindow(); })) << w->metaObject()->className();
  QTest::keyClick(w, Qt::Key_F1);
}

// Answers every window of the road as it comes up, once per window object,
// and pictures it. Windows it does not know (the measuring wait) are left alone.
class RoadDriver : public QObject {
 public:
  // Pictures go to test-output/`area`.
  explicit RoadDriver(std::string area = "road") : area_(std::move(area)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }

  QStringList seen;      // the windows in the order they came up
  QStringList help;      // the help pages that F1 opened, in order
  QStringList messages;  // texts of the message boxes other than the road's prompts
  int picture = 0;
  int stripLead = -1;    // the lead the single-lead recording was told to record

  // The detour: the strip's first open dialog cancelled and "Ввод" pressed,
  // the strip read and "Возврат" taken back to the 12-lead analysis, which is
  // left with OK again.
  bool detour = false;
  int leadOnReturn = -2;        // the lead the 12-lead analysis showed chosen when come back to
  bool saveOnReturn = true;     // whether it then offered to save

 private:
  bool Handled(QWidget* w) const {
    return std::any_of(handled_.begin(), handled_.end(), [w](const QPointer<QWidget>& p) { return p == w; });
  }
  void Take(QWidget* w, const char* name) {
    handled_.emplace_back(w);
    seen << QString::fromLatin1(name);
  }
  void Picture(QWidget* w, const char* name) {
    const QString file = QString::fromStdString(
        (z8test::TestOutputFolder(area_) / QString::asprintf("road-%02d-%s.png", ++picture, name).toStdString()).string());
    EXPECT_TRUE(w->grab().save(file)) << file.toStdString();
  }
  template <typename F>
  static void Later(QObject* context, F f) {
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
  }
  static void Samples(QWidget* screen, int n) {
    WMEcgSamplesEvent message(n);
    QCoreApplication::sendEvent(screen, &message);
  }

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || Handled(modal)) return;

    if (auto* card = dynamic_cast<TPatDataForm*>(modal)) {
      Take(card, "card");
      card->EditName->setText(QString::fromUtf8(kPatientName));
      card->MaskEditBirthDate->setText(QStringLiteral("12-04-1962"));
      card->RBMale->setChecked(true);
      Picture(card, "patient-card");
      Later(card, [card] { card->SBOk->click(); });
    } else if (auto* data = dynamic_cast<TExamDataForm*>(modal)) {
      Take(data, "data");
      data->EditAPSyst->setText(QStringLiteral("125"));
      data->EditAPDiast->setText(QStringLiteral("80"));
      data->RB2min->setChecked(true);
      Picture(data, "examination-data");
      Later(data, [data] { data->BitBtnOK->click(); });
    } else if (auto* input1 = dynamic_cast<TInputECG1Form*>(modal)) {
      if (!input1->loaded) {
        // The file and the prompt come first. On the detour, with the dialog
        // cancelled, the operator presses "Ввод"; a screen that still has
        // no strip afterwards is a dead end, left by "Возврат".
        if (!detour || !input1->promptShown) return;
        if (!enterPressed_) {
          enterPressed_ = input1;
          Later(input1, [this, input1] {
            input1->InputECG->trigger();
            enterReturned_ = true;
          });
        } else if (enterReturned_ && enterPressed_ == input1 && !Handled(input1)) {
          Take(input1, "dead-end");
          Later(input1, [input1] { input1->CancelECG->trigger(); });
        }
        return;
      }
      Take(input1, "rec1");
      if (detour && !wentBack_) {
        wentBack_ = true;
        Later(input1, [input1] {
          input1->Timer1->stop();
          input1->CancelECG->trigger();
        });
        return;
      }
      stripLead = input1->exam->Entry(1)->GetSignal(0)->selectedLead;
      Later(input1, [this, input1] {
        AskHelp(input1);
        input1->Timer1->stop();
        Samples(input1, 501 + 30000);
        Picture(input1, "single-lead-recording");
        input1->InputECGExecute();
      });
    } else if (auto* input12 = dynamic_cast<TInputECG12Form*>(modal)) {
      if (!input12->loaded) return;
      Take(input12, "rec12");
      Later(input12, [this, input12] {
        AskHelp(input12);
        input12->Timer1->stop();
        Samples(input12, 501 + 10000);
        Picture(input12, "twelve-lead-recording");
        input12->Electrodes->trigger();
        input12->InputECGExecute();
      });
    } else if (auto* electrodes = dynamic_cast<TElectrodesForm*>(modal)) {
      Take(electrodes, "electrodes");
      Picture(electrodes, "electrode-window");
      Later(electrodes, [electrodes] { electrodes->SBOK->click(); });
    } else if (auto* analysis12 = dynamic_cast<TAnalysECG12Form*>(modal)) {
      Take(analysis12, "ana12");
      if (++analyses12_ > 1) {
        // Come back from the strip: the lead chosen before, and nothing
        // changed to save. A screen that lost the lead gets it again, so the
        // road goes on.
        Later(analysis12, [this, analysis12] {
          leadOnReturn = analysis12->RGLeadsButtons->checkedId() - 1;
          saveOnReturn = analysis12->SaveToArc->isEnabled();
          Picture(analysis12, "twelve-lead-analysis-again");
          if (leadOnReturn < 0) analysis12->RGLeadsButtons->button(2)->click();
          analysis12->OK->trigger();
        });
        return;
      }
      Later(analysis12, [this, analysis12] {
        AskHelp(analysis12);
        analysis12->RGLeadsButtons->button(2)->click();  // lead II
        Picture(analysis12, "twelve-lead-analysis");
        analysis12->SaveToArc->trigger();
        analysis12->OK->trigger();
      });
    } else if (auto* analysis1 = dynamic_cast<TAnalysECG1Form*>(modal)) {
      Take(analysis1, "ana1");
      Later(analysis1, [this, analysis1] {
        AskHelp(analysis1);
        Picture(analysis1, "single-lead-analysis");
        analysis1->SaveToArc->trigger();
        analysis1->OK->trigger();
      });
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      Take(files, "file");
      if (detour && ++files_ == 1)
        Later(files, [files] { files->reject(); });
      else
        ChooseFileInDialog(files, QString::fromStdString((kBin / "ECG1" / "mitdb-100-5min").string()));
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      // The road's two prompts: electrodes on for the 12-lead stage, the lead and length of the strip.
      const bool electrodePrompt = box->text() == ResStr(Z8res::_PutElectrodes).replace("\n\r", "\n");
      const bool stripPrompt = box->text().startsWith(QString::fromUtf8("ВТОРОЙ ЭТАП"));
      Take(box, electrodePrompt ? "prompt12" : stripPrompt ? "prompt1" : "message");
      if (electrodePrompt)
        Picture(box, "electrode-prompt");
      else if (stripPrompt)
        Picture(box, "single-lead-prompt");
      else
        messages << box->text();
      QAbstractButton* button = box->findChild<QAbstractButton*>(QStringLiteral("Button1"));
      if (!button) button = box->buttons().value(0);
      if (button) Later(box, [button] { button->click(); });
    }
  }

  const std::string area_;
  QTimer timer_;
  std::vector<QPointer<QWidget>> handled_;
  int analyses12_ = 0;
  int files_ = 0;
  QPointer<QWidget> enterPressed_;
  bool enterReturned_ = false;
  bool wentBack_ = false;
};

class RoadEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    IsolateEmbeddedEngine();
    SetProgramSecretStore(&secrets_);
    folder_ = FreshTestFolder("road");
    settings_ = std::make_unique<ScopedSettings>(folder_);
    previousDataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((folder_ / "share").string()));

    // The program's archive, named as the program names it, where a person finds it afterwards.
    std::string error;
    const fs::path templ = TemplateArchive("road-template", error);
    ASSERT_FALSE(templ.empty()) << error;
    archive_ = z8test::TestOutputFolder(area_) / "Zelmora-8.FDB";
    fs::remove(archive_);
    for (const auto& old : fs::directory_iterator(z8test::TestOutputFolder(area_)))
      if (old.path().extension() == ".png") fs::remove(old.path());
    fs::copy_file(templ, archive_);
    // Brought to the current version once, as an earlier run of the program
    // would have; the connection keeps the settings that name it.
    RecordingUi ui;
    TZ8DataModule module(kBin, &ui);
    ASSERT_EQ(module.Connect(FBSettings("", 3050, archive_.string(), "SYSDBA", "masterkey")), "");
    module.Disconnect();
  }
  void TearDown() override {
    qputenv("XDG_DATA_HOME", previousDataHome_);
    SetProgramPath(QString());
    SetProgramSecretStore(nullptr);
  }

  StartupOptions Options() {
    StartupOptions o;
    o.instanceKey = QString::fromStdString("z8road-" + std::to_string(::getpid()));
    o.lockFolder = QString::fromStdString(folder_.string());
    // The build's program folder: the demonstration recordings and the upgrade files lie there.
    o.programPath = QString::fromStdString((kBin / "Zelmora8").string());
    o.databaseSupported = [] { return true; };
    o.deviceSources = [] { return DeviceSources{}; };
    return o;
  }

  std::string area_ = "road";  // the folder of test-output/ that the archive and the pictures go to
  MemorySecretStore secrets_;
  fs::path folder_;
  fs::path archive_;
  QByteArray previousDataHome_;
  std::unique_ptr<ScopedSettings> settings_;
};

TEST_F(RoadEndToEndTest, FromTheNewPatientCommandToBothStoredRecordings) {
  const auto lead1 = z8test::ReadSampleFile(kBin / "ECG12" / "1", 10000);
  const auto v6 = z8test::ReadSampleFile(kBin / "ECG12" / "V6", 10000);
  const auto strip = z8test::ReadSampleFile(kBin / "ECG1" / "mitdb-100-5min", 120000);
  ASSERT_EQ(lead1.size(), 10000u);
  ASSERT_EQ(strip.size(), 120000u);

  RoadDriver driver;
  bool looked = false;
  StartupOptions options = Options();
  options.whenRunning = [&](TMainECGForm8& mainForm) {
    // F1 on each window of the road opens its topic among the pages beside the program.
    mainForm.HelpRouter1.SetOpener([&driver](const QUrl& url) {
      driver.help << url.toLocalFile();
      return true;
    });
    AskHelp(&mainForm);
    ASSERT_TRUE(mainForm.NewPatient->isEnabled());
    mainForm.NewPatient->trigger();
    looked = true;

    TZ8DataModule& module = *Z8DataModule;
    EXPECT_EQ(module.CountPatients(), 1);
    EXPECT_EQ(module.CountEntries(), 2);
    module.ReopenMainDataSets();
    ASSERT_EQ(module.DataSetPatients.RecordCount(), 1);
    module.DataSetPatients.First();
    EXPECT_EQ(module.DataSetPatients.AsString("NAME"), kPatientName);
    std::vector<int> ids;
    module.GetExaminationIds(static_cast<int>(module.DataSetPatients.AsInteger("PATIENT_ID")), ids);
    ASSERT_EQ(ids.size(), 1u);

    std::unique_ptr<Examination> exam(module.LoadExamination(ids[0], nullptr));
    ASSERT_TRUE(exam);
    EXPECT_EQ(exam->patient.name, kPatientName);
    EXPECT_EQ(exam->patient.sex, 'M');
    ASSERT_EQ(exam->entries.size(), 2u);
    const ExaminationEntry* const twelveEntry = EntryOfKind(*exam, true);
    const ExaminationEntry* const singleEntry = EntryOfKind(*exam, false);
    ASSERT_TRUE(twelveEntry) << "one 12-lead entry";
    ASSERT_TRUE(singleEntry) << "one single-lead entry";
    const ExaminationEntry& twelve = *twelveEntry;
    const ExaminationEntry& single = *singleEntry;
    EXPECT_EQ(twelve.systPressure, 125);
    EXPECT_EQ(twelve.diastPressure, 80);
    // The samples as recorded, every lead, and the strip.
    EXPECT_TRUE(HasSamples(twelve, 0, lead1));
    EXPECT_TRUE(HasSamples(twelve, 11, v6));
    EXPECT_EQ(twelve.signals.size(), 12u);
    EXPECT_TRUE(HasSamples(single, 0, strip));
    // Measured: reference marks of the averaged complex in every lead, results and conclusions.
    for (int lead = 0; lead < 12; ++lead) EXPECT_TRUE(HasComplexes(twelve, lead));
    EXPECT_TRUE(HasComplexes(single, 0));
    EXPECT_NE(twelve.data7.HR7, NotDefined);
    EXPECT_FALSE(twelve.data7.CONCLUSION7.empty());
    EXPECT_NE(single.data8.HR8, NotDefined);
    EXPECT_FALSE(single.data8.CONCLUSION8.empty());
  };
  const auto look = options.whenRunning;
  options.whenRunning = [look](TMainECGForm8& form) {
    look(form);
    form.close();
    QCoreApplication::quit();
  };
  const int status = RunZelmora8(options);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(looked);
  // The lead chosen on the 12-lead analysis (II) is the one the strip is recorded on.
  EXPECT_EQ(driver.stripLead, 1);
  EXPECT_TRUE(driver.messages.isEmpty()) << driver.messages.join(" | ").toStdString();
  EXPECT_EQ(driver.seen.join(' ').toStdString(),
            "card data prompt12 rec12 electrodes ana12 file prompt1 rec1 ana1");
  const char* const topics[] = {"IDH_MainScreen", "IDH_ECGRegistration", "IDH_ECGAnalysis_12", "IDH_ECGRegistration",
                                "IDH_ECGAnalysis_1"};
  ASSERT_EQ(driver.help.size(), static_cast<qsizetype>(std::size(topics))) << driver.help.join(" ").toStdString();
  for (std::size_t i = 0; i < std::size(topics); ++i) {
    const fs::path page = kBin / "Help" / "Zelmora8" / "ru" / (std::string(topics[i]) + ".html");
    EXPECT_EQ(driver.help[qsizetype(i)].toStdString(), page.string());
    EXPECT_TRUE(fs::is_regular_file(page)) << page;
  }
  EXPECT_TRUE(fs::exists(archive_));
}

// The strip's open dialog cancelled: "Ввод" opens it again, and the strip read
// plays. "Возврат" from it comes back to the 12-lead analysis with the lead
// chosen there still chosen and nothing to save, for nothing changed; left
// with OK, the road goes on to the strip of that lead and stores both
// recordings as on the straight road.
class RoadDetourTest : public RoadEndToEndTest {
 protected:
  RoadDetourTest() { area_ = "road-detour"; }
};

TEST_F(RoadDetourTest, ACancelledStripDialogAndTheWayBackLeaveNoDeadEndAndNoQuestion) {
  const auto strip = z8test::ReadSampleFile(kBin / "ECG1" / "mitdb-100-5min", 120000);
  ASSERT_EQ(strip.size(), 120000u);
  RoadDriver driver(area_);
  driver.detour = true;
  StartupOptions options = Options();
  bool looked = false;
  options.whenRunning = [&](TMainECGForm8& mainForm) {
    mainForm.HelpRouter1.SetOpener([](const QUrl&) { return true; });
    mainForm.NewPatient->trigger();
    looked = true;
    TZ8DataModule& module = *Z8DataModule;
    EXPECT_EQ(module.CountPatients(), 1);
    EXPECT_EQ(module.CountEntries(), 2);
    module.ReopenMainDataSets();
    module.DataSetPatients.First();
    std::vector<int> ids;
    module.GetExaminationIds(static_cast<int>(module.DataSetPatients.AsInteger("PATIENT_ID")), ids);
    ASSERT_EQ(ids.size(), 1u);
    std::unique_ptr<Examination> exam(module.LoadExamination(ids[0], nullptr));
    ASSERT_TRUE(exam);
    ASSERT_EQ(exam->entries.size(), 2u);
    const ExaminationEntry* const single = EntryOfKind(*exam, false);
    ASSERT_TRUE(single) << "one single-lead entry";
    EXPECT_TRUE(HasSamples(*single, 0, strip));
  };
  const auto look = options.whenRunning;
  options.whenRunning = [look](TMainECGForm8& form) {
    look(form);
    form.close();
    QCoreApplication::quit();
  };
  EXPECT_EQ(RunZelmora8(options), 0);
  EXPECT_TRUE(looked);
  EXPECT_EQ(driver.seen.join(' ').toStdString(),
            "card data prompt12 rec12 electrodes ana12 file prompt1 file rec1 ana12 file prompt1 rec1 ana1");
  EXPECT_EQ(driver.leadOnReturn, 1) << "lead II, chosen before";
  EXPECT_FALSE(driver.saveOnReturn) << "the saved analysis had nothing new to save";
  EXPECT_TRUE(driver.messages.isEmpty()) << driver.messages.join(" | ").toStdString();
  EXPECT_EQ(driver.stripLead, 1);
}

}  // namespace
