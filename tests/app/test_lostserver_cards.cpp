// Saves of the whole program on an archive of a server of the test's own
// that stops, or whose network holds, under them: an examination whose save
// meets the stopped server stays unsaved and is stored once when saved
// again; a patient's card (of the archive window or of the new-examination
// road) confirmed while the server is lost, its duplicate read or merge cut,
// or its commit cut, says what became of it and is stored once.

#include "tests/app/lostserverfixture.h"

namespace z8test {
namespace {

// A save whose write is open (the duplicate-patient question is up) when the
// server stops: told as not saved, the examination keeps no id; saved again
// once the server is back, it is stored once.
TEST_F(LostServerTest, AnExaminationSavedWhileTheServerStopsIsStoredOnceWhenSavedAgain) {
  const int patientId = patientIds_[3];
  const int before = ExaminationsOf(patientId);
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    Picture(QApplication::activeModalWidget(), "save-lost-sentence.png");
    return QString();
  };
  int asked = 0;
  watcher.dialog = [&](QDialog* d) {
    if (auto* precheck = dynamic_cast<TPrecheckForm*>(d)) {
      // The first time the server goes away while the question is up.
      if (asked++ == 0) server_->Stop();
      QMetaObject::invokeMethod(precheck->BBSelected, "click", Qt::QueuedConnection);
    }
  };
  ArchiveSaveResult first = ArchiveSaveResult::Added, second = ArchiveSaveResult::Failed;
  int idAfterFailure = -1, patientAfterFailure = -1;
  QStringList textsAfterFailure;
  const int status = Run([&](TMainECGForm8& form) {
    auto exam = z8test::SyntheticExamination('S', 0, 500, 500);
    // The same person typed in anew: the archive asks whether he is the stored one.
    exam->patient = Patient();
    exam->patient.name = PatientName(3);
    exam->patient.sex = 'F';
    exam->patient.birthDate = z8::EncodeDate(1953, 4, 4);
    exam->state = StateRecordedNew;
    first = SaveToArchive(&form, *exam, 0, true);
    idAfterFailure = exam->id;
    patientAfterFailure = exam->patient.id;
    textsAfterFailure = watcher.texts;
    EXPECT_EQ(server_->Resume(), "");
    second = SaveToArchive(&form, *exam, 0, true);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, ArchiveSaveResult::Failed);
  EXPECT_EQ(idAfterFailure, 0);
  EXPECT_EQ(patientAfterFailure, 0);
  ASSERT_EQ(textsAfterFailure.size(), 1);
  EXPECT_EQ(textsAfterFailure[0].toStdString(),
            z8::archive::SaveFaultSentence(z8::archive::ArchiveFault::ServerLost,
                                           "127.0.0.1:" + std::to_string(server_->port())));
  EXPECT_EQ(second, ArchiveSaveResult::Added);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(ExaminationsOf(patientId), before + 1);
}

// A new patient's card confirmed from the main window while the network to
// the server holds, no archive window shown: the duplicate check is cut at
// the guard's deadline and told as a lost server with "Повтор", not waited
// out. The card stays on screen with what was typed; "Повтор" once the
// network passes confirms it again: the patient is stored, once, and the road
// goes on to the examination data. The program ends whole.
TEST_F(LostServerTest, ACardConfirmedFromTheMainWindowWhileTheNetworkHoldsIsToldAsALostServer) {
  const QString name = QStringLiteral("Держанов Новый Пациент");
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  ModalWatcher watcher;
  QElapsedTimer clock;
  qint64 toldAfterMs = -1;
  bool retryOffered = false;
  QPointer<TPatDataForm> card;
  bool cardKept = false;
  watcher.choose = [&](const QString&) {
    if (toldAfterMs < 0) toldAfterMs = clock.elapsed();
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box)
      for (QAbstractButton* b : box->buttons())
        if (b->objectName() == QStringLiteral("Button%1").arg(mrRetry)) retryOffered = true;
    Picture(QApplication::activeModalWidget(), "card-on-held-network.png");
    cardKept = card && card->isVisible() && card->EditName->text() == name &&
               card->MaskEditBirthDate->text() == QStringLiteral("14-03-1961") && card->RBMale->isChecked();
    if (watcher.texts.size() > 1) return QStringLiteral("Button%1").arg(mrCancel);
    // The network passes while the sentence is up: "Повтор" confirms the card again.
    proxy.Pass();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  bool dataShown = false;
  watcher.dialog = FillTheRoadsCard(card, dataShown, name, QStringLiteral("14-03-1961"), [&] {
    proxy.Hold();
    clock.start();
  });
  bool toldInTime = false;
  const int status = Run([&](TMainECGForm8& form) {
    // Posted: an error out of the command reaches the program's handler.
    QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
    toldInTime = TurnUntil([&] { return !watcher.texts.isEmpty(); }, 60000);
    TurnUntil([&] { return dataShown && !QApplication::activeModalWidget(); }, 20000);
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(toldInTime);
  EXPECT_LE(toldAfterMs, 15000) << "the duplicate check waited on the network";
  EXPECT_EQ(watcher.texts, QStringList{FormStr(FormText::Road::CardServerLost)
                                           .arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()))});
  EXPECT_TRUE(retryOffered);
  EXPECT_TRUE(cardKept) << "the card, with what was typed, stays under the sentence";
  EXPECT_TRUE(dataShown) << "the card confirmed again goes on to the examination data";
  EXPECT_EQ(PatientsNamed(name.toStdString()), 1);
  DeletePatientsNamed(name.toStdString());
  std::cout << "[ figures ] a card confirmed on the held network was told lost after " << toldAfterMs << " ms\n";
}

// A new patient's card whose reading ahead of the duplicate check meets the
// network held, as the user settles the sex: the reading is cut at the
// guard's deadline and no box comes while the card is filled in; the card
// keeps what was typed. Confirmed once the network passes, the card connects
// again without a word, the patient is stored, once, and the road goes on to
// the examination data.
TEST_F(LostServerTest, ACardWhoseReadingAheadMeetsTheNetworkHeldAsksNothingAndStoresOnceItPasses) {
  const QString name = QStringLiteral("Заранев Новый Пациент");
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  ModalWatcher watcher;
  QElapsedTimer clock;
  QPointer<TPatDataForm> card;
  bool dataShown = false, cardKept = false, waited = false;
  qsizetype boxesBeforeOk = -1;
  qint64 readAheadMs = -1;
  watcher.dialog = [&](QDialog* d) {
    auto* shown = dynamic_cast<TPatDataForm*>(d);
    if (!shown || card) {
      dataShown = dataShown || dynamic_cast<TExamDataForm*>(d);
      if (d && !shown)
        QMetaObject::invokeMethod(d, "done", Qt::QueuedConnection, Q_ARG(int, TExamDataForm::kModalLeave));
      return;
    }
    card = shown;
    card->EditName->setText(name);
    card->MaskEditBirthDate->setText(QStringLiteral("21-06-1958"));
    proxy.Hold();
    clock.start();
    // Settling the sex makes the card read ahead.
    card->RBMale->setChecked(true);
    // The reading ahead starts on the next turns; this timer's turn comes
    // once it has returned, as the wait for the server turns the window
    // system's events only.
    QTimer::singleShot(200, card, [&] {
      readAheadMs = clock.elapsed();
      waited = readAheadMs >= 1000;
      boxesBeforeOk = watcher.texts.size();
      cardKept = card && card->isVisible() && card->EditName->text() == name &&
                 card->MaskEditBirthDate->text() == QStringLiteral("21-06-1958") && card->RBMale->isChecked();
      Picture(card, "card-read-ahead-on-held-network.png");
      proxy.Pass();
      card->SBOk->click();
    });
  };
  watcher.choose = [&](const QString&) { return QStringLiteral("Button%1").arg(mrRetry); };
  const int status = Run([&](TMainECGForm8& form) {
    QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
    TurnUntil([&] { return dataShown && !QApplication::activeModalWidget(); }, 60000);
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(waited) << "the reading ahead took " << readAheadMs << " ms: it did not meet the held network";
  EXPECT_EQ(boxesBeforeOk, 0) << watcher.texts.join(" | ").toStdString();
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
  EXPECT_TRUE(cardKept);
  EXPECT_TRUE(dataShown) << "the card confirmed goes on to the examination data";
  EXPECT_EQ(PatientsNamed(name.toStdString()), 1);
  std::cout << "[ figures ] the reading ahead on the held network returned after " << readAheadMs << " ms; boxes: "
            << watcher.texts.join(" | ").toStdString() << "\n";
  DeletePatientsNamed(name.toStdString());
}

// A save of a patient whose row another workstation's write holds: within the
// lock time-out the user is told in a sentence that the patient is held, with
// "Повтор"; what was typed stays. Once the other write is done, "Повтор"
// stores the examination, once, and the patient as typed.
TEST_F(LostServerTest, ASaveOfAPatientHeldElsewhereIsToldWithRetryAndStoresOnceLetGo) {
  const int patientId = patientIds_[8];
  const int before = ExaminationsOf(patientId);
  TZ8DataModule holder(programDir_);
  ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(holder, *settings_), "");
  auto holding = std::make_unique<TZ8DataModule::WriteScope>(holder.TransactionRW, &holder);
  Patient elsewhere = holder.GetPatient(patientId);
  elsewhere.SetPhone1("111-11-11");
  holder.ModifyPatient(elsewhere, false);

  const QString held =
      QString::fromStdString(z8::archive::FaultSentence(z8::archive::ArchiveFault::PatientHeld));
  ModalWatcher watcher;
  QElapsedTimer sinceLast;
  std::vector<qint64> toldAfterMs;
  watcher.choose = [&](const QString&) {
    toldAfterMs.push_back(sinceLast.restart());
    Picture(QApplication::activeModalWidget(), "save-patient-held-" + std::to_string(watcher.texts.size()) + ".png");
    // The other workstation ends its write while the second sentence is up.
    if (watcher.texts.size() == 2) holding.reset();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  ArchiveSaveResult result = ArchiveSaveResult::Failed;
  std::string phoneAfter;
  const int status = Run([&](TMainECGForm8& form) {
    auto exam = z8test::SyntheticExamination('S', patientId, 500, 500);
    exam->patient = Z8DataModule->GetPatient(patientId);
    exam->patient.SetPhone1("222-22-22");
    exam->state = StateArchivedPatient;
    sinceLast.start();
    result = SaveToArchive(&form, *exam, 0, true);
    phoneAfter = exam->patient.GetPhone1();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  for (int i : {0, 1}) {
    EXPECT_EQ(watcher.texts[i], held);
    // The lock time-out and a generous margin for a loaded machine.
    EXPECT_LT(toldAfterMs[static_cast<std::size_t>(i)], (z8::servertiming::kLockTimeoutSeconds + 12) * 1000);
  }
  EXPECT_EQ(result, ArchiveSaveResult::Added);
  EXPECT_EQ(phoneAfter, "222-22-22") << "the typing is kept";
  EXPECT_EQ(ExaminationsOf(patientId), before + 1);
  EXPECT_EQ(holder.GetPatient(patientId).GetPhone1(), "222-22-22");
  holder.Disconnect();
}

// A save whose commit left the workstation and was then cut at the deadline,
// the network holding (through a proxy): the server commits it, or refuses
// it, once it has the commit. The user is never told it failed: he is told it
// is not known yet, and once the server answers, which it was; saved again at
// once ("Повтор") or later, the archive holds exactly one copy of the patient
// and of the examination. The server holds the commit by a commit trigger of
// the test's own, which the cut falls into.
TEST_F(LostServerTest, ASaveCutAtItsCommitIsToldTrulyAndStoredOnce) {
  const CutCommitCase cases[] = {{"landed-saved-again-at-once", true, true},
                                 {"landed-left-alone-then-saved", true, false},
                                 {"refused-saved-again-at-once", false, true}};
  for (const CutCommitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SaveCutAtCommit(c);
  }
}

}  // namespace

void LostServerTest::SaveCutAtCommit(const CutCommitCase& c) {
  const std::string name = std::string("Отрезанов Пациент ") + (c.lands ? "А" : "Б") + (c.retryAtOnce ? "В" : "Г");
  FbDatabase admin;
  admin.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
  // Holds the first commit of a transaction that added an examination, once armed.
  CommitGate gate(*settings_, "EXAMINATION", c.lands, false);
  const auto count = [&](const char* sql) {
    FbTransaction tr(admin, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(admin, tr, sql);
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    tr.Commit();
    return n;
  };
  const auto stored = [&](const char* sql) {
    FbTransaction tr(admin, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(admin, tr, sql);
    q.SetString("NAME", name);
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    tr.Commit();
    return n;
  };
  const char* kPatients = "select COUNT(*) from PATIENT where NAME = :NAME";
  const char* kExaminations =
      "select COUNT(*) from EXAMINATION EX join PATIENT P on P.PATIENT_ID = EX.PATIENT_ID where P.NAME = :NAME";
  const char* kEntries =
      "select COUNT(*) from EXAMINATION_ENTRY EN join EXAMINATION EX on EX.EXAMINATION_ID = EN.EXAMINATION_ID "
      "join PATIENT P on P.PATIENT_ID = EX.PATIENT_ID where P.NAME = :NAME";

  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  const QString server = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
  const QString unknown =
      QString::fromStdString(z8::archive::CommitUnknownSentence(true, server.toStdString()));
  const QString outcome = QString::fromStdString(
      z8::archive::ArchiveMessage(c.lands ? ArchiveText::CutSaveStored : ArchiveText::CutSaveNotStored));

  // The network passes once the server has decided on the commit it holds:
  // a connection that closes before would cut the commit short on the server.
  const auto passOnceDecided = [&] {
    TurnUntil([&] { return gate.Done(); }, 60000);
    proxy.Pass();
  };
  ModalWatcher watcher;
  int unknownTold = 0;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(),
            std::string("cut-commit-") + c.name + "-" + std::to_string(watcher.texts.size()) + ".png");
    if (text != unknown) return QString();
    ++unknownTold;
    if (!c.retryAtOnce && unknownTold == 1) return QStringLiteral("Button%1").arg(mrCancel);
    // At once: the first time while the network still holds, then it passes.
    // The server may hold the cut connection a moment longer: "Повтор" again
    // then, a few times at most.
    if (c.retryAtOnce && unknownTold == 2) passOnceDecided();
    return QStringLiteral("Button%1").arg(unknownTold < 12 ? mrRetry : mrCancel);
  };
  ArchiveSaveResult first = ArchiveSaveResult::Failed, again = ArchiveSaveResult::Failed;
  int examId = 0, entryId = 0, patientId = 0;
  int patientsLeftAlone = -1, examinationsLeftAlone = -1;
  bool seen = false;
  const int status = Run([&](TMainECGForm8& form) {
    auto exam = z8test::SyntheticExamination('S', 0, 500, 500);
    exam->patient = Patient();
    exam->patient.name = name;
    exam->patient.sex = 'M';
    exam->patient.birthDate = z8::EncodeDate(1971, 5, 6);
    exam->state = StateRecordedNew;
    gate.Arm();
    // The guard of the connection: once the commit is with the server, the
    // network holds and the call is cut.
    std::thread guard([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
    first = SaveToArchive(&form, *exam, 0, true);
    guard.join();
    if (!c.retryAtOnce) {
      // Left alone: once the network passes the archive holds what the server decided.
      passOnceDecided();
      TurnUntil([&] { return stored(kPatients) == (c.lands ? 1 : 0) && count("select COUNT(*) from MON$ATTACHMENTS "
                                                                             "where MON$REMOTE_PROTOCOL is not null") <= 1; },
                20000);
      patientsLeftAlone = stored(kPatients);
      examinationsLeftAlone = stored(kExaminations);
      again = SaveToArchive(&form, *exam, 0, true);
    }
    examId = exam->id;
    entryId = exam->Entry(0)->id;
    patientId = exam->patient.id;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen) << "the commit never reached the server";
  ASSERT_FALSE(watcher.texts.isEmpty());
  EXPECT_EQ(watcher.texts.front(), unknown) << "told as not known yet, never as not saved";
  EXPECT_EQ(watcher.texts.back(), outcome) << watcher.texts.join(" | ").toStdString() << " || "
                                            << watcher.details.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts.count(outcome), 1);
  for (const QString& text : watcher.texts) EXPECT_TRUE(text == unknown || text == outcome) << text.toStdString();
  const ArchiveSaveResult stores = c.lands ? ArchiveSaveResult::Modified : ArchiveSaveResult::Added;
  if (c.retryAtOnce) {
    EXPECT_EQ(first, stores);
  } else {
    EXPECT_EQ(first, ArchiveSaveResult::Failed);
    EXPECT_EQ(patientsLeftAlone, c.lands ? 1 : 0);
    EXPECT_EQ(examinationsLeftAlone, c.lands ? 1 : 0);
    EXPECT_EQ(again, stores);
  }
  EXPECT_EQ(stored(kPatients), 1);
  EXPECT_EQ(stored(kExaminations), 1);
  EXPECT_EQ(stored(kEntries), 1);
  {
    FbTransaction tr(admin, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(admin, tr,
                  "select EX.EXAMINATION_ID, EN.EXAMINATION_ENTRY_ID, P.PATIENT_ID from EXAMINATION_ENTRY EN "
                  "join EXAMINATION EX on EX.EXAMINATION_ID = EN.EXAMINATION_ID "
                  "join PATIENT P on P.PATIENT_ID = EX.PATIENT_ID where P.NAME = :NAME");
    q.SetString("NAME", name);
    q.Open();
    if (!q.Eof()) {
      EXPECT_EQ(q.GetInt(0), examId) << "the examination in memory is the stored one";
      EXPECT_EQ(q.GetInt(1), entryId);
      EXPECT_EQ(q.GetInt(2), patientId);
    }
    q.Close();
    tr.Commit();
  }
  admin.Detach();
  // The suite's archive as it was: the test's patient and its gate go.
  DeletePatientsNamed(name);
}

namespace {

// A new patient's card confirmed from the main window whose commit left the
// workstation and was then cut, the network holding: the server commits the
// patient, or refuses him, once it has the commit. The card stays with what
// was typed under a sentence that says it is not known yet; "Повтор" (first
// while the network still holds, then once it passes) learns from the server
// which it was, says so, and goes on: the archive holds the patient once. A
// commit trigger of the test's own holds the commit on the server while the
// test cuts the connection.
TEST_F(LostServerTest, ACardWhoseCommitWasCutIsSettledAndStoredOnce) {
  struct Case {
    const char* name;
    bool lands;
  };
  for (const Case c : {Case{"landed", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("Карточкин Отрезанный ") + (c.lands ? "Первый" : "Второй");
    CommitGate gate(*settings_, "PATIENT", c.lands);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    StartThrough(proxy);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    const QString unknown = FormStr(FormText::Road::CardCommitUnknown).arg(server);
    const QString outcome = FormStr(c.lands ? FormText::Road::CardCutStored : FormText::Road::CardCutNotStored);

    ModalWatcher watcher;
    QPointer<TPatDataForm> card;
    bool cardKept = true;
    int unknownTold = 0;
    watcher.choose = [&](const QString& text) {
      Picture(QApplication::activeModalWidget(),
              std::string("card-cut-commit-") + c.name + "-" + std::to_string(watcher.texts.size()) + ".png");
      if (text != unknown) return QString();
      cardKept = cardKept && card && card->isVisible() && card->EditName->text() == QString::fromStdString(name);
      // The first "Повтор" while the network still holds; then it passes once
      // the server has decided on the commit it holds (a connection closed
      // before would cut the commit short on the server).
      if (++unknownTold == 2) {
        TurnUntil([&] { return gate.Done(); }, 60000);
        proxy.Pass();
      }
      return QStringLiteral("Button%1").arg(unknownTold < 12 ? mrRetry : mrCancel);
    };
    bool dataShown = false;
    watcher.dialog = FillTheRoadsCard(card, dataShown, QString::fromStdString(name), QStringLiteral("06-05-1971"));
    bool seen = false;
    const int status = Run([&](TMainECGForm8& form) {
      // Once the commit is with the server, the network holds and the call is cut.
      std::thread cut([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
      QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
      TurnUntil([&] { return dataShown && !QApplication::activeModalWidget(); }, 60000);
      cut.join();
      proxy.Pass();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen) << "the commit never reached the server";
    ASSERT_GE(watcher.texts.size(), 3) << watcher.texts.join(" | ").toStdString();
    EXPECT_EQ(watcher.texts[0], unknown) << "told as not known yet, never as not saved";
    EXPECT_EQ(watcher.texts[1], unknown) << "the network still held at the first Повтор";
    EXPECT_EQ(watcher.texts.back(), outcome) << watcher.texts.join(" | ").toStdString();
    for (const QString& text : watcher.texts) EXPECT_TRUE(text == unknown || text == outcome) << text.toStdString();
    EXPECT_TRUE(cardKept) << "the card, with what was typed, stays under the sentence";
    EXPECT_TRUE(dataShown) << "the card settled goes on to the examination data";
    EXPECT_EQ(PatientsNamed(name), 1);
    DeletePatientsNamed(name);
  }
}

// Answers the new-patient road's windows as a user would who comes back to
// the card: the first card filled in (`name`, born `birth`, male) and
// confirmed; back on it once from the examination data, it is confirmed with
// `takenName` (after `atSecondOk`); the duplicate question takes the patient
// found the first time and is closed after that (shown to `atQuestion`
// first); the road is left at the examination data's second showing. Each
// window is answered once: one comes up again whenever a box over it closes
// or the program turns its event loop while it waits. `questions` and `data`
// count the question's and the examination data's showings.
std::function<void(QDialog*)> AnswerTheRoadsCards(const std::string& name, const QString& birth,
                                                  const std::string& takenName, int& questions, int& data,
                                                  std::function<void()> atSecondOk = {},
                                                  std::function<void(TPrecheckForm*)> atQuestion = {}) {
  struct State {
    int cards = 0;
    std::vector<QPointer<QDialog>> answered;
  };
  auto state = std::make_shared<State>();
  return [&questions, &data, name, birth, takenName, atSecondOk, atQuestion, state](QDialog* d) {
    for (const QPointer<QDialog>& a : state->answered)
      if (a == d) return;
    state->answered.emplace_back(d);
    if (auto* card = dynamic_cast<TPatDataForm*>(d)) {
      if (++state->cards == 1) {
        card->EditName->setText(QString::fromStdString(name));
        card->MaskEditBirthDate->setText(birth);
        card->RBMale->setChecked(true);
      } else {
        card->EditName->setText(QString::fromStdString(takenName));
        if (atSecondOk) atSecondOk();
      }
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
    } else if (auto* question = dynamic_cast<TPrecheckForm*>(d)) {
      if (atQuestion) atQuestion(question);
      QPushButton* answer = ++questions == 1 ? question->BBSelected : question->BBClose;
      QMetaObject::invokeMethod(answer, "click", Qt::QueuedConnection);
    } else if (dynamic_cast<TExamDataForm*>(d)) {
      // Back to the card once; then the road is left.
      const int result = ++data == 1 ? TExamDataForm::kModalBack : TExamDataForm::kModalLeave;
      QMetaObject::invokeMethod(d, "done", Qt::QueuedConnection, Q_ARG(int, result));
    }
  };
}

// The main window's new patient, stored on his card's first OK, his card
// confirmed again with the name of a patient of the archive: in the duplicate
// question the user takes that patient, and the network holds as the patient
// taken is read. The card is told as a lost server, and "Повтор" asks the
// question again about the archive as it was: nothing of the first answer
// was done. Cancelled then, the road goes on with the patient the card
// stored, who is still in the archive, and the patient taken is as he was.
TEST_F(LostServerTest, ACardWhoseTakenPatientCouldNotBeReadIsAskedAboutAgainWithNothingMerged) {
  const std::string typedName = "Слияев Первый";
  const std::string archivedName = "Слиянцев Второй";
  const auto cleanup = DeletedAtTheEnd({typedName, archivedName});
  int archivedId = 0;
  {
    TZ8DataModule writer(programDir_);
    ASSERT_EQ(writer.Connect(*settings_), "");
    Patient p;
    p.name = archivedName;
    p.sex = 'M';
    p.birthDate = z8::EncodeDate(1963, 4, 5);
    writer.AddPatient(p, false);
    archivedId = p.id;
    writer.Disconnect();
  }
  ASSERT_GT(archivedId, 0);
  const auto stored = [this](int id) { return RowsOfPatient("PATIENT", id) == 1; };
  const QString windowKey = QString::fromUtf8(Z8res::_MainKey) + QStringLiteral("ArchiveECG8Form");
  TRegWriter(windowKey).WriteInteger(Z8res::_KeyPatNo, 0);

  ReadGate gate(*settings_, archivedId);
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  const QString lost =
      FormStr(FormText::Road::CardServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));

  ModalWatcher watcher;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(),
            "card-taken-patient-read-" + std::to_string(watcher.texts.size()) + ".png");
    if (text == lost) {
      proxy.Pass();
      return QStringLiteral("Button%1").arg(mrRetry);
    }
    return QStringLiteral("Button%1").arg(mrYes);  // the move of the examinations confirmed
  };
  int questions = 0, data = 0;
  watcher.dialog = AnswerTheRoadsCards(typedName, QStringLiteral("05-04-1963"), archivedName, questions, data, {},
                                       [&questions](TPrecheckForm* question) {
                                         Picture(question, "card-taken-patient-question-" +
                                                               std::to_string(questions) + ".png");
                                       });
  std::atomic<bool> ended{false};
  bool held = false;
  const int status = Run([&](TMainECGForm8& form) {
    ArchiveGuard::Timing t;
    t.deadline = std::chrono::milliseconds(1500);
    t.probeAfter = std::chrono::milliseconds(300);
    t.connectTimeoutSeconds = 2;
    Z8DataModule->Guard().SetTiming(t);
    // Once the read is held on the server, the network holds, and then the server answers it.
    std::thread hold([&] {
      while (!ended && !gate.Seen()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (ended) return;
      proxy.Hold();
      held = true;
      gate.LetGo();
    });
    QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
    TurnUntil([&] { return data == 2 && !QApplication::activeModalWidget(); }, 60000);
    ended = true;
    hold.join();
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(held) << "the read of the patient taken never reached the server";
  EXPECT_EQ(questions, 2) << "asked again after Повтор";
  EXPECT_EQ(watcher.texts.count(lost), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(data, 2) << "the road went on after the card";
  const int roadPatient = TRegReader(windowKey).ReadInteger(Z8res::_KeyPatNo, 0);
  EXPECT_NE(roadPatient, archivedId);
  EXPECT_TRUE(stored(roadPatient)) << "the road goes on with a patient the archive holds";
  EXPECT_EQ(PatientsNamed(typedName), 1) << "nothing merged: the answer was asked for again";
  EXPECT_EQ(PatientsNamed(archivedName), 1);
}

// Answers the archive window's card as a user would: the taken patient's name
// and OK first; OK again after the box `again`, once the program no longer
// waits on the server (the user's input waits then, and a click posted
// meanwhile would run inside that wait); Cancel after any other box. The card
// is answered only after a box over it: it comes up again whenever the
// program turns its event loop while it waits, too. The duplicate question
// takes the patient found the first time, and is closed after that; `questions`
// counts its showings.
std::function<void(QDialog*)> AnswerTheArchiveCard(const ModalWatcher& watcher, const std::string& takenName,
                                                   const QString& again, int& questions) {
  struct State {
    qsizetype boxesAtLastAnswer = -1;
    std::vector<QPointer<QDialog>> answered;
  };
  auto state = std::make_shared<State>();
  return [&watcher, &questions, takenName, again, state](QDialog* d) {
    if (auto* card = dynamic_cast<TPatDataForm*>(d)) {
      if (watcher.texts.size() == state->boxesAtLastAnswer) return;
      const bool first = state->boxesAtLastAnswer < 0;
      state->boxesAtLastAnswer = watcher.texts.size();
      if (first) {
        card->EditName->setText(QString::fromStdString(takenName));
        QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
      } else if (watcher.texts.back() == again) {
        auto* free = new QTimer(card);
        free->setInterval(10);
        QObject::connect(free, &QTimer::timeout, card, [card, free] {
          if (WaitingOnServer()) return;
          free->deleteLater();
          QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
        });
        free->start();
      } else {
        QMetaObject::invokeMethod(card->SBCancel, "click", Qt::QueuedConnection);
      }
      return;
    }
    for (const QPointer<QDialog>& a : state->answered)
      if (a == d) return;
    state->answered.emplace_back(d);
    if (auto* question = dynamic_cast<TPrecheckForm*>(d)) {
      QPushButton* answer = ++questions == 1 ? question->BBSelected : question->BBClose;
      QMetaObject::invokeMethod(answer, "click", Qt::QueuedConnection);
    }
  };
}

// The archive window's card of a patient confirmed with the name of another
// patient of the archive, whom the user takes in the duplicate question, the
// network holding as the patient taken is read: the lost server is told and
// the card stays, nothing merged. Confirmed again once the server answers,
// the question is asked again about the archive as it was; cancelled, both
// patients are as they were.
TEST_F(LostServerTest, AnArchiveCardWhoseTakenPatientCouldNotBeReadMergesNothing) {
  const std::string cardName = "Правкин Первый";
  const std::string takenName = "Слиянский Второй";
  const auto cleanup = DeletedAtTheEnd({cardName, takenName});
  int cardId = 0, takenId = 0;
  {
    TZ8DataModule writer(programDir_);
    ASSERT_EQ(writer.Connect(*settings_), "");
    for (const std::string& name : {cardName, takenName}) {
      Patient p;
      p.name = name;
      p.sex = 'F';
      p.birthDate = z8::EncodeDate(1969, 7, 21);
      writer.AddPatient(p, false);
      (name == cardName ? cardId : takenId) = p.id;
    }
    writer.Disconnect();
  }
  ASSERT_GT(cardId, 0);
  ASSERT_GT(takenId, 0);

  ReadGate gate(*settings_, takenId);
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  const QString lost = LostSentence(proxy.port());

  ModalWatcher watcher;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(),
            "archive-card-taken-patient-read-" + std::to_string(watcher.texts.size()) + ".png");
    if (text == lost) {
      proxy.Pass();
      return QStringLiteral("Button%1").arg(mrRetry);
    }
    return QStringLiteral("Button%1").arg(mrYes);  // the move of the examinations confirmed
  };
  int questions = 0;
  watcher.dialog = AnswerTheArchiveCard(watcher, takenName, lost, questions);
  std::atomic<bool> ended{false};
  bool held = false, located = false;
  std::thread hold;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      Z8DataModule->ReopenAndLocate(Z8DataModule->DataSetPatients, Z8res::_arg_PATIENT_ID,
                                    FieldValue(static_cast<std::int64_t>(cardId)));
      located = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID) == cardId;
      // Once the read is held on the server, the network holds, and then the server answers it.
      hold = std::thread([&] {
        while (!ended && !gate.Seen()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ended) return;
        proxy.Hold();
        held = true;
        gate.LetGo();
      });
      if (located) w->EditPatientExecute();
      w->ExitExecute();
    });
    form.Archive->trigger();
    ended = true;
    if (hold.joinable()) hold.join();
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(located);
  EXPECT_TRUE(held) << "the read of the patient taken never reached the server";
  EXPECT_EQ(watcher.texts.count(lost), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(questions, 2) << "asked again when the card was confirmed again: "
                          << watcher.texts.join(" | ").toStdString();
  EXPECT_FALSE(watcher.texts.contains(FormStr(FormText::ArchiveWindow::PatientCardNotStored)))
      << "never told as deleted elsewhere";
  EXPECT_EQ(PatientsNamed(cardName), 1) << "nothing merged";
  EXPECT_EQ(PatientsNamed(takenName), 1);
}

// The archive window's card of a patient confirmed while the network holds:
// the lost server is told, the card stays. The network passes and "Повтор"
// brings the lists back; the card confirmed again is stored at once, on the
// connection made again, with no second sentence.
TEST_F(LostServerTest, AnArchiveCardConfirmedAgainAfterRetryIsStoredAtOnce) {
  const std::string name = "Повторов Карточкин";
  const int patientId = patientIds_[3];
  // The suite's patient has his name back, whatever the test found.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[this, patientId] {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement q(db, tr, "update PATIENT set NAME = :NAME where PATIENT_ID = :PATIENT_ID");
    q.SetString("NAME", PatientName(3));
    q.SetInt(Z8res::_arg_PATIENT_ID, patientId);
    q.Execute();
    q.Close();
    tr.Commit();
    db.Detach();
  }};
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  const QString lost = LostSentence(proxy.port());

  ModalWatcher watcher;
  int rowsAfterRetry = -1;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(), "archive-card-retry-" + std::to_string(watcher.texts.size()) + ".png");
    if (text == lost && watcher.texts.size() == 1) {
      proxy.Pass();
      return QStringLiteral("Button%1").arg(mrRetry);
    }
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  qsizetype boxesAtLastAnswer = -1;
  watcher.dialog = [&](QDialog* d) {
    auto* card = dynamic_cast<TPatDataForm*>(d);
    if (!card || watcher.texts.size() == boxesAtLastAnswer) return;
    const bool first = boxesAtLastAnswer < 0;
    boxesAtLastAnswer = watcher.texts.size();
    if (first) {
      card->EditName->setText(QString::fromStdString(name));
      proxy.Hold();
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
      return;
    }
    if (watcher.texts.back() != lost) {
      QMetaObject::invokeMethod(card->SBCancel, "click", Qt::QueuedConnection);
      return;
    }
    // Confirmed again once the program no longer waits on the server.
    auto* free = new QTimer(card);
    free->setInterval(10);
    QObject::connect(free, &QTimer::timeout, card, [&, card, free] {
      if (WaitingOnServer()) return;
      free->deleteLater();
      rowsAfterRetry = ArchiveECG8Form ? ArchiveECG8Form->DBGridPts->model()->rowCount() : -1;
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
    });
    free->start();
  };
  bool located = false;
  std::int64_t current = 0;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      Z8DataModule->ReopenAndLocate(Z8DataModule->DataSetPatients, Z8res::_arg_PATIENT_ID,
                                    FieldValue(static_cast<std::int64_t>(patientId)));
      located = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID) == patientId;
      if (located) w->EditPatientExecute();
      current = Z8DataModule->DataSetPatients.Active()
                    ? Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID) : 0;
      Picture(w, "archive-card-retry-window.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(located);
  EXPECT_EQ(watcher.texts, QStringList{lost}) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(rowsAfterRetry, kPatients) << "the lists back after Повтор";
  EXPECT_EQ(current, patientId) << "the list stands on the patient of the card";
  EXPECT_EQ(PatientsNamed(name), 1) << "stored on the card's second OK";
}

// A card confirmed with the name of another patient of the archive, whom the
// user takes: the archive window's card of a patient with an examination, or
// the main window's new patient, stored on his card's first OK, back on his
// card. The merge's commit is cut while the server holds it, and the server
// stores it, or refuses it. Told as not known yet; "Повтор" (on the archive
// window's card, confirmed again) learns the server's answer and says it: the
// merge made stands (the archive window's card closes on the patient taken,
// the road goes on with him), or nothing was merged and the question is asked
// again. The archive window's card is never told as a patient deleted
// elsewhere, the road's never as a card stored.
TEST_F(LostServerTest, ACardWhoseMergeWasCutSaysWhatBecameOfIt) {
  struct Case {
    const char* name;  // and its pictures'
    bool road;         // the main window's new patient; else the archive window's card
    bool lands;
  };
  for (const Case c : {Case{"archive-card-merge-cut-landed", false, true},
                       Case{"archive-card-merge-cut-refused", false, false},
                       Case{"road-card-merge-cut-landed", true, true},
                       Case{"road-card-merge-cut-refused", true, false}}) {
    SCOPED_TRACE(c.name);
    // Names apart at their first word on the road: only its second card's name is asked about.
    const std::string cardName = (c.road ? "Путевой Первый " : "Слитов Первый ") + std::string(c.lands ? "А" : "Б");
    const std::string takenName = (c.road ? "Дорогин Второй " : "Слитов Второй ") + std::string(c.lands ? "А" : "Б");
    const auto cleanup = DeletedAtTheEnd({cardName, takenName});
    int cardId = 0, takenId = 0;
    {
      TZ8DataModule writer(programDir_);
      ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(writer, *settings_), "");
      for (const std::string& name : {cardName, takenName}) {
        // The road's new patient is stored by the program, on his card's first OK.
        if (c.road && name == cardName) continue;
        Patient p;
        p.name = name;
        p.sex = 'M';
        p.birthDate = c.road ? z8::EncodeDate(1962, 8, 9) : z8::EncodeDate(1957, 2, 3);
        writer.AddPatient(p, false);
        (name == cardName ? cardId : takenId) = p.id;
      }
      if (!c.road) {
        // The merge moves this examination: its commit is the one held.
        auto exam = z8test::SyntheticExamination('S', cardId, 500, 500);
        exam->patient = writer.GetPatient(cardId);
        writer.StoreNewExamination(*exam);
      }
      writer.Disconnect();
    }
    if (!c.road) {
      ASSERT_GT(cardId, 0);
    }
    ASSERT_GT(takenId, 0);
    const auto examinationsOf = [this](int id) { return RowsOfPatient("EXAMINATION", id); };
    const QString windowKey = QString::fromUtf8(Z8res::_MainKey) + QStringLiteral("ArchiveECG8Form");
    if (c.road) TRegWriter(windowKey).WriteInteger(Z8res::_KeyPatNo, 0);

    // The archive window's merge moves the examination; the road's deletes the
    // card's patient, whose tally row is held once the second card arms the gate.
    CommitGate gate(*settings_, c.road ? "PATIENT_TALLY" : "EXAMINATION", c.lands, !c.road);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    StartThrough(proxy);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    const QString unknown =
        c.road ? FormStr(FormText::Road::CardCommitUnknown).arg(server)
               : QString::fromStdString(z8::archive::CommitUnknownSentence(false, server.toStdString()));
    const QString outcome =
        FormStr(c.lands ? FormText::ArchiveWindow::CardMergeCutStored : FormText::ArchiveWindow::CardMergeCutNotStored)
            .arg(QString::fromStdString(takenName));

    ModalWatcher watcher;
    watcher.choose = [&](const QString& text) {
      Picture(QApplication::activeModalWidget(), std::string(c.name) + "-" + std::to_string(watcher.texts.size()) + ".png");
      if (text == unknown) {
        // "Повтор" once the server has decided on the commit it holds.
        TurnUntil([&] { return gate.Done(); }, 60000);
        proxy.Pass();
        return QStringLiteral("Button%1").arg(mrRetry);
      }
      return QStringLiteral("Button%1").arg(mrYes);  // the move of the examinations confirmed
    };
    int questions = 0, data = 0;
    bool located = false, seen = false;
    std::int64_t current = 0;
    std::thread cut;
    int status = -1;
    if (!c.road) {
      watcher.dialog = AnswerTheArchiveCard(watcher, takenName, unknown, questions);
      status = Run([&](TMainECGForm8& form) {
        WhenTheWindowWaits([&] {
          TArchiveECG8Form* w = ArchiveECG8Form;
          FollowBriskly(w, 20000);
          Z8DataModule->ReopenAndLocate(Z8DataModule->DataSetPatients, Z8res::_arg_PATIENT_ID,
                                        FieldValue(static_cast<std::int64_t>(cardId)));
          located = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID) == cardId;
          // Once the commit is with the server, the network holds and the call is cut.
          cut = std::thread([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
          if (located) w->EditPatientExecute();
          current = Z8DataModule->DataSetPatients.Active()
                        ? Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID)
                        : 0;
          w->ExitExecute();
        });
        form.Archive->trigger();
        if (cut.joinable()) cut.join();
        proxy.Pass();
      });
    } else {
      watcher.dialog = AnswerTheRoadsCards(cardName, QStringLiteral("09-08-1962"), takenName, questions, data, [&] {
        gate.Arm();
        // Once the merge's commit is with the server, the network holds and the call is cut.
        cut = std::thread([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
      });
      status = Run([&](TMainECGForm8& form) {
        QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
        TurnUntil([&] { return data == 2 && !QApplication::activeModalWidget(); }, 90000);
        if (cut.joinable()) cut.join();
        proxy.Pass();
      });
    }
    EXPECT_EQ(status, 0);
    if (!c.road) {
      ASSERT_TRUE(located);
    }
    EXPECT_TRUE(seen) << "the merge's commit never reached the server";
    // The cut told (after the move of the examinations confirmed), then what became of it.
    const std::string said = watcher.texts.join(" | ").toStdString();
    EXPECT_EQ(watcher.texts.count(unknown), 1) << said;
    EXPECT_EQ(watcher.texts.count(outcome), 1) << said;
    EXPECT_LT(watcher.texts.indexOf(unknown), watcher.texts.indexOf(outcome)) << said;
    if (c.road) {
      EXPECT_FALSE(watcher.texts.contains(FormStr(FormText::Road::CardCutStored))) << said;
      EXPECT_EQ(data, 2) << "the road went on after the card";
    } else {
      EXPECT_FALSE(watcher.texts.contains(FormStr(FormText::ArchiveWindow::PatientCardNotStored)))
          << "never told as deleted elsewhere";
    }
    const int roadPatient = TRegReader(windowKey).ReadInteger(Z8res::_KeyPatNo, 0);
    EXPECT_EQ(PatientsNamed(takenName), 1);
    if (c.lands) {
      EXPECT_EQ(PatientsNamed(cardName), 0) << "merged";
      if (c.road) {
        EXPECT_EQ(roadPatient, takenId) << "the road goes on with the patient taken";
      } else {
        EXPECT_EQ(questions, 1);
        EXPECT_EQ(examinationsOf(takenId), 1) << "the examination moved to the patient taken";
        EXPECT_EQ(current, takenId) << "the list stands on the patient taken";
      }
    } else {
      EXPECT_EQ(questions, 2) << "asked again once nothing was merged";
      EXPECT_EQ(PatientsNamed(cardName), 1) << "nothing merged";
      if (c.road) {
        EXPECT_NE(roadPatient, takenId);
      } else {
        EXPECT_EQ(examinationsOf(cardId), 1);
        EXPECT_EQ(examinationsOf(takenId), 0);
      }
    }
  }
}

// A workstation that connected first after an update, its user a writer of
// the practice and not the archive's owner: the new patient's card he
// confirms is refused, in the sentence that names the owner. The card stays
// with what was typed, and "Повтор", once the owner has connected, confirms
// it again: the patient is stored, once, in the same run.
TEST_F(LostServerTest, ACardRefusedWhileTheArchiveWaitsForItsOwnerStaysAndStoresOnceHeUpgraded) {
  const FBSettings admin("127.0.0.1", server_->port(), (folder_ / "previous version.fdb").string(),
                         "SYSDBA", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
  {
    // The archive as the previous version of the program left it.
    FbDatabase db;
    db.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
    for (const char* patch : {"patch.8.4.sql", "patch.8.5.sql"}) {
      std::ifstream in(programDir_ / patch, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RunScript(db, SplitScript(text), FbScriptMode::OneTransaction, patch);
    }
    db.Detach();
  }
  // A user of his own for each run of the test: the server keeps its users.
  static int runs = 0;
  const std::string user = "CARD_WRITER_" + std::to_string(++runs);
  z8test::AddArchiveUser(admin, user, "card-pw-6", z8test::ArchiveRole::Writer);
  {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings(admin.Server, admin.Port, admin.Alias, user, "card-pw-6").Write(ini, CurrentDbSection());
  }
  const QString name = QStringLiteral("Ожидаев Новый Пациент");
  const QString awaited = QString::fromStdString(z8::archive::ArchiveMessage(ArchiveText::OwnersUpgradeAwaited, {"SYSDBA"}));
  ModalWatcher watcher;
  QPointer<TPatDataForm> card;
  bool cardKept = false, retryOffered = false, upgraded = false;
  watcher.choose = [&](const QString&) {
    // The first sentence is the connection's own, before any card.
    if (!card) return QString();
    Picture(QApplication::activeModalWidget(), "card-owners-upgrade-awaited.png");
    cardKept = card->isVisible() && card->EditName->text() == name;
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      for (QAbstractButton* b : box->buttons())
        if (b->objectName() == QStringLiteral("Button%1").arg(mrRetry)) retryOffered = true;
    // The owner connects once with this version meanwhile.
    TZ8DataModule owner(programDir_);
    upgraded = z8test::ConnectOnceTheServerAnswers(owner, admin).empty() && owner.GetDbVersion().major == 6;
    owner.Disconnect();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  bool dataShown = false;
  watcher.dialog = FillTheRoadsCard(card, dataShown, name, QStringLiteral("05-06-1971"));
  const int status = Run([&](TMainECGForm8& form) {
    QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
    TurnUntil([&] { return dataShown && !QApplication::activeModalWidget(); }, 30000);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(watcher.texts, (QStringList{awaited, awaited}));
  EXPECT_TRUE(retryOffered);
  EXPECT_TRUE(cardKept) << "the card, with what was typed, stays under the sentence";
  EXPECT_TRUE(upgraded);
  EXPECT_TRUE(dataShown) << "the card confirmed again goes on to the examination data";
  FbDatabase db;
  db.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
  FbTransaction tr(db, FbTransactionKind::ReadCommitted);
  tr.Start();
  FbStatement q(db, tr, "select count(*) from PATIENT where NAME = :NAME");
  q.SetString("NAME", name.toStdString());
  q.Open();
  EXPECT_EQ(q.GetInt(0), 1);
  q.Close();
  tr.Commit();
  db.Detach();
}

}  // namespace
}  // namespace z8test
