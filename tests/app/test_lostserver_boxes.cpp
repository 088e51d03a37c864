// The box of a lost server says what then happens, and that is what happens,
// through a proxy that holds the network to the test's own server: "Архив"
// whose opening met the held network says that the window opens and its
// lists come once the server answers, and after "Отмена" as after "Повтор"
// the window opens and its lists come; a command of the archive window whose
// box the window closes by itself once it has connected again says so, and
// a sort or a selection of the patient list that met the held network says
// that the list is shown so once the server answers, and it is; a delete cut
// at its commit says that the lists show what was done, and they do; a
// compression cut at a commit says that some signals may be compressed and
// that "Сжать" again does the rest, and it does, none twice.

#include <QHeaderView>

#include "records/archivefilter.h"
#include "resources/formtextids_records.h"
#include "tests/app/lostserverfixture.h"

namespace z8test {
namespace {

QString Sentence(int id, int port) { return FormStr(id).arg(QStringLiteral("127.0.0.1:%1").arg(port)); }

// A command of the archive window meets the held network, and the box of the
// lost server opens over the window. The window closes that box by itself once
// it has connected again, and the box says so; a step says that the command
// was not carried out, or not to its end, and that the lists will show what
// was done; a sort or a selection of the patient list says that the list is
// shown in the chosen order and selection once the server answers. The box is
// left open (the window closes it) or answered "Отмена" (the window connects
// again all the same), and then the lists are what the box said.
TEST_F(LostServerTest, ABoxOverTheArchiveWindowSaysThatItClosesByItselfAndWhatTheListsThenShow) {
  enum class Command { Step, Sort, Select };
  struct Case {
    const char* name;
    Command command;
    bool leftOpen;  // else "Отмена"
  };
  const Case cases[] = {{"step-left-open", Command::Step, true},
                        {"sort-left-open", Command::Sort, true},
                        {"sort-cancel", Command::Sort, false},
                        {"select-left-open", Command::Select, true}};
  constexpr int kNameColumn = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    WorkThrough(proxy);
    QPointer<QMessageBox> box;
    QString boxText;
    bool overWindow = false, closedByItself = false, back = false, shownRow = false;
    Qt::SortOrder chosenOrder = Qt::AscendingOrder;
    int rows = -1;
    std::string firstName, lastName;
    bool onlyWomen = false, selectionOn = false;
    const int status = Run([&](TMainECGForm8& form) {
      WhenTheWindowWaits([&] {
        TArchiveECG8Form* w = ArchiveECG8Form;
        FollowBriskly(w, 1500);
        w->DBGridPts->setFocus();
        for (int i = 0; i < 3; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
        EXPECT_TRUE(TurnUntil([&] { return proxy.accepted() >= 2; }, 5000)) << "the follower's connection";
        QPointer<QDialog> selection;
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
          QWidget* modal = QApplication::activeModalWidget();
          if (auto* dialog = dynamic_cast<TArchiveFilterForm*>(modal); dialog && !selection) {
            // The selection's window has read what it offers; the network
            // holds as the user chooses the women and applies it.
            selection = dialog;
            dialog->RadioFemale->setChecked(true);
            proxy.Hold();
            QMetaObject::invokeMethod(dialog->SBFilter, "click", Qt::QueuedConnection);
            return;
          }
          auto* shown = qobject_cast<QMessageBox*>(modal);
          if (!shown || box) return;
          box = shown;
          boxText = shown->text();
          overWindow = Over(shown, w);
          Picture(shown, std::string("box-over-archive-") + c.name + ".png");
          if (!c.leftOpen) {
            QAbstractButton* cancel = shown->findChild<QAbstractButton*>(QStringLiteral("Button%1").arg(mrCancel));
            if (cancel) QMetaObject::invokeMethod(cancel, "click", Qt::QueuedConnection);
            return;
          }
          proxy.Pass();
          closedByItself = TurnUntil([&] { return !box || !box->isVisible(); }, 20000);
          // Answered here only when the window did not: the test goes on.
          if (box && box->isVisible()) box->reject();
        });
        look.start();
        QHeaderView* header = w->DBGridPts->horizontalHeader();
        switch (c.command) {
          case Command::Step:
            proxy.Hold();
            // Returns once the box has closed.
            QTest::keyClick(w->DBGridPts, Qt::Key_Down);
            break;
          case Command::Sort: {
            proxy.Hold();
            const QPoint name(header->sectionViewportPosition(kNameColumn) + header->sectionSize(kNameColumn) / 2,
                              header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, name);
            break;
          }
          case Command::Select:
            QTest::mouseClick(w->SBFilter, Qt::LeftButton);
            break;
        }
        look.stop();
        chosenOrder = header->sortIndicatorOrder();
        proxy.Pass();
        back = TurnUntil(
            [&] {
              return !w->ServerLostLine->isVisible() && CommandsOn(w) &&
                     w->DBGridPts->model()->rowCount() == (c.command == Command::Select ? kPatients / 2 : kPatients);
            },
            20000);
        BrowseDataSet& patients = Z8DataModule->DataSetPatients;
        patients.FetchAll();
        rows = patients.RecordCount();
        const auto text = [&patients](int row, const char* field) {
          const FieldValue v = patients.Value(row, patients.FieldIndex(field));
          const auto* s = std::get_if<std::string>(&v);
          return s ? *s : std::string();
        };
        if (rows > 0) {
          firstName = text(0, "NAME");
          lastName = text(rows - 1, "NAME");
          onlyWomen = true;
          for (int r = 0; r < rows; ++r) onlyWomen = onlyWomen && text(r, "SEX") == "F";
        }
        selectionOn = w->SBFilter->isChecked();
        shownRow = TurnUntil(
            [&] {
              const int row = patients.RecNo();
              return row >= 0 && w->DBGridPts->currentIndex().row() == row;
            },
            5000);
        Picture(w, std::string("box-over-archive-after-") + c.name + ".png");
        // The next case starts on the whole list.
        if (w->SBFilter->isChecked()) {
          w->SBFilter->setChecked(false);
          w->FilterArcExecute();
        }
        w->ExitExecute();
      });
      form.Archive->trigger();
    });
    proxy.Pass();
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(boxText.isEmpty()) << "the command met the held network without a box";
    const int said = c.command == Command::Step ? FormText::ServerLostWindowReconnects : FormText::ListsServerLost;
    EXPECT_EQ(boxText.toStdString(), Sentence(said, proxy.port()).toStdString());
    EXPECT_TRUE(overWindow);
    if (c.leftOpen) {
      EXPECT_TRUE(closedByItself) << "the box said that it closes once the server answers";
    }
    EXPECT_TRUE(back);
    EXPECT_TRUE(shownRow);
    switch (c.command) {
      case Command::Step:
        EXPECT_EQ(rows, kPatients);
        break;
      case Command::Sort: {
        // In the order its arrow shows, as the box said.
        EXPECT_EQ(rows, kPatients);
        const bool listAsSaid = chosenOrder == Qt::DescendingOrder
                         ? firstName == PatientName(kPatients - 1) && lastName == PatientName(0)
                         : firstName == PatientName(0) && lastName == PatientName(kPatients - 1);
        EXPECT_TRUE(listAsSaid) << (chosenOrder == Qt::DescendingOrder ? "descending" : "ascending") << ": "
                                << firstName << " ... " << lastName;
        break;
      }
      case Command::Select:
        EXPECT_EQ(rows, kPatients / 2);
        EXPECT_TRUE(onlyWomen);
        EXPECT_TRUE(selectionOn);
        break;
    }
  }
}

// "Удалить" of three marked patients whose first delete the network cuts at
// its commit, which the server makes: the box over the archive window says
// that the command was not carried out or not to its end, that the window
// connects by itself and closes the box then, and that the lists show what
// was done, never that what was typed stays on the screen to be saved again.
// Left open, the box closes once the network passes, and the list shows what
// the delete did: the first patient gone, the two others there.
TEST_F(LostServerTest, ADeleteCutAtItsCommitSaysTheListsShowWhatWasDoneAndTheyDo) {
  const std::vector<std::string> names = {"Удалов Первый", "Удалов Второй", "Удалов Третий"};
  const auto cleanup = DeletedAtTheEnd(names);
  std::vector<std::int64_t> ids;
  {
    TZ8DataModule writer(programDir_);
    ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(writer, *settings_), "");
    for (const std::string& name : names) {
      Patient p;
      p.name = name;
      p.sex = 'M';
      p.birthDate = z8::EncodeDate(1960, 3, 4);
      writer.AddPatient(p, false);
      ids.push_back(p.id);
    }
    writer.Disconnect();
  }
  // Holds the first commit that notes a change of the archive: the delete's.
  CommitGate gate(*settings_, "ARCHIVE_CHANGES", true, false);
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  const QString confirm = FormatRes(ResStr(Z8res::_DelMarkedRecords), {3LL});
  QPointer<QMessageBox> box;
  QString boxText;
  bool overWindow = false, seen = false, closedByItself = false, back = false;
  int rowsAfter = -1, listedAfter = -1;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w, 1500);
      BrowseDataSet& patients = Z8DataModule->DataSetPatients;
      for (std::int64_t id : ids) {
        patients.Locate(Z8res::_arg_PATIENT_ID, FieldValue(id));
        w->DBGridPts->MarkRow(patients.RecNo());
      }
      QTimer look;
      look.setInterval(20);
      QObject::connect(&look, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown || shown == box) return;
        if (shown->text() == confirm) {
          if (auto* yes = shown->findChild<QAbstractButton*>(QStringLiteral("Button%1").arg(mrYes)))
            QMetaObject::invokeMethod(yes, "click", Qt::QueuedConnection);
          return;
        }
        box = shown;
        boxText = shown->text();
        overWindow = Over(shown, w);
        Picture(shown, "box-over-archive-delete-cut.png");
        // The server has made the commit it held; then the network passes.
        TurnUntil([&] { return gate.Done(); }, 60000);
        proxy.Pass();
        closedByItself = TurnUntil([&] { return !box || !box->isVisible(); }, 20000);
        if (box && box->isVisible()) box->reject();
      });
      look.start();
      gate.Arm();
      std::thread cut([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
      // Posted, as the user's command comes: its error reaches the program's handler.
      QMetaObject::invokeMethod(w->DeletePatient, "trigger", Qt::QueuedConnection);
      back = TurnUntil(
          [&] {
            // The patients left have no examinations: the patient commands are on.
            return !boxText.isEmpty() && (!box || !box->isVisible()) && !w->ServerLostLine->isVisible() &&
                   w->DeletePatient->isEnabled() && w->EditPatient->isEnabled() &&
                   w->DBGridPts->model()->rowCount() == kPatients + 2;
          },
          60000);
      cut.join();
      look.stop();
      proxy.Pass();
      patients.FetchAll();
      rowsAfter = patients.RecordCount();
      listedAfter = 0;
      for (std::int64_t id : ids)
        if (patients.Locate(Z8res::_arg_PATIENT_ID, FieldValue(id))) ++listedAfter;
      Picture(w, "box-over-archive-after-delete-cut.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen) << "the delete's commit never reached the server";
  EXPECT_EQ(boxText.toStdString(), WindowLostSentence(proxy.port()).toStdString());
  EXPECT_TRUE(overWindow);
  EXPECT_TRUE(closedByItself) << "the box said that it closes once the server answers";
  EXPECT_TRUE(back);
  int stored = 0;
  for (const std::string& name : names) stored += PatientsNamed(name);
  EXPECT_EQ(stored, 2) << "the first delete made, the others not";
  EXPECT_EQ(rowsAfter, kPatients + 2) << "the list shows what was done";
  EXPECT_EQ(listedAfter, 2);
}

// "Сжать" whose first compression of a bare signal the network cuts at its
// commit, the server making it: the box over the settings says that the
// compression was cut short, some signals perhaps compressed already, and
// that "Сжать" given again once the server works does the rest, none twice.
// "Повтор" once the network passes connects again; "Сжать" again compresses
// exactly the two signals left bare.
TEST_F(LostServerTest, ACompressionCutAtACommitSaysSomeMayBeDoneAndTheNextDoesTheRestOnce) {
  // Three signals stored bare, 4 bytes a sample, as an archive before compression holds them.
  std::vector<std::int64_t> ids;
  {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::Concurrency);
    tr.Start();
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    {
      FbStatement q(db, tr, "select first 3 SIGNAL_ID, SAMPLE_LENGTH from SIGNAL order by SIGNAL_ID");
      for (q.Open(); !q.Eof(); q.Next()) rows.emplace_back(q.GetInt64(0), q.GetInt64(1));
      q.Close();
    }
    for (const auto& [id, length] : rows) {
      std::string bytes;
      for (std::int64_t i = 0; i < length; ++i) {
        const std::int32_t sample = static_cast<std::int32_t>(i % 200) - 100;
        const auto bits = static_cast<std::uint32_t>(sample);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
      }
      FbStatement up(db, tr, "update SIGNAL set ECG = :ECG where SIGNAL_ID = :SIGNAL_ID");
      up.SetBlob("ECG", bytes);
      up.SetInt("SIGNAL_ID", id);
      up.Execute();
      up.Close();
      ids.push_back(id);
    }
    tr.Commit();
    db.Detach();
  }
  ASSERT_EQ(ids.size(), 3u);
  const auto bareLeft = [&] {
    const std::string listed =
        std::to_string(ids[0]) + ", " + std::to_string(ids[1]) + ", " + std::to_string(ids[2]);
    return Count("select count(*) from SIGNAL where SIGNAL_ID in (" + listed +
                     ") and octet_length(ECG) = SAMPLE_LENGTH * 4",
                 [](FbStatement&) {});
  };
  ASSERT_EQ(bareLeft(), 3);
  const int signals = Count("select count(*) from SIGNAL", [](FbStatement&) {});
  // Holds the first commit that changed a signal: the first compression's.
  CommitGate gate(*settings_, "SIGNAL", true, false);
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  const QString cutShort =
      FormStr(FormText::Records::DbPackAllServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
  ModalWatcher watcher;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(), "box-compress-" + std::to_string(watcher.texts.size()) + ".png");
    if (text.startsWith(FormStr(FormText::Records::DbPackAllDone).section('\n', 0, 0))) return QString();
    // The server has made the commit it held; then the network passes. Any
    // other box is answered "Отмена": the test goes on.
    TurnUntil([&] { return gate.Done(); }, 60000);
    proxy.Pass();
    return QStringLiteral("Button%1").arg(text == cutShort ? mrRetry : mrCancel);
  };
  bool seen = false, connected = false;
  int bareAfterCut = -1;
  qsizetype boxesAfterCut = -1;
  const int status = Run([&](TMainECGForm8&) {
    gate.Arm();
    std::thread cut([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
    // Returns once its box is answered.
    SetupDlg->RxSpeedButtonPackAll->click();
    cut.join();
    proxy.Pass();
    connected = Z8DataModule->Connected();
    bareAfterCut = bareLeft();
    boxesAfterCut = watcher.texts.size();
    SetupDlg->RxSpeedButtonPackAll->click();
  });
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen) << "the compression's commit never reached the server";
  ASSERT_GE(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  for (qsizetype i = 0; i < boxesAfterCut; ++i) EXPECT_EQ(watcher.texts[i].toStdString(), cutShort.toStdString());
  EXPECT_TRUE(connected) << "\"Повтор\" did not connect";
  EXPECT_EQ(bareAfterCut, 2) << "the signal whose commit was cut is compressed, the others not yet";
  EXPECT_EQ(watcher.texts.size(), boxesAfterCut + 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts.back().toStdString(),
            FormStr(FormText::Records::DbPackAllDone).arg(2).arg(signals - 2).arg(0).toStdString())
      << "the two left compressed, none twice";
  EXPECT_EQ(bareLeft(), 0);
}

}  // namespace
}  // namespace z8test
