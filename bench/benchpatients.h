#pragma once
// The patients of the benchmarks' large archives, made by the engine itself
// (on a file of the embedded engine or on a server alike).

#include <string>

#include "archive/z8datamodule.h"

namespace z8bench {

// `count` patients, each with one examination of a 12-lead and a single-lead
// entry, in one statement and one transaction; then the index statistics of a
// filled archive, as a practice's archive has them.
inline void FillPatients(TZ8DataModule& maker, int count) {
  maker.ExecuteStatement(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE pid INTEGER; DECLARE eid INTEGER; BEGIN "
      "WHILE (i < " + std::to_string(count) + ") DO BEGIN "
      "SELECT PATIENT_ID FROM \"spAddPatient1\"(CAST(100000 + :i AS VARCHAR(16)), "
      "DECODE(MOD(:i, 8), 0, 'Ivanov', 1, 'Petrova', 2, 'Sidorov', 3, 'Kuznetsova', 4, 'Smirnov', 5, 'Popova', "
      "6, 'Volkov', 'Sokolova') || ' Patient ' || :i, IIF(MOD(:i, 2) = 1, 'F', 'M'), "
      "DATEADD(MOD(:i, 25000) DAY TO DATE '1930-01-01'), 'RU', 'Samara', 'Leninskaya ' || MOD(:i, 200), "
      "'', '', '', '', '', '') INTO :pid; "
      "eid = GEN_ID(GEN_EXAMINATION_ID, 1); "
      "INSERT INTO EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) VALUES (:eid, :pid, 'S'); "
      "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
      "VALUES (GEN_ID(GEN_EXAMINATION_ENTRY_ID, 1), :eid, 1); "
      "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
      "VALUES (GEN_ID(GEN_EXAMINATION_ENTRY_ID, 1), :eid, 2); "
      "i = i + 1; END END");
  maker.ExecuteStatement(
      "EXECUTE BLOCK AS DECLARE n VARCHAR(63); BEGIN FOR SELECT RDB$INDEX_NAME FROM RDB$INDICES "
      "WHERE RDB$RELATION_NAME IN ('PATIENT', 'EXAMINATION', 'EXAMINATION_ENTRY') INTO :n DO "
      "EXECUTE STATEMENT 'SET STATISTICS INDEX \"' || TRIM(n) || '\"'; END");
}

}  // namespace z8bench
