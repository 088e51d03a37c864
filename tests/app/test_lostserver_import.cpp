// Imports of the whole program into an archive on a server of the test's own
// whose network holds under them: an import whose commit was cut goes on
// from there and stores each patient once; an imported patient taken for an
// archived one stays him after the server was lost.

#include "tests/app/lostserverfixture.h"

namespace z8test {
namespace {

// An exchange file imported while the network holds a commit of it: the
// patient's, then, in a second run, the examination's. The import waits at
// that place of the file under a sentence that says it is not known yet
// whether the write is stored; "Повтор" (first while the network still holds,
// then once it passes) learns it from the server and goes on: the archive
// holds the patient and his examination once, as the summary says.
TEST_F(LostServerTest, AnImportWhoseCommitWasCutGoesOnFromThereAndStoresOnce) {
  // The file: a patient with an examination, exported and taken out of the
  // archive again; each case imports him under a name of its own.
  const fs::path file = folder_ / "cut.xml";
  const std::string source = "Импортов Исходный";
  ASSERT_GT(StoreAndExport(source, 'F', z8::EncodeDate(1966, 9, 12), file), 0);
  DeletePatientsNamed(source);
  QFile f(QString::fromStdString(file.string()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QStringDecoder decode("windows-1251");
  const QString original = decode(f.readAll());
  f.close();
  ASSERT_TRUE(original.contains(QString::fromStdString(source)));

  struct Case {
    const char* name;
    const char* table;  // whose commit is held
    bool lands;
    bool cancel = false;  // "Отмена" in the question: the run stops there
  };
  for (const Case c : {Case{"patient-landed", "PATIENT", true}, Case{"patient-refused", "PATIENT", false},
                       Case{"examination-landed", "EXAMINATION", true},
                       Case{"patient-landed-cancelled", "PATIENT", true, true},
                       Case{"examination-landed-cancelled", "EXAMINATION", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("Импортов Отрезанный ") + c.name;
    {
      QStringEncoder encode("windows-1251");
      QString text = original;
      text.replace(QString::fromStdString(source), QString::fromStdString(name));
      QFile out(QString::fromStdString(file.string()));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(encode(text));
    }
    CommitGate gate(*settings_, c.table, c.lands);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    FBSettings throughProxy = *settings_;
    throughProxy.Port = proxy.port();
    TZ8DataModule module(programDir_);
    ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(module, throughProxy), "");

    // The question as the archive window asks it, in the box the user answers.
    struct Ui : z8::exchange::ExchangeUi {
      std::function<bool(const z8::exchange::ExchangeText&)> ask;
      std::vector<int> asked;
      void ShowExportNotWritten(const z8::exchange::ExchangeText&) override {}
      void ShowImportSummary(const z8::exchange::ImportSummary&) override {}
      bool AskRetryServerLost(const z8::exchange::ExchangeText& text, const std::string& detail) override {
        asked.push_back(text.id);
        if (!ask(text)) return false;
        const z8::exchange::TextSource source = [](int id) { return FormStr(id).toStdString(); };
        return AskRetryOrCancel(QString::fromStdString(z8::exchange::Format(text, source)),
                                QString::fromStdString(detail)) == mrRetry;
      }
    } ui;
    ui.ask = [&](const z8::exchange::ExchangeText& text) {
      EXPECT_EQ(text.args, std::vector<std::string>{"127.0.0.1:" + std::to_string(proxy.port())});
      if (c.cancel) return false;
      if (ui.asked.size() == 2) {
        EXPECT_TRUE(gate.WaitDone()) << "the server never decided on the commit it held";
        proxy.Pass();
      }
      return ui.asked.size() < 12;
    };
    ModalWatcher watcher;
    watcher.choose = [&](const QString&) {
      Picture(QApplication::activeModalWidget(),
              std::string("import-cut-commit-") + c.name + "-" + std::to_string(ui.asked.size()) + ".png");
      return QStringLiteral("Button%1").arg(mrRetry);
    };
    bool seen = false;
    std::thread cut([&] { seen = gate.CutOnceSeen(proxy, module.Z8DataBase); });
    Z8Import importer(&module, &ui);
    importer.Import(file.string());
    cut.join();
    // A connection closed before the server decided would cut the commit short there.
    if (c.cancel) {
      EXPECT_TRUE(gate.WaitDone()) << "the server never decided on the commit it held";
    }
    proxy.Pass();
    const z8::exchange::ImportSummary& summary = importer.Summary();
    EXPECT_TRUE(seen) << "the commit never reached the server";
    if (c.cancel) {
      // The summary says what became of it is not known, never that it was not stored.
      namespace X = FormText::Exchange;
      const bool card = std::string(c.table) == "PATIENT";
      const std::string said = z8::exchange::SummaryText(summary);
      const auto says = [&](int id, std::vector<std::string> args) {
        return said.find(z8::exchange::Format({id, std::move(args)}, z8::exchange::ProgramTexts())) !=
               std::string::npos;
      };
      EXPECT_EQ(ui.asked, std::vector<int>{X::ImportCommitUnknown});
      EXPECT_TRUE(summary.stopped);
      EXPECT_EQ(summary.firstError.id, X::ImportNotKnownYet) << said;
      EXPECT_EQ(summary.patientsStored, card ? 0 : 1);
      EXPECT_FALSE(says(X::ImportStoppedInCard, {name})) << said;
      EXPECT_FALSE(says(X::ImportStoppedInPatient, {name, "0"})) << said;
      EXPECT_TRUE(card ? says(X::ImportStoppedInCardUnknown, {name}) : says(X::ImportStoppedInPatientUnknown, {name, "0"}))
          << said;
      module.Disconnect();
      EXPECT_EQ(PatientsNamed(name), 1);
      if (!card) {
        FbDatabase db;
        db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
        FbTransaction tr(db, FbTransactionKind::ReadCommitted);
        tr.Start();
        FbStatement q(db, tr,
                      "select count(*) from EXAMINATION E join PATIENT P on P.PATIENT_ID = E.PATIENT_ID "
                      "where P.NAME = :NAME");
        q.SetString("NAME", name);
        q.Open();
        EXPECT_EQ(q.GetInt(0), 1) << "the examination at the cut is stored";
        q.Close();
        tr.Commit();
        db.Detach();
      }
      DeletePatientsNamed(name);
      continue;
    }
    ASSERT_GE(ui.asked.size(), 2u);
    for (int id : ui.asked) EXPECT_EQ(id, FormText::Exchange::ImportCommitUnknown);
    EXPECT_EQ(watcher.texts.size(), static_cast<qsizetype>(ui.asked.size()));
    EXPECT_TRUE(summary.complete) << z8::exchange::SummaryText(summary);
    EXPECT_EQ(summary.patientsStored, 1);
    EXPECT_EQ(summary.examinationsStored, 1);
    EXPECT_EQ(PatientsNamed(name), 1);
    EXPECT_EQ(module.CountPatients(), kPatients + 1);
    std::vector<int> exams;
    module.GetExaminationIds(importer.ImportedIds().empty() ? 0 : importer.ImportedIds().back(), exams);
    EXPECT_EQ(exams.size(), 1u);
    module.Disconnect();
    DeletePatientsNamed(name);
  }
}

// An exchange file whose patient the user takes, in the duplicate question,
// for a patient of the archive, the network holding as that patient is read:
// the question is told as a lost server, and "Повтор", once the network
// passes, goes on with the patient he took, never with a second copy of him.
// The file's examination, which that patient holds already, is not stored
// again. The network holds from the user's answer on, so the read of the
// chosen patient is the call that meets it.
TEST_F(LostServerTest, AnImportedPatientTakenForAnArchivedOneStaysHimAfterTheServerWasLost) {
  const fs::path file = folder_ / "matched.xml";
  const std::string name = "Совпадов Архивный";
  // The suite's archive keeps its count of patients whatever the test finds.
  const auto cleanup = DeletedAtTheEnd({name});
  const int archivedId = StoreAndExport(name, 'M', z8::EncodeDate(1958, 3, 14), file);
  ASSERT_GT(archivedId, 0);

  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  FBSettings throughProxy = *settings_;
  throughProxy.Port = proxy.port();
  TZ8DataModule module(programDir_);
  RecordsPrecheckDialog precheck;
  module.SetPrecheckDialog(&precheck);
  ASSERT_EQ(module.Connect(throughProxy), "");
  GuardWithinSeconds(module);

  ModalWatcher watcher;
  int rowsShown = 0;
  watcher.dialog = [&](QDialog* d) {
    auto* form = dynamic_cast<TPrecheckForm*>(d);
    if (!form) return;
    rowsShown = module.DataSetPrecheck.RecordCount();
    Picture(form, "import-matched-question.png");
    proxy.Hold();
    QMetaObject::invokeMethod(form->BBSelected, "click", Qt::QueuedConnection);
  };
  struct Ui : z8::exchange::ExchangeUi {
    std::function<bool()> retry;
    std::vector<int> asked;
    void ShowExportNotWritten(const z8::exchange::ExchangeText&) override {}
    void ShowImportSummary(const z8::exchange::ImportSummary&) override {}
    bool AskRetryServerLost(const z8::exchange::ExchangeText& text, const std::string&) override {
      asked.push_back(text.id);
      return retry();
    }
  } ui;
  ui.retry = [&] {
    proxy.Pass();
    return ui.asked.size() < 4;
  };
  Z8Import importer(&module, &ui);
  importer.Import(file.string());
  proxy.Pass();
  const z8::exchange::ImportSummary& summary = importer.Summary();
  EXPECT_EQ(rowsShown, 1) << "the archived patient offered in the question";
  EXPECT_EQ(ui.asked, std::vector<int>{FormText::Exchange::ImportServerLost}) << "the read cut, told once";
  EXPECT_TRUE(summary.complete) << z8::exchange::SummaryText(summary);
  EXPECT_EQ(summary.patientsMatched, 1) << z8::exchange::SummaryText(summary);
  EXPECT_EQ(summary.patientsStored, 0) << z8::exchange::SummaryText(summary);
  EXPECT_EQ(summary.examinationsAlreadyThere, 1) << z8::exchange::SummaryText(summary);
  EXPECT_EQ(summary.examinationsStored, 0);
  EXPECT_EQ(importer.ImportedIds(), std::vector<int>{archivedId});
  module.Disconnect();
  EXPECT_EQ(PatientsNamed(name), 1) << "the patient the user took is never stored a second time";
}

}  // namespace
}  // namespace z8test
