// The whole program connected to an archive on a server of the test's own,
// the server stopped, or the network to it held, under it: the settings dialog
// still opens (it is where another archive is chosen) and the program ends
// whole, within seconds while the network holds; the archive window tells the
// server that does not answer in one sentence, shows no rows and offers no
// command on the list it could not read, and connects again once the server
// answers, the lists standing on the patient they stood on; its commands
// (analysis, export, print) tell the lost server over the window that gave
// them, and the first command of each kind after "Повтор" works.

#include <signal.h>
#include <sys/wait.h>

#include "app/archiveinfodlg.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_records.h"
#include "review/analysecg1.h"
#include "review/analysecg12.h"
#include "tests/app/lostserverfixture.h"

namespace z8test {
namespace {

// "Настройка" with the server stopped: the sentence (asked again after
// "Повтор" while it is still stopped), then the dialog on its archive page,
// whichever page was used last, without the archive's pages; "Отмена" in
// "Выбор архива" tries the stored archive again and says it cannot, naming
// the cause, in one box and no other; the program ends whole (the data module ends before the dialog
// whose grids showed its lists).
TEST_F(LostServerTest, TheSettingsOpenWithoutTheServerAndTheProgramEndsWhole) {
  // The colours were the page used last: it would open there with the server up.
  TRegWriter(QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_Setup))
      .WriteInteger("SetupActivePage", TSetupDlg::PageColors);
  // The sentence says that the settings open without the archive's pages.
  const QString withoutPages =
      FormStr(FormText::SettingsServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(server_->port()));
  ModalWatcher watcher;
  bool shown = false, archivePage = false, doctorsOff = false, gridsLetGo = false;
  int openedOn = -1;
  int retries = 0;
  watcher.dialog = [&](QDialog* d) {
    if (auto* setup = dynamic_cast<TSetupDlg*>(d)) {
      // Back on the dialog after a message: the closer below ends it.
      if (shown) return;
      shown = true;
      openedOn = setup->PageControl->currentIndex();
      archivePage = setup->PageControl->isTabEnabled(TSetupDlg::PageDB);
      doctorsOff = !setup->PageControl->isTabEnabled(TSetupDlg::PageDoctors) &&
                   !setup->PageControl->isTabEnabled(TSetupDlg::PageGroups);
      gridsLetGo = !setup->DBGridDoctors->Model()->DataSet() && !setup->DBGridGroups->Model()->DataSet();
      Picture(setup, "settings-without-server.png");
      // "Выбор архива", then "Отмена" there.
      QMetaObject::invokeMethod(setup->SBSelect, "click", Qt::QueuedConnection);
      return;
    }
    if (auto* select = dynamic_cast<TDbSettingsForm*>(d)) {
      QMetaObject::invokeMethod(select->SBCancel, "click", Qt::QueuedConnection);
      return;
    }
  };
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(),
            "settings-message-" + std::to_string(watcher.texts.size()) + ".png");
    // "Повтор" once while the server is still stopped: the sentence again.
    if (text == withoutPages && retries++ == 0) return QStringLiteral("Button%1").arg(mrRetry);
    return QString::number(mrCancel).prepend("Button");
  };
  QTimer closer;
  closer.setInterval(50);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    // Once "Выбор архива" has come and gone, the settings are closed.
    auto* setup = dynamic_cast<TSetupDlg*>(QApplication::activeModalWidget());
    if (setup && watcher.texts.size() >= 3) static_cast<QDialog*>(setup)->reject();
  });
  bool heldAtTheEnd = false;
  const int status = Run([&](TMainECGForm8& form) {
    server_->Stop();
    closer.start();
    // The command is called directly: an error out of it would otherwise leave
    // this work unfinished and the program waiting for an end never asked for.
    try {
      form.Service->trigger();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the settings command ended in an error: " << e.what();
    }
    closer.stop();
    // Checked before the program ends: a grid of the dialog (which outlives
    // the data module) still showing one of the module's lists would be let go
    // of it only after the list is gone. Told here and let go now, so that the
    // fault fails the test instead of leaving the program's end to chance.
    for (DataSetGrid* grid : {SetupDlg->DBGridDoctors, SetupDlg->DBGridGroups}) {
      if (!grid->Model()->DataSet()) continue;
      heldAtTheEnd = true;
      grid->Detach();
    }
  });
  EXPECT_FALSE(heldAtTheEnd) << "a grid of the settings still showed a list of the data module at the end";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(openedOn, TSetupDlg::PageDB);
  EXPECT_TRUE(archivePage);
  EXPECT_TRUE(doctorsOff);
  EXPECT_TRUE(gridsLetGo);
  // The sentence, asked again after "Повтор", and the failed return to the
  // stored archive, said once: no box of the lost server after it.
  ASSERT_EQ(watcher.texts.size(), 3) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0], withoutPages);
  EXPECT_EQ(watcher.texts[1], withoutPages);
  for (int i : {0, 1}) {
    EXPECT_FALSE(watcher.texts[i].contains(QStringLiteral("select"), Qt::CaseInsensitive));
    EXPECT_TRUE(watcher.details[i].contains(QStringLiteral("connection"))) << watcher.details[i].toStdString();
  }
  // The return to the stored archive names why it failed, as the start-up
  // does: the server named, the engine's words under the details.
  const QString unreachable = QString::fromStdString(z8::archive::ConnectionFaultSentence(
      z8::archive::ArchiveFault::ServerLost, "127.0.0.1:" + std::to_string(server_->port())));
  EXPECT_EQ(watcher.texts[2], ResStr(Z8res::_NoArcConnect) + QStringLiteral("\n\n") + unreachable);
  EXPECT_FALSE(watcher.details[2].isEmpty()) << "the engine's words";
}

// The archive window on a connected workstation whose server stops: a step to
// the next patient meets it; the window says so and shows nothing it could
// not read; opened again while the server is still stopped it says so again,
// and "Повтор" once the server answers brings the lists back on that patient.
TEST_F(LostServerTest, TheArchiveWindowLosesItsServerAndFindsItAgain) {
  ModalWatcher watcher;
  bool serverBack = false;
  watcher.choose = [&](const QString&) {
    Picture(QApplication::activeModalWidget(), "archive-lost-sentence.png");
    // The first time "Отмена"; when the window is opened again, the server is
    // started and the user asks to try again.
    if (watcher.texts.size() == 1) return QStringLiteral("Button%1").arg(mrCancel);
    serverBack = server_->Resume().empty();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  std::int64_t patientAtLoss = 0;
  int rowsLost = -1, examRowsLost = -1;
  bool commandsOff = false, exitOn = false;
  QString headingLost;
  int rowsBack = -1, examRowsBack = -1;
  std::int64_t patientBack = 0;
  bool commandsBack = false;
  int rowBack = -1, stepAfter = -1, examRowsAfterStep = -1;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      TZ8DataModule* module = Z8DataModule;
      w->DBGridPts->setFocus();
      for (int i = 0; i < 5; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      server_->Stop();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      patientAtLoss = patientIds_[6];
      QCoreApplication::processEvents();
      rowsLost = w->DBGridPts->model()->rowCount();
      examRowsLost = w->DBGridExams8_12->model()->rowCount();
      commandsOff = !w->ExaminPatient->isEnabled() && !w->DeletePatient->isEnabled() &&
                    !w->EditPatient->isEnabled() && !w->AnalysExam->isEnabled() && !w->DeleteExam->isEnabled() &&
                    !w->Find->isEnabled() && !w->FilterArc->isEnabled();
      exitOn = w->Exit->isEnabled();
      headingLost = w->StaticText1->text();
      EXPECT_TRUE(module->ServerLost());
      Picture(w, "archive-after-lost-server.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
    // Opened again, the window first asks about the server; it is looked at
    // once that is answered.
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      QCoreApplication::processEvents();
      rowsBack = w->DBGridPts->model()->rowCount();
      examRowsBack = w->DBGridExams8_12->model()->rowCount();
      patientBack = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID);
      commandsBack = w->ExaminPatient->isEnabled() && w->DeletePatient->isEnabled() && w->EditPatient->isEnabled() &&
                     w->AnalysExam->isEnabled();
      rowBack = w->DBGridPts->currentIndex().row();
      Picture(w, "archive-server-found-again.png");
      // The grid follows the user's steps again.
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      stepAfter = Z8DataModule->DataSetPatients.RecNo();
      examRowsAfterStep = w->DBGridExams8_12->model()->rowCount();
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  for (int i : {0, 1}) {
    EXPECT_EQ(watcher.texts[i], i == 0 ? WindowLostSentence() : OpeningSentence());
    EXPECT_TRUE(watcher.details[i].contains(QStringLiteral("connection")) ||
                watcher.details[i].contains(QStringLiteral("network")))
        << watcher.details[i].toStdString();
  }
  EXPECT_EQ(rowsLost, 0);
  EXPECT_EQ(examRowsLost, 0);
  EXPECT_TRUE(commandsOff);
  EXPECT_TRUE(exitOn);
  EXPECT_EQ(headingLost, ResStr(Z8res::_PatientsList));
  EXPECT_TRUE(serverBack);
  EXPECT_EQ(rowsBack, kPatients);
  EXPECT_EQ(examRowsBack, 1);
  EXPECT_EQ(patientBack, patientAtLoss);
  EXPECT_EQ(rowBack, 6) << "the grid shows the patient the list stands on";
  EXPECT_EQ(stepAfter, 7);
  EXPECT_EQ(examRowsAfterStep, 1);
  EXPECT_TRUE(commandsBack);
}

// The server stops under the shown archive window while the user only looks
// at it: within a tick or two the list is empty and a line of the window names
// the server and says it is tried again; no box. Started again, the server is
// found by the window itself, which reads its lists back on the patient it
// stood on, no key pressed.
TEST_F(LostServerTest, TheShownWindowSaysTheServerLostInALineAndFindsItAgainByItself) {
  ModalWatcher watcher;
  bool lineShown = false, lineGone = false, rowsBack = false;
  int rowsLost = -1;
  QString lineText;
  std::int64_t patientBack = 0;
  bool commandsBack = false;
  qint64 lostAfterMs = -1;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      w->DBGridPts->setFocus();
      for (int i = 0; i < 5; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      server_->Stop();
      QElapsedTimer clock;
      clock.start();
      lineShown = TurnUntil([&] { return w->ServerLostLine->isVisible() && w->DBGridPts->model()->rowCount() == 0; },
                            10000);
      lostAfterMs = clock.elapsed();
      rowsLost = w->DBGridPts->model()->rowCount();
      lineText = w->ServerLostLine->text();
      Picture(w, "archive-server-lost-line.png");
      EXPECT_EQ(server_->Resume(), "");
      rowsBack = TurnUntil([&] { return w->DBGridPts->model()->rowCount() == kPatients; }, 20000);
      lineGone = !w->ServerLostLine->isVisible();
      patientBack = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID);
      commandsBack = CommandsOn(w);
      Picture(w, "archive-server-back-by-itself.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
  EXPECT_TRUE(lineShown) << "after " << lostAfterMs << " ms";
  EXPECT_EQ(rowsLost, 0);
  EXPECT_EQ(lineText, LostLine());
  EXPECT_TRUE(rowsBack);
  EXPECT_TRUE(lineGone);
  EXPECT_EQ(patientBack, patientIds_[5]);
  EXPECT_TRUE(commandsBack);
}

// "Отмена" in the sentence of a command that met the stopped server does not
// leave the window grey: once the server answers again, the window is back
// with its commands, the search finds a patient and a step moves the list.
TEST_F(LostServerTest, AfterCancelInTheSentenceTheCommandsWorkOnceTheServerAnswers) {
  ModalWatcher watcher;
  watcher.choose = [](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
  bool greyAfterCancel = false, back = false, stepped = false;
  std::string found;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      w->DBGridPts->setFocus();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      server_->Stop();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      greyAfterCancel = !CommandsOn(w);
      EXPECT_EQ(server_->Resume(), "");
      back = TurnUntil([&] { return CommandsOn(w) && w->DBGridPts->model()->rowCount() == kPatients; }, 20000);
      w->EditSearch->setText(QString::fromStdString(PatientName(12)));
      QCoreApplication::processEvents();
      found = Z8DataModule->DataSetPatients.AsString("NAME");
      const int row = Z8DataModule->DataSetPatients.RecNo();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      stepped = Z8DataModule->DataSetPatients.RecNo() == row + 1;
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0], WindowLostSentence());
  EXPECT_TRUE(greyAfterCancel);
  EXPECT_TRUE(back);
  EXPECT_EQ(found, PatientName(12));
  EXPECT_TRUE(stepped);
}

// Short times of the guard, so that a call held on the network is cut within
// seconds; `probeAfter`: how long a call runs before the server is asked.
void GuardBriskly(std::chrono::milliseconds probeAfter = z8::servertiming::kQuestionAfter) {
  ArchiveGuard::Timing t;
  t.tick = std::chrono::milliseconds(200);
  t.deadline = std::chrono::milliseconds(1500);
  t.probeAfter = probeAfter;
  t.retry = std::chrono::milliseconds(300);
  t.connectTimeoutSeconds = 2;
  Z8DataModule->Guard().SetTiming(t);
}

// "Архив" whose reading of the lists meets the network held: the sentence of
// the lost server over the main window says that the window opens and shows
// its lists once the server answers, "Повтор" connecting now; then the
// window, as the box said. After "Отмена" it opens without its lists, says in
// its line that the server is lost and tried again, and once the network
// passes the lists come by themselves; after "Повтор" with the network
// passing it opens on its lists. Either way it follows the server and the
// keyboard is in the patient list, as in a window opened on an answering
// server.
TEST_F(LostServerTest, AnArchiveWindowWhoseOpeningMetTheLostServerSaysSoAndFollowsIt) {
  struct Case {
    const char* name;
    int answer;
  };
  for (const Case c : {Case{"Отмена", mrCancel}, Case{"Повтор", mrRetry}}) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    WorkThrough(proxy);
    ModalWatcher watcher;
    bool boxOverMain = false;
    watcher.choose = [&](const QString&) {
      QWidget* box = QApplication::activeModalWidget();
      boxOverMain = box && box->parentWidget() && box->parentWidget()->window() == MainECGForm8;
      Picture(box, std::string("archive-opening-lost-box-") + (c.answer == mrCancel ? "cancel" : "retry") + ".png");
      if (c.answer == mrRetry) proxy.Pass();
      return QStringLiteral("Button%1").arg(c.answer);
    };
    bool opened = false, lineAtOpening = false, rowsAtOpening = false, following = false, listHasKeys = false,
         rowsBack = false, lineGone = false;
    QString lineText;
    const int status = Run([&](TMainECGForm8& form) {
      TurnUntil([&] { return proxy.accepted() >= 2; }, 10000);
      WhenTheWindowWaits([&] {
        TArchiveECG8Form* w = ArchiveECG8Form;
        opened = true;
        lineAtOpening = w->ServerLostLine->isVisible();
        rowsAtOpening = w->DBGridPts->model()->rowCount() == kPatients;
        lineText = w->ServerLostLine->text();
        following = w->Following();
        listHasKeys = w->focusWidget() == w->DBGridPts;
        Picture(w, std::string("archive-opening-lost-") + (c.answer == mrCancel ? "cancel" : "retry") + ".png");
        proxy.Pass();
        rowsBack = TurnUntil([&] { return w->DBGridPts->model()->rowCount() == kPatients && CommandsOn(w); }, 20000);
        lineGone = !w->ServerLostLine->isVisible();
        w->ExitExecute();
      });
      GuardBriskly(std::chrono::milliseconds(300));
      proxy.Hold();
      form.Archive->trigger();
    });
    proxy.Pass();
    EXPECT_EQ(status, 0);
    // "Отмена" ends the questions. After "Повтор" a machine too busy for the
    // server to greet within the bound may meet it lost once more, and is
    // asked again, as it should be: never anything but the sentence.
    if (c.answer == mrCancel) {
      ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
    } else {
      ASSERT_GE(watcher.texts.size(), 1);
    }
    for (const QString& text : watcher.texts)
      EXPECT_EQ(text.toStdString(), OpeningSentence(proxy.port()).toStdString());
    EXPECT_TRUE(boxOverMain);
    EXPECT_TRUE(opened) << "the box said that the window opens";
    EXPECT_EQ(lineAtOpening, c.answer == mrCancel) << lineText.toStdString();
    EXPECT_EQ(rowsAtOpening, c.answer == mrRetry);
    if (c.answer == mrCancel) {
      EXPECT_EQ(lineText.toStdString(), LostLine(proxy.port()).toStdString());
    }
    EXPECT_TRUE(following) << "the window does not follow its server";
    EXPECT_TRUE(listHasKeys) << "the keyboard is not in the patient list";
    EXPECT_TRUE(rowsBack) << "the box said that the lists come once the server answers";
    EXPECT_TRUE(lineGone);
  }
}

// The archive information window whose readings again of its counts, once
// the window is open, meet the network held: the counts stay empty, never a
// first reading alone; no box comes over the window, which closes on OK. The
// connection was cut under the window: "Архив" then meets the server lost,
// says so, and "Повтор", with the network passing, opens it on its lists.
TEST_F(LostServerTest, TheInformationWindowWhoseReadingsAgainMeetTheNetworkHeldLeavesItsCountsEmpty) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  ModalWatcher watcher;
  bool settled = false, closed = false, listsAfter = false;
  qsizetype boxesWhileOpen = -1;
  QString patientsAtOpening, entriesAtOpening, patients, entries;
  const int status = Run([&](TMainECGForm8& form) {
    TurnUntil([&] { return proxy.accepted() >= 2; }, 10000);
    GuardBriskly();
    auto* info = new TArchiveInfoDlg(&form);
    info->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TArchiveInfoDlg> alive(info);
    // Its first readings are taken as it is shown; the readings again wait
    // for the event loop, which turns only once the network holds.
    info->open();
    proxy.Hold();
    patientsAtOpening = info->Values[1]->text();
    entriesAtOpening = info->Values[2]->text();
    settled = TurnUntil([&] { return !alive || info->CountsSettled(); }, 60000);
    if (alive) {
      patients = info->Values[1]->text();
      entries = info->Values[2]->text();
      Picture(info, "archive-info-readings-again-held.png");
      info->OKButton->click();
    }
    closed = TurnUntil([&] { return !alive; }, 10000);
    boxesWhileOpen = watcher.texts.size();
    proxy.Pass();
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      listsAfter = TurnUntil([&] { return w->DBGridPts->model()->rowCount() == kPatients; }, 30000);
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(settled) << "the window went on reading its counts";
  EXPECT_EQ(patientsAtOpening, "") << "a first reading was shown";
  EXPECT_EQ(entriesAtOpening, "") << "a first reading was shown";
  EXPECT_EQ(patients, "") << "shown after its reading again failed";
  EXPECT_EQ(entries, "") << "shown after its reading again failed";
  EXPECT_TRUE(closed);
  EXPECT_EQ(boxesWhileOpen, 0) << watcher.texts.join(" | ").toStdString();
  for (const QString& text : watcher.texts) EXPECT_EQ(text.toStdString(), OpeningSentence(proxy.port()).toStdString());
  EXPECT_TRUE(listsAfter);
}

// "Повтор" whose attach meets a connection closed before the server says a
// word (a server going down or coming up, a router dropping new
// connections; the client library calls it "connection rejected"): the
// server is still lost, and the sentence is asked again rather than the
// engine's words said as a refusal. The next "Повтор", with the network
// passing, opens the window on its lists.
TEST_F(LostServerTest, ARetryWhoseConnectionIsClosedBeforeTheServerAnswersIsAskedAgain) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  ModalWatcher watcher;
  int answers = 0;
  watcher.choose = [&](const QString&) {
    proxy.CloseNewConnections(++answers == 1);
    proxy.Pass();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  bool rowsBack = false;
  const int status = Run([&](TMainECGForm8& form) {
    TurnUntil([&] { return proxy.accepted() >= 2; }, 10000);
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      rowsBack = TurnUntil([&] { return w->DBGridPts->model()->rowCount() == kPatients; }, 20000);
      w->ExitExecute();
    });
    GuardBriskly(std::chrono::milliseconds(300));
    proxy.Hold();
    form.Archive->trigger();
  });
  proxy.CloseNewConnections(false);
  proxy.Pass();
  EXPECT_EQ(status, 0);
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  for (const QString& text : watcher.texts) EXPECT_EQ(text.toStdString(), OpeningSentence(proxy.port()).toStdString());
  EXPECT_TRUE(watcher.details[1].contains(QStringLiteral("rejected"))) << watcher.details[1].toStdString();
  EXPECT_TRUE(rowsBack);
}

// The network to the server stops passing anything while every socket stays
// open (a pulled cable, a dropped tunnel), through a proxy that holds. The
// window's event loop keeps turning while the check hangs, and says the
// server lost within the follower's deadline; a step the user takes meanwhile
// waits for that deadline at most, the connection then cut, and is answered by
// the sentence. Once the network passes again the window is back by itself.
TEST_F(LostServerTest, ANetworkThatStopsAnsweringNeverHoldsTheWindow) {
  constexpr int kDeadlineMs = 1500;
  // A command may wait for the check under way to reach its deadline: a tick
  // and the deadline, and a generous margin for a loaded machine.
  constexpr int kCommandBoundMs = 200 + kDeadlineMs + 2500;
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings throughProxy = *settings_;
    throughProxy.Port = proxy.port();
    throughProxy.Write(ini, CurrentDbSection());
  }
  ModalWatcher watcher;
  watcher.choose = [](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
  qint64 commandMs = -1, lostMs = -1;
  int ticks = 0, ticksWhileHanging = -1;
  bool lostByCommand = false, backAfterCommand = false, lostWhileLooking = false, backAfterLooking = false;
  std::int64_t patientBack = 0, patientAtHold = 0;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w, kDeadlineMs);
      QTimer ticker;
      ticker.setInterval(50);
      QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
      ticker.start();
      w->DBGridPts->setFocus();
      for (int i = 0; i < 3; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      // Both connections, the window's and the follower's, go through the proxy.
      EXPECT_TRUE(TurnUntil([&] { return proxy.accepted() >= 2; }, 5000)) << "the follower's connection";

      // A step while the network holds: it waits on the cut connection.
      proxy.Hold();
      QElapsedTimer clock;
      clock.start();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      commandMs = clock.elapsed();
      lostByCommand = TurnUntil([&] { return w->ServerLostLine->isVisible(); }, 5000);
      Picture(w, "archive-network-held-after-command.png");
      proxy.Pass();
      backAfterCommand = TurnUntil([&] { return CommandsOn(w) && !w->ServerLostLine->isVisible(); }, 20000);

      // Held again while the user only looks: the window goes on turning.
      patientAtHold = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID);
      proxy.Hold();
      const int ticksBefore = ticks;
      clock.restart();
      lostWhileLooking = TurnUntil([&] { return w->ServerLostLine->isVisible(); }, 15000);
      lostMs = clock.elapsed();
      ticksWhileHanging = ticks - ticksBefore;
      Picture(w, "archive-network-held-while-looking.png");
      proxy.Pass();
      backAfterLooking =
          TurnUntil([&] { return CommandsOn(w) && w->DBGridPts->model()->rowCount() == kPatients; }, 20000);
      patientBack = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID);
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  EXPECT_LE(commandMs, kCommandBoundMs);
  ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0], WindowLostSentence(proxy.port()));
  EXPECT_TRUE(lostByCommand);
  EXPECT_TRUE(backAfterCommand);
  EXPECT_TRUE(lostWhileLooking) << "after " << lostMs << " ms";
  EXPECT_LE(lostMs, 200 + kDeadlineMs + 2500);
  // Every 50 ms while the check hung: far more than a blocked loop would let through.
  EXPECT_GE(ticksWhileHanging, static_cast<int>(lostMs / 50 / 3));
  EXPECT_TRUE(backAfterLooking);
  EXPECT_EQ(patientBack, patientAtHold);
  std::cout << "[ figures ] a step during the held network returned after " << commandMs
            << " ms; the window said lost after " << lostMs << " ms with " << ticksWhileHanging
            << " ticks of 50 ms let through\n";
}

// A command that meets the held network opens the question of the lost
// server ("Повтор" or "Отмена") over the archive window; the user leaves it
// open, and the network passes again. The window comes back under the
// question by itself, and the question, which asked the user to try again
// once the server works, closes: the window has tried and succeeded.
TEST_F(LostServerTest, AQuestionLeftOpenDoesNotKeepTheWindowFromComingBack) {
  constexpr int kDeadlineMs = 1500;
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  QPointer<QMessageBox> question;
  QString questionText;
  bool overWindow = false, backUnderIt = false, closedByItself = false, rowShown = false;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w, kDeadlineMs);
      w->DBGridPts->setFocus();
      for (int i = 0; i < 3; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      EXPECT_TRUE(TurnUntil([&] { return proxy.accepted() >= 2; }, 5000)) << "the follower's connection";
      QTimer look;
      look.setInterval(20);
      QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || question) return;
        question = box;
        questionText = box->text();
        overWindow = Over(box, w);
        Picture(box, "question-left-open.png");
        proxy.Pass();
        backUnderIt = TurnUntil(
            [&] {
              return !w->ServerLostLine->isVisible() && w->DBGridPts->model()->rowCount() == kPatients &&
                     CommandsOn(w);
            },
            20000);
        closedByItself = TurnUntil([&] { return !question || !question->isVisible(); }, 2000);
        Picture(w, "archive-back-under-question.png");
        // Answered here only when the window did not: the test goes on.
        if (question && question->isVisible()) question->reject();
      });
      look.start();
      proxy.Hold();
      // Returns once the question is closed.
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      look.stop();
      // The grid shows the patient the lists stand on.
      rowShown = TurnUntil(
          [&] {
            const int row = Z8DataModule->DataSetPatients.RecNo();
            return row >= 0 && w->DBGridPts->currentIndex().row() == row &&
                   w->DBGridPts->selectionModel()->isRowSelected(row, QModelIndex());
          },
          5000);
      Picture(w, "archive-back-after-question.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(questionText.isEmpty()) << "the command met the held network without a question";
  EXPECT_EQ(questionText, WindowLostSentence(proxy.port()));
  EXPECT_TRUE(overWindow);
  EXPECT_TRUE(backUnderIt);
  EXPECT_TRUE(closedByItself);
  EXPECT_TRUE(rowShown);
}

// Answers Qt's print dialog: every page to the PDF file `pdf`.
void PrintToFile(QDialog* d, const QString& pdf) {
  auto* dialog = qobject_cast<QPrintDialog*>(d);
  ASSERT_TRUE(dialog);
  auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
  auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
  ASSERT_TRUE(printers && file);
  printers->setCurrentIndex(printers->count() - 1);  // the PDF file
  file->setText(pdf);
  dialog->accept();
}

// A refusal of one of the archive window's commands and a failed print of its
// list open over the window that gave the command (the archive window, the
// list's print preview), not over the main window, whichever window the
// window system holds active.
TEST_F(LostServerTest, RefusalsAndPrintFailuresOfTheArchiveWindowOpenOverTheWindowThatGaveTheCommand) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  struct Seen {
    QString text;
    bool overArchive = false, overPreview = false, overMain = false;
  };
  std::vector<Seen> seen;
  bool previewOverArchive = false;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      QPointer<QWidget> handled;
      bool printed = false;
      QTimer look;
      look.setInterval(20);
      QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == handled || modal == w) return;
        handled = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          Seen s;
          s.text = box->text();
          s.overArchive = Over(box, w);
          s.overMain = box->parentWidget() && box->parentWidget()->window() == &form;
          if (QWidget* preview = w->findChild<TPreviewGridsForm*>()) s.overPreview = Over(box, preview);
          seen.push_back(s);
          Picture(box, "refusal-" + std::to_string(seen.size()) + ".png");
          QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
          return;
        }
        if (auto* preview = qobject_cast<TPreviewGridsForm*>(modal); preview && !printed) {
          printed = true;
          previewOverArchive = preview->parentWidget() == w;
          // The window system makes the main window the active one.
          form.activateWindow();
          QMetaObject::invokeMethod(preview->SBPrint, "click", Qt::QueuedConnection);
          return;
        }
        if (auto* print = qobject_cast<QPrintDialog*>(modal)) {
          PrintToFile(print, QStringLiteral("/dev/full"));
          return;
        }
      });
      look.start();
      form.activateWindow();
      QCoreApplication::processEvents();
      // "Удалить" with no patient marked: refused in words.
      w->DeletePatientExecute();
      // The list printed to a file that takes no byte.
      auto* closer = new QTimer(w);
      QObject::connect(closer, &QTimer::timeout, [&] {
        auto* preview = qobject_cast<TPreviewGridsForm*>(QApplication::activeModalWidget());
        if (preview && seen.size() >= 2) preview->done(mrOk);
      });
      closer->start(50);
      w->PrintPatientsExecute();
      closer->stop();
      look.stop();
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  QStringList texts;
  for (const Seen& s : seen) texts << s.text;
  ASSERT_EQ(seen.size(), 2u) << texts.join(" | ").toStdString();
  EXPECT_EQ(seen[0].text, ResStr(Z8res::_MarkPtsToDelete));
  EXPECT_TRUE(seen[0].overArchive);
  EXPECT_FALSE(seen[0].overMain);
  EXPECT_TRUE(previewOverArchive);
  EXPECT_TRUE(seen[1].text.startsWith(QStringLiteral("Печать не завершена: файл «/dev/full»"))) << seen[1].text.toStdString();
  EXPECT_TRUE(seen[1].overPreview);
  EXPECT_FALSE(seen[1].overMain);
}

// "Анализ" on an examination whose signals' read meets the network held:
// told as the lost server it is, in its sentence with "Повтор", never as a
// record of the archive that could not be read; no analysis screen opens,
// and once the network passes "Повтор" connects.
TEST_F(LostServerTest, AnAnalysisWhoseSignalsMeetAHeldNetworkIsToldAsALostServer) {
  const int patientId = patientIds_[5];
  int entryId = 0;
  {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(db, tr,
                  "select first 1 EN.EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY EN join EXAMINATION EX on "
                  "EX.EXAMINATION_ID = EN.EXAMINATION_ID where EX.PATIENT_ID = :PATIENT_ID and EN.METHOD = 1");
    q.SetInt("PATIENT_ID", patientId);
    q.Open();
    if (!q.Eof()) entryId = q.GetInt(0);
    q.Close();
    tr.Commit();
    db.Detach();
  }
  ASSERT_GT(entryId, 0);
  ReadGate gate(*settings_, ReadGate::SignalsRead(), entryId);
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  ModalWatcher watcher;
  watcher.choose = [&](const QString&) {
    Picture(QApplication::activeModalWidget(), "analysis-signals-held-" + std::to_string(watcher.texts.size()) + ".png");
    proxy.Pass();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  QStringList screens;
  watcher.dialog = [&](QDialog* d) {
    // The window itself and the waiting line of "Повтор" are no screens.
    if (d == ArchiveECG8Form || qobject_cast<TProgressForm*>(d)) return;
    screens << QString::fromLatin1(d->metaObject()->className());
    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
  };
  // The answer of the held read meets the held network.
  std::atomic<bool> stop{false}, heldAtRead{false};
  std::thread network([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop && std::chrono::steady_clock::now() < end) {
      if (gate.Seen()) {
        proxy.Hold();
        heldAtRead = true;
        gate.LetGo();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  QStringList screensAtFirst;
  bool connected = false;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      Z8DataModule->ReopenAndLocate(Z8DataModule->DataSetPatients, Z8res::_arg_PATIENT_ID,
                                    FieldValue(std::int64_t{patientId}));
      w->PageControlExams->setCurrentWidget(w->TabSheetECG12);
      // Posted, as the user's command comes: its error reaches the program's handler.
      QMetaObject::invokeMethod(w->AnalysExam, "trigger", Qt::QueuedConnection);
      connected = TurnUntil([&] { return !watcher.texts.isEmpty() && Z8DataModule->Connected(); }, 30000);
      screensAtFirst = screens;
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  stop = true;
  network.join();
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(heldAtRead);
  ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0].toStdString(), WindowLostSentence(proxy.port()).toStdString());
  EXPECT_FALSE(watcher.details[0].isEmpty()) << "the engine's words";
  EXPECT_TRUE(screensAtFirst.isEmpty()) << screensAtFirst.join(" | ").toStdString();
  EXPECT_TRUE(connected) << "\"Повтор\" did not connect";
}

// An export of three marked patients whose server stops answering between
// the first and the second (the window reads the next patient's
// examinations): no file is given the chosen name, for what it would hold is
// the first patient only, and the user is told the lost server in its
// sentence, no other box; the window stays whole and comes back once the
// network passes.
TEST_F(LostServerTest, AnExportWhoseServerStopsBetweenPatientsWritesNoFileAndTellsTheLostServer) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  const fs::path file = folder_ / "exported.xml";
  ModalWatcher watcher;
  watcher.dialog = [&](QDialog* d) {
    if (auto* chooser = qobject_cast<QFileDialog*>(d)) ChooseFileInDialog(chooser, QString::fromStdString(file.string()));
  };
  watcher.choose = [&](const QString& text) {
    // The export's own question goes on; the lost server's is left, the
    // network passing again.
    if (text != WindowLostSentence(proxy.port())) return QStringLiteral("Button%1").arg(mrYes);
    proxy.Pass();
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  bool held = false, back = false;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      for (int row = 0; row < 3; ++row) w->DBGridPts->MarkRow(row);
      // The first patient written: the network holds before the next is read.
      const QMetaObject::Connection gauge =
          QObject::connect(ProgressForm->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (value <= 0 || held) return;
            held = true;
            proxy.Hold();
          });
      // Posted, as the user's command comes: its error reaches the program's handler.
      QMetaObject::invokeMethod(w->Export, "trigger", Qt::QueuedConnection);
      back = TurnUntil(
          [&] {
            return held && watcher.texts.contains(WindowLostSentence(proxy.port())) && !w->PanelArchiveOps->isVisible() &&
                   CommandsOn(w) && w->DBGridPts->model()->rowCount() == kPatients;
          },
          30000);
      QObject::disconnect(gauge);
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(held) << "the export did not write its first patient";
  EXPECT_FALSE(fs::exists(file)) << "a file of the first patient only was given the chosen name";
  for (const auto& left : fs::directory_iterator(folder_))
    EXPECT_EQ(left.path().string().find(".part"), std::string::npos) << left.path();
  QStringList told;
  for (const QString& text : watcher.texts)
    if (text != FormatRes(ResStr(Z8res::_ExportMarkedRecords), {3LL})) told << text;
  ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
  EXPECT_EQ(told[0].toStdString(), WindowLostSentence(proxy.port()).toStdString());
  EXPECT_TRUE(back);
}

// The whole program in a process of its own, ended while the network to its
// server holds, by SIGTERM or by the user's "Выход": with the archive window
// shown or not, before its follower could notice and after it would have. It
// ends within about 2 s, with status 0, never by a crash, and leaves no
// process behind (so that the next start is not turned away by a copy that
// never ends). So too while only the guard's own attach waits at its
// greeting: that attach is cut and its thread joined before the client
// library is shut down. Ended by SIGTERM while the interface thread waits on
// a command's read that the network holds, the read is cut at once: the end
// takes about a second, not the guard's deadline.
TEST_F(LostServerTest, TheProgramEndsWithinSecondsWhileTheNetworkHolds) {
  struct Case {
    const char* name;
    bool archiveShown;
    // How long the network holds before the end is asked for: past the
    // follower's tick and deadline (2 s and 4 s) it has found the server lost.
    int heldMs;
    bool byExit;  // "Выход" in the program; else SIGTERM
    // Only the program's second connection (its guard's own) holds, at its
    // greeting, and from the start; the rest of the network passes.
    bool onlyGuardsAttach = false;
    // The program reads the archive as a command does this long after the
    // network holds, and waits on the server for it when the end comes.
    int readAfterMs = -1;
    // The end's bound. A read under way is cut as the end is asked for: the
    // end takes about a second. A read left to the guard would wait for its
    // question (1 s) and deadline (4 s) from 300 ms after the hold, so at
    // least 4.2 s after the end is asked for; the bound stays below that, and
    // above the 2.3 s an end took on a loaded machine.
    long long endsWithinMs = 3500;
  };
  const Case cases[] = {
      {"SIGTERM, no archive window, at once", false, 0, false},
      {"SIGTERM, the archive window shown, after its follower noticed", true, 8000, false},
      {"Выход, no archive window, at once", false, 300, true},
      {"Выход, no archive window, after the follower's deadline", false, 8000, true},
      {"Выход, the archive window shown, at once", true, 300, true},
      {"Выход, the archive window shown, after its follower noticed", true, 8000, true},
      {"SIGTERM, the guard's own attach held at its greeting", false, 0, false, true},
      {"SIGTERM 0.8 s into a command's read that the network holds", false, 1100, false, false, 300},
  };
  // Ending must take seconds; a program that waits on the network is killed here.
  constexpr auto kKillAfter = std::chrono::seconds(40);
  // A start on a loaded machine takes seconds; one that says nothing by then
  // (a question of its own left unanswered, say) is ended, not waited for.
  constexpr auto kChildSaysWithin = std::chrono::seconds(120);
  // About 2 s (a case's own bound), with a margin for a loaded machine;
  // waiting on the network took a deadline or more.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    if (c.onlyGuardsAttach) proxy.DelayConnectionsAfter(1, std::chrono::seconds(120));
    const fs::path folder = folder_ / ("child-" + std::to_string(&c - cases));
    fs::create_directories(folder / "settings");
    fs::create_directories(folder / "lock");
    const std::string input = "127.0.0.1\n" + std::to_string(proxy.port()) + "\n" + settings_->Alias + "\n" +
                              settings_->UserName + "\n" + settings_->Password + "\n";
    std::vector<std::string> args = {Z8_PROGRAM_CHILD, (folder / "settings").string(), (folder / "lock").string(),
                                      programDir_.string(),
                                      c.readAfterMs >= 0 ? "read" : c.archiveShown ? "1" : "0"};
    if (c.byExit) args.push_back(std::to_string(c.heldMs));
    if (c.readAfterMs >= 0) args.push_back(std::to_string(c.readAfterMs));
    z8test::ChildProcess child = z8test::StartChildProcess(args, input);
    if (c.onlyGuardsAttach) {
      // The guard's attach begins beside the start and waits at its greeting
      // for the greeting's bound (5 s), after which the guard says the server
      // lost; a start on a starved machine outlasts that bound, and would ask
      // its question about the lost server first. So the end is asked for as
      // soon as the proxy took that attach, wherever the start then is.
      const auto taken = std::chrono::steady_clock::now();
      while (proxy.accepted() < 2 && std::chrono::steady_clock::now() - taken < kChildSaysWithin)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_GE(proxy.accepted(), 2) << "the program made no second connection: " << proxy.Describe();
    } else {
      const std::optional<std::string> said = z8test::NextLine(child, kChildSaysWithin);
      EXPECT_EQ(said.value_or("(nothing)"), "running");
    }
    std::fclose(child.out);
    child.out = nullptr;
    if (!c.onlyGuardsAttach) proxy.Hold();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.heldMs));
    const auto asked = std::chrono::steady_clock::now();
    if (!c.byExit) ::kill(child.pid, SIGTERM);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() - asked < kKillAfter) {
      if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto endedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    if (!ended) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the program was still running " << endedMs << " ms after its end was asked for";
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      EXPECT_LE(endedMs, c.endsWithinMs);
    }
    std::cout << "[ figures ] " << c.name << ": ended " << endedMs << " ms after its end was asked for\n";
    proxy.Pass();
  }
}

// Each kind of command, run first after the server was lost under a command
// and "Повтор" connected again: it runs on the connection made again and
// works. Nothing of the program (a statement, a list, a transaction) is left
// on the connection that was lost.
TEST_F(LostServerTest, TheFirstCommandOfEachKindAfterALostServerAndRetryWorks) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  FBSettings throughProxy = *settings_;
  throughProxy.Port = proxy.port();
  TZ8DataModule module(programDir_);
  ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(module, throughProxy), "");
  GuardWithinSeconds(module);
  const int patientId = patientIds_[5];
  std::vector<int> exams;
  module.GetExaminationIds(patientId, exams);
  ASSERT_EQ(exams.size(), 1u);
  const Patient patient = module.GetPatient(patientId);
  ASSERT_EQ(patient.name, PatientName(5));

  struct Kind {
    const char* name;
    std::function<bool(TZ8DataModule&)> run;  // whether it did what it is for
  };
  const Kind kinds[] = {
      {"the card's check of its patient", [&](TZ8DataModule& m) { return m.PatientStored(patientId); }},
      {"a patient read", [&](TZ8DataModule& m) { return m.GetPatient(patientId).name == patient.name; }},
      {"an examination loaded",
       [&](TZ8DataModule& m) {
         std::unique_ptr<Examination> exam(m.LoadExamination(exams[0], nullptr));
         return exam && exam->id == exams[0];
       }},
      {"the lists read again",
       [&](TZ8DataModule& m) {
         m.ReopenMainDataSets();
         return m.DataSetPatients.Active() && m.DataSetPatients.RecordCount() == kPatients;
       }},
      {"the lists following the archive",
       [&](TZ8DataModule& m) {
         m.FollowArchive();
         return m.DataSetPatients.Active();
       }},
      {"the duplicate question's read", [&](TZ8DataModule& m) { return m.PrecheckPatient(patient, 0) == 0; }},
      {"a count", [&](TZ8DataModule& m) { return m.CountPatients() == kPatients; }},
      {"a patient's card stored",
       [&](TZ8DataModule& m) {
         Patient p = patient;
         m.ModifyPatient(p, false);
         return m.GetPatient(patientId).name == patient.name;
       }},
      {"a doctor added and deleted",
       [&](TZ8DataModule& m) {
         Doctor d(0, "Повторова Врач");
         m.AddDoctor(d);
         const bool added = d.id != 0 && m.GetDoctor(d.id).name == d.name;
         m.DeleteDoctor(d.id);
         return added;
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // A command meets the held network: the guard cuts it, and it is told as a lost server.
    proxy.Hold();
    bool lost = false;
    try {
      module.CountPatients();
    } catch (const std::exception& e) {
      lost = module.NoteServerLost(e);
    }
    ASSERT_TRUE(lost);
    proxy.Pass();
    // "Повтор". On cores too busy for the server to greet the new connection
    // in time, the attach meets the server still lost, which the program asks
    // about again: "Повтор" once more, as the user would. An attach that the
    // server refuses, or one still lost after a minute of passing network,
    // fails the case.
    int retries = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      try {
        module.Reconnect();
        break;
      } catch (const std::exception& e) {
        ASSERT_TRUE(module.NoteServerLost(e)) << "\"Повтор\" was refused: " << e.what();
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "still lost after " << retries << " more: " << e.what();
        ++retries;
        // As a user presses it again: a refusal that comes at once is not
        // turned into an attach storm on the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    if (retries > 0) std::cout << "[ figures ] " << kind.name << ": connected at \"Повтор\" " << retries + 1 << "\n";
    ASSERT_FALSE(module.ServerLost());
    bool worked = false;
    try {
      worked = kind.run(module);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the first command after Повтор failed: " << e.what();
    }
    EXPECT_TRUE(worked);
    EXPECT_FALSE(module.ServerLost());
  }
  module.Disconnect();
}


// Every command that reads or writes the archive, its server lost under it:
// told in one sentence with "Повтор", the engine's words under the details,
// the connection let go, so that the next command connects again.

// A surface of the entry's first `curves` leads, as the recording screen leaves it.
std::unique_ptr<TSigScreen> SurfaceOf(Examination& exam, int entryIndex, int curves) {
  auto s = std::make_unique<TSigScreen>(0, 0, QString::fromUtf8(Z8res::_MainKey) + "SigScreen");
  s->SetPixPerCM(40.0, 40.0);
  for (int i = 0; i < curves; ++i) {
    auto* c = new TCurve;
    c->SourceSignal.samples = exam.Entry(static_cast<std::size_t>(entryIndex))->GetSignal(i)->samples;
    c->Color = s->ECGColor;
    s->Curves.push_back(c);
    s->Labels.push_back(new TLabels(s->LabelsColor));
  }
  s->ArrangeCurves();
  return s;
}

// Runs `sql` on the suite's archive by a connection of its own; with `read`,
// the first column of its first row (`:ID` bound to `id`).
int OnArchive(const FBSettings& settings, const std::string& sql, int id = 0, bool read = true) {
  FbDatabase db;
  db.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password);
  FbTransaction tr(db, read ? FbTransactionKind::ReadCommitted : FbTransactionKind::Concurrency);
  tr.Start();
  int n = 0;
  if (read) {
    FbStatement q(db, tr, sql);
    if (sql.find(":ID") != std::string::npos) q.SetInt("ID", id);
    q.Open();
    n = q.Eof() ? 0 : q.GetInt(0);
    q.Close();
  } else {
    FbExecuteImmediate(tr, sql);
  }
  tr.Commit();
  db.Detach();
  return n;
}

// Returns once the server takes a connection (a minute at most): right after
// its start a server on a loaded machine may take longer than the program's
// greeting bound.
void AwaitServer(const FBSettings& settings) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    try {
      FbDatabase db;
      db.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password);
      db.Detach();
      return;
    } catch (const FbError&) {
      if (std::chrono::steady_clock::now() > end) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Holds on the server the first update of SIGNAL that changes its STATUS to
// `status` for a minute at most, so that the server can be stopped under
// exactly that write. Made before the program connects.
class SignalStatusGate {
 public:
  SignalStatusGate(const FBSettings& settings, int status) : settings_(settings) {
    OnArchive(settings_, "create sequence STATUS_GATE_SEEN", 0, false);
    OnArchive(settings_,
              "create trigger HOLD_STATUS for SIGNAL before update as declare since timestamp; begin "
              "  if (new.STATUS = " + std::to_string(status) + " and old.STATUS <> new.STATUS and "
              "      gen_id(STATUS_GATE_SEEN, 1) = 1) then "
              "  begin "
              "    since = cast('NOW' as timestamp); "
              "    while (datediff(millisecond from since to cast('NOW' as timestamp)) < 60000) do since = since; "
              "  end "
              "end",
              0, false);
  }
  ~SignalStatusGate() {
    OnArchive(settings_, "drop trigger HOLD_STATUS", 0, false);
    OnArchive(settings_, "drop sequence STATUS_GATE_SEEN", 0, false);
  }
  SignalStatusGate(const SignalStatusGate&) = delete;
  SignalStatusGate& operator=(const SignalStatusGate&) = delete;

  bool Seen() const { return OnArchive(settings_, "select gen_id(STATUS_GATE_SEEN, 0) from RDB$DATABASE") >= 1; }

 private:
  FBSettings settings_;
};

// A patient of the test's own, stored through the running program's module.
Patient StoredPatient(const std::string& name) {
  Patient p;
  p.name = name;
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1961, 3, 14);
  Z8DataModule->AddPatient(p, false);
  return p;
}

// Each command that reads or writes the archive with its server lost under
// it: one box, the program's sentence (the engine's words only under the
// details) with "Повтор" where the command offers it; the connection is let
// go and made again by "Повтор" or the next command, which works. The
// settings open on their archive page after "Отмена", having said that they
// do; a 12-lead save that was stored before the server was lost is told as
// stored, its Save off, the examination stored once.
TEST_F(LostServerTest, EachArchiveCommandTellsALostServerInItsSentenceAndConnectsAgain) {
  const std::string emptyName = "Пустов Новый Пациент";
  const std::string savedName = "Сохранов Двенадцать Отведений";
  const std::string statusName = "Статусов Двенадцать Отведений";
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  // Set by a case right before it loses the server: boxes from then on are the command's.
  bool armed = false;
  // While a case's own thread is to stop the server under the write it holds,
  // a box waits for that stop to end before the server answers again: the
  // server then runs for the user's answer, and nothing stops it later.
  std::atomic<bool> stopperRuns{false};
  ModalWatcher watcher;
  QStringList texts, details;
  std::vector<bool> retryOffered;
  int answer = mrRetry;
  std::string picture;
  watcher.choose = [&](const QString& text) {
    if (!armed) return QString();
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    bool retry = false;
    for (QAbstractButton* b : box ? box->buttons() : QList<QAbstractButton*>())
      retry = retry || b->objectName() == QStringLiteral("Button%1").arg(mrRetry);
    texts << text;
    details << (box ? box->detailedText() : QString());
    retryOffered.push_back(retry);
    Picture(QApplication::activeModalWidget(), picture + "-" + std::to_string(texts.size()) + ".png");
    // The server answers again before the user's answer.
    while (stopperRuns) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!server_->Running()) {
      EXPECT_EQ(server_->Resume(), "");
    }
    proxy.Pass();
    AwaitServer(*settings_);
    return retry ? QStringLiteral("Button%1").arg(answer) : QString();
  };
  // The settings as they opened: archive pages on, the page shown.
  struct SetupSeen {
    bool pagesOn;
    int page;
  };
  std::vector<SetupSeen> setups;
  // The settings command, as the main window gives it; the dialog, each time
  // it opens (the same dialog each time), is looked at and closed.
  const auto settingsCommand = [&](TMainECGForm8& form) {
    const std::size_t before = setups.size();
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* setup = dynamic_cast<TSetupDlg*>(QApplication::activeModalWidget());
      if (!setup || setups.size() != before) return;
      const bool on = setup->PageControl->isTabEnabled(TSetupDlg::PageCommon) &&
                      setup->PageControl->isTabEnabled(TSetupDlg::PageDoctors) &&
                      setup->PageControl->isTabEnabled(TSetupDlg::PageGroups);
      setups.push_back({on, setup->PageControl->currentIndex()});
      Picture(setup, picture + "-settings-" + std::to_string(setups.size()) + ".png");
      static_cast<QDialog*>(setup)->reject();
    });
    look.start();
    form.Service->trigger();
    return setups.size() == before + 1 ? setups.back() : SetupSeen{false, -1};
  };

  std::unique_ptr<CommitGate> commitGate;
  std::unique_ptr<SignalStatusGate> statusGate;
  struct Case {
    const char* name;
    std::function<QString()> sentence;  // what the user must read
    bool retry;                         // "Повтор" offered
    int answer;                         // the user's answer to it
    bool throughProxy;                  // the program's connection passes the test's proxy
    std::function<void()> prepare;      // before the program connects
    // Loses the server under the command; whether the command (or the next
    // one) did its work once the server answered again.
    std::function<bool(TMainECGForm8&)> run;
  };
  const auto lost = [&] { return LostSentence(); };
  const Case cases[] = {
      {"Сжать",
       [] {
         return FormStr(FormText::Records::DbPackAllServerLost)
             .arg(QStringLiteral("127.0.0.1:%1").arg(server_->port()));
       },
       true, mrRetry, false, {},
       [&](TMainECGForm8&) {
         armed = true;
         server_->Stop();
         const int before = static_cast<int>(watcher.texts.size());
         SetupDlg->RxSpeedButtonPackAll->click();
         // As its box says: "Повтор" connected again, and the command was
         // not carried out (nothing says it was done).
         if (!Z8DataModule->Connected() || watcher.texts.size() != before + 1) return false;
         // Repeated by the user on the connection made again: done, and said so.
         armed = false;
         SetupDlg->RxSpeedButtonPackAll->click();
         const QString done = FormStr(FormText::Records::DbPackAllDone).section('\n', 0, 0);
         return watcher.texts.size() == before + 2 && watcher.texts.back().startsWith(done) &&
                Z8DataModule->Connected();
       }},
      {"OK of a single-lead analysis, its new patient without examinations", lost, true, mrRetry, false, {},
       [&](TMainECGForm8&) {
         const Patient p = StoredPatient(emptyName);
         auto exam = z8test::SyntheticExamination('S', p.id, 5000, 15000);
         exam->patient = p;
         exam->state = StateRecordedNew;
         auto surface = SurfaceOf(*exam, 1, 1);
         TAnalysECG1Form w(nullptr, exam.get(), 1, surface.get());
         w.show();
         QCoreApplication::processEvents();
         w.SaveToArc->setEnabled(false);
         armed = true;
         server_->Stop();
         w.OKExecute();
         // "Повтор" connected again, and the patient left with the window went then.
         return w.result() == mrOk && Z8DataModule->Connected() && PatientsNamed(emptyName) == 0;
       }},
      {"Настройка, Повтор", [] { return FormStr(FormText::SettingsServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(server_->port())); },
       true, mrRetry, false, {},
       [&](TMainECGForm8& form) {
         armed = true;
         server_->Stop();
         const SetupSeen seen = settingsCommand(form);
         return seen.pagesOn;
       }},
      {"Настройка, Отмена", [] { return FormStr(FormText::SettingsServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(server_->port())); },
       true, mrCancel, false, {},
       [&](TMainECGForm8& form) {
         // The page used last is not the archive's: it opens there all the same.
         TRegWriter(QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_Setup))
             .WriteInteger("SetupActivePage", TSetupDlg::PageColors);
         armed = true;
         server_->Stop();
         const SetupSeen first = settingsCommand(form);
         // As the sentence said: the archive page, the archive's pages off.
         EXPECT_FALSE(first.pagesOn);
         EXPECT_EQ(first.page, TSetupDlg::PageDB);
         // The server answers again: the next opening connects, no box.
         const int boxes = static_cast<int>(watcher.texts.size());
         const SetupSeen next = settingsCommand(form);
         return !first.pagesOn && next.pagesOn && watcher.texts.size() == boxes;
       }},
      {"a 12-lead save stored, the server lost at the lists' read after it",
       [&] {
         return FormStr(FormText::SavedServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
       },
       true, mrRetry, true, [&] { commitGate = std::make_unique<CommitGate>(*settings_, "EXAMINATION_ENTRY", true, false); },
       [&](TMainECGForm8&) {
         GuardBriskly();
         const Patient p = StoredPatient(savedName);
         auto exam = z8test::SyntheticExamination('S', p.id);
         exam->patient = p;
         exam->state = StateRecordedNew;
         exam->entries.resize(1);
         auto surface = SurfaceOf(*exam, 0, 12);
         TAnalysECG12Form w(nullptr, exam.get(), surface.get());
         w.show();
         QCoreApplication::processEvents();
         w.SaveToArc->setEnabled(true);
         // Once its commit is with the server, the network passes nothing to the
         // server any more; the commit lands and its answer comes back.
         commitGate->Arm();
         std::atomic<bool> held{false}, decided{false};
         std::thread network([&] {
           const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           while (std::chrono::steady_clock::now() < end) {
             if (OnArchive(*settings_, "select SEEN from CUT_GATE") == 1) {
               proxy.HoldToServer();
               OnArchive(*settings_, "execute block as declare n bigint; begin n = gen_id(CUT_LET_GO, 1); end", 0, false);
               decided = commitGate->WaitDone();
               held = true;
               return;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
           }
         });
         armed = true;
         // Runs after the form's own handler of the command: the save has returned.
         bool returned = false;
         QObject::connect(w.SaveToArc, &QAction::triggered, &w, [&returned] { returned = true; });
         // Posted, as the user's command comes: an error out of it reaches the program's handler.
         QMetaObject::invokeMethod(w.SaveToArc, "trigger", Qt::QueuedConnection);
         EXPECT_TRUE(TurnUntil([&] { return returned && held; }, 60000))
             << "the save returned: " << returned << ", its commit landed: " << held.load();
         network.join();
         proxy.Pass();
         const ExaminationEntry* entry = exam->Entry(0);
         EXPECT_TRUE(held);
         EXPECT_TRUE(decided) << "the server never decided on the commit it held";
         EXPECT_FALSE(w.SaveToArc->isEnabled()) << "Save stays on after a stored save";
         EXPECT_EQ(OnArchive(*settings_,
                             "select count(*) from EXAMINATION_ENTRY EN join EXAMINATION EX on "
                             "EX.EXAMINATION_ID = EN.EXAMINATION_ID where EX.PATIENT_ID = :ID",
                             p.id),
                   1)
             << "stored once";
         // "Повтор" connected again and the lists stand on the saved entry.
         const bool listed = Z8DataModule->Connected() && entry && entry->id != 0 &&
                             Z8DataModule->DataSetExams12.Active() &&
                             Z8DataModule->DataSetExams12.AsInteger(Z8res::_arg_ENTRY_ID) == entry->id;
         return !w.SaveToArc->isEnabled() && listed;
       }},
      {"a 12-lead save again, the server lost at its signals' status",
       [] {
         return QString::fromStdString(z8::archive::SaveFaultSentence(
             z8::archive::ArchiveFault::ServerLost, "127.0.0.1:" + std::to_string(server_->port())));
       },
       false, mrOk, false, [&] { statusGate = std::make_unique<SignalStatusGate>(*settings_, 77); },
       [&](TMainECGForm8&) {
         const Patient p = StoredPatient(statusName);
         auto exam = z8test::SyntheticExamination('S', p.id);
         exam->patient = p;
         exam->state = StateRecordedNew;
         exam->entries.resize(1);
         auto surface = SurfaceOf(*exam, 0, 12);
         TAnalysECG12Form w(nullptr, exam.get(), surface.get());
         w.show();
         QCoreApplication::processEvents();
         w.SaveToArc->setEnabled(true);
         if (!w.SaveToArcExecute()) return false;
         // The recording's signs changed: saved again, its signals' status is written.
         exam->Entry(0)->GetSignal(0)->status = 77;
         w.SaveToArc->setEnabled(true);
         std::atomic<bool> stopped{false};
         stopperRuns = true;
         std::thread server([&] {
           const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           while (!stopped && std::chrono::steady_clock::now() < end) {
             if (statusGate->Seen()) {
               const auto from = std::chrono::steady_clock::now();
               server_->Stop();
               std::cout << "[ figures ] the server stopped under the held status write in "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   from).count()
                         << " ms\n";
               stopped = true;
             } else {
               std::this_thread::sleep_for(std::chrono::milliseconds(20));
             }
           }
           stopperRuns = false;
         });
         armed = true;
         const bool firstAgain = w.SaveToArcExecute();
         server.join();
         EXPECT_TRUE(stopped);
         // The gate has done its work, and goes before the save again: a server
         // that its stop had to kill (a loaded machine's end on SIGTERM took
         // longer than the stop waits) lost the gate's count with its cache,
         // and would hold that save again.
         if (!server_->Running()) {
           EXPECT_EQ(server_->Resume(), "");
         }
         statusGate.reset();
         EXPECT_FALSE(firstAgain);
         EXPECT_TRUE(w.SaveToArc->isEnabled()) << "the change stays to be saved";
         // Saved again once the server answers: stored, once.
         const int boxes = static_cast<int>(watcher.texts.size());
         const bool secondAgain = w.SaveToArcExecute();
         const int entryId = exam->Entry(0)->id;
         const int signals = OnArchive(*settings_, "select count(*) from SIGNAL where EXAMINATION_ENTRY_ID = :ID", entryId);
         const int marked = OnArchive(*settings_,
                                      "select count(*) from SIGNAL where EXAMINATION_ENTRY_ID = :ID and STATUS = 77", entryId);
         EXPECT_EQ(OnArchive(*settings_,
                             "select count(*) from EXAMINATION_ENTRY EN join EXAMINATION EX on "
                             "EX.EXAMINATION_ID = EN.EXAMINATION_ID where EX.PATIENT_ID = :ID",
                             p.id),
                   1);
         return secondAgain && watcher.texts.size() == boxes && signals > 0 && marked == signals;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picture = "lost-command-" + std::to_string(++n);
    armed = false;
    texts.clear();
    details.clear();
    retryOffered.clear();
    answer = c.answer;
    if (c.prepare) c.prepare();
    if (c.throughProxy) StartThrough(proxy);
    bool worked = false;
    QString sentence;
    const int status = Run([&](TMainECGForm8& form) {
      worked = c.run(form);
      sentence = c.sentence();
      if (!server_->Running()) {
        EXPECT_EQ(server_->Resume(), "");
      }
    });
    proxy.Pass();
    commitGate.reset();
    statusGate.reset();
    if (c.throughProxy) {
      TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
      settings_->Write(ini, CurrentDbSection());
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(worked) << "the command after the server answered again";
    EXPECT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
    if (texts.isEmpty()) continue;
    EXPECT_EQ(texts[0].toStdString(), sentence.toStdString());
    EXPECT_EQ(retryOffered[0], c.retry);
    EXPECT_TRUE(details[0].contains(QStringLiteral("connection")) || details[0].contains(QStringLiteral("network")))
        << "the engine's words under the details: " << details[0].toStdString();
    EXPECT_FALSE(texts[0].contains(QStringLiteral("connection"))) << "no engine's words in the sentence";
  }
  for (const std::string& name : {emptyName, savedName, statusName}) DeletePatientsNamed(name);
}

// The settings' return to the stored archive (DataModuleCreate) while the
// network still holds, after a command lost the server: the connection lost
// then stays on the server until "Повтор" connects again and ends it, as
// "Повтор" ends every lost connection; the return forgets none of them.
TEST_F(LostServerTest, AReturnToTheArchiveWhileItsServerIsLostLeavesTheLostConnectionToRetryToEnd) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  FBSettings throughProxy = *settings_;
  throughProxy.Port = proxy.port();
  TZ8DataModule module(programDir_);
  ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(module, throughProxy), "");
  GuardWithinSeconds(module);
  const int lostId = static_cast<int>(module.Z8DataBase.Identity().id);
  ASSERT_NE(lostId, 0);
  const auto onServer = [&] {
    return OnArchive(*settings_, "select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :ID", lostId) > 0;
  };
  proxy.Hold();
  try {
    module.CountPatients();
    ADD_FAILURE() << "the call went through a held network";
  } catch (const std::exception& e) {
    ASSERT_TRUE(module.NoteServerLost(e)) << e.what();
  }
  EXPECT_TRUE(onServer()) << "the server still holds the connection lost";
  EXPECT_NE(module.DataModuleCreate(), "") << "connected through a held network";
  EXPECT_TRUE(module.ServerLost());
  // "Повтор" once the network passes again; the lost connection's host never answers.
  proxy.PassAfterHostsGone();
  ASSERT_NO_THROW(module.Reconnect());
  // The server ends it a moment after it was told to.
  const bool ended = TurnUntil([&] { return !onServer(); }, 20000);
  EXPECT_TRUE(ended) << "the connection lost before the return stays on the server";
  module.Disconnect();
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  settings_->Write(ini, CurrentDbSection());
}

}  // namespace
}  // namespace z8test
