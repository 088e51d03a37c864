#pragma once
// The archive window on a test archive that a second connection, the other
// workstation, changes under it.

#include <QApplication>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/fbdatabase.h"
#include "records/archiveecg8.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"

namespace z8test {

class TwoWorkstationsTest : public ArchiveApiTest {
 protected:
  // The other workstation is connected; the window is opened by OpenWindow,
  // so that a test may fill the archive or size the list's pages first.
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    Z8DataModule = module_.get();
    module_->SetUi(&windowUi_);
    other_.Attach(archive_.string(), "SYSDBA", "masterkey");
  }
  void TearDown() override {
    windowUi_.link = nullptr;
    ArchiveECG8Form = nullptr;
    form_.reset();
    Z8DataModule = nullptr;
    other_.Detach();
    ArchiveApiTest::TearDown();
  }

  void OpenWindow() {
    form_ = std::make_unique<TArchiveECG8Form>(nullptr, module_.get());
    ArchiveECG8Form = form_.get();
    windowUi_.link = form_.get();
    form_->resize(1200, 800);
    form_->show();
    QApplication::processEvents();
  }

  // The other workstation runs a statement and commits it.
  void Elsewhere(const std::string& sql) {
    FbTransaction tr(other_, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr, sql);
    tr.Commit();
  }

  // In place of the patients there, `count` patients "P0000", "P0001", ...,
  // women and men by turns, each with an examination of a 12-lead entry; their
  // private codes and birth dates are the SQL expressions given, of their
  // number :i.
  void RefillPatients(int count, const std::string& privateCode, const std::string& birthDate) {
    Elsewhere("delete from EXAMINATION_ENTRY");
    Elsewhere("delete from EXAMINATION");
    Elsewhere("delete from PATIENT");
    Elsewhere(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE pid BIGINT; DECLARE eid BIGINT; BEGIN "
        "WHILE (i < " + std::to_string(count) + ") DO BEGIN "
        "SELECT PATIENT_ID FROM \"spAddPatient1\"(" + privateCode + ", 'P' || LPAD(:i, 4, '0'), "
        "IIF(MOD(:i, 2) = 0, 'F', 'M'), " + birthDate + ", 'RU', 'Самара', '', '', '', '', '', '', '') INTO :pid; "
        "eid = GEN_ID(GEN_EXAMINATION_ID, 1); "
        "INSERT INTO EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) VALUES (:eid, :pid, 'S'); "
        "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
        "VALUES (GEN_ID(GEN_EXAMINATION_ENTRY_ID, 1), :eid, 1); "
        "i = i + 1; END END");
  }

  // The data module's window side, with the archive window under test as its window.
  class WindowUi : public FakeUi {
   public:
    ArchiveWindowLink* ArchiveWindow() override { return link ? link : &window; }
    ArchiveWindowLink* link = nullptr;
  };
  WindowUi windowUi_;
  FbDatabase other_;
  std::unique_ptr<TArchiveECG8Form> form_;
};

}  // namespace z8test
