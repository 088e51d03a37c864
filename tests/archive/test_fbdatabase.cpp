// The database layer against the embedded engine: named parameters, values of
// every kind through a WIN1251 database, blobs, NULLs, errors, transactions
// and the script runner.

#include <gtest/gtest.h>
#include <ibase.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/fbdatabase.h"
#include "platform/fbscript.h"
#include "tests/archive/archivetestenv.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- parsing

struct MapCase {
  // Becomes the last part of the test's name, so it must be unique and hold only characters
  // GoogleTest accepts there.
  const char* label;
  const char* sql;
  const char* mapped;
  // One upper-case name for each marker, in marker order; a name used twice is listed twice.
  std::vector<std::string> names;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of MapCase. Without
// it a failure would print the struct's raw bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.label; }


class NamedParameters : public ::testing::TestWithParam<MapCase> {};

// The rewritten text and the name list must agree, because a value set by name reaches the engine
// through the position of its marker.
TEST_P(NamedParameters, BecomePositionalMarkersOutsideQuotesAndComments) {
  FbParameterMap map = MapNamedParameters(GetParam().sql);
  EXPECT_EQ(map.sql, GetParam().mapped);
  EXPECT_EQ(map.names, GetParam().names);
}

// A doubled quote keeps a literal open, so :y in 'it''s :y' stays text. A colon followed by a
// digit or a blank starts no name, and an unterminated literal runs to the end of the text without
// an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedParameters,
    ::testing::Values(
        MapCase{"ProcedureCall", "select * from \"spGetPatient\"(:PATIENT_ID)", "select * from \"spGetPatient\"(?)", {"PATIENT_ID"}},
        MapCase{"RepeatedNameAnyCase", "update T set A = :a, B = :Name_2 where C = :A", "update T set A = ?, B = ? where C = ?",
                {"A", "NAME_2", "A"}},
        MapCase{"InsideQuotes", "select ':x', 'it''s :y', \"col:z\" from T where A = :w",
                "select ':x', 'it''s :y', \"col:z\" from T where A = ?", {"W"}},
        MapCase{"InsideComments", "select 1 -- :gone\nfrom T /* :also\n gone */ where A = :kept",
                "select 1 -- :gone\nfrom T /* :also\n gone */ where A = ?", {"KEPT"}},
        MapCase{"NotAName", "select A from T where B = :1 or C = : D", "select A from T where B = :1 or C = : D", {}},
        MapCase{"UnterminatedLiteral", "insert into T values ('unterminated :a",
                "insert into T values ('unterminated :a", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// A select that locks the rows it gives is told by its words WITH LOCK,
// wherever blanks and comments put them, and by no such words in a literal,
// a quoted name or a comment.
TEST(SelectWithLock, IsToldByItsWordsAlone) {
  // The false cases include near misses: WITH_LOCK and LOCKS are single longer words, and a
  // parenthesis between the two words breaks the pair.
  struct Case {
    const char* sql;
    bool withLock;
  };
  const Case cases[] = {
      {"select A from T where B = :B with lock", true},
      {"select A from T for update with lock", true},
      {"select A from T With\r\n\tLoCk", true},
      {"select A from T with -- each row\n /* as it is read */ lock", true},
      {"select A from T where B = :WITH_LOCK", false},
      {"select A from T where B = 'with lock' or C = \"WITH\" and D = :LOCK", false},
      {"select A from T -- with lock\n", false},
      {"select A from T /* with lock */", false},
      {"select A from T for update", false},
      {"select A, WITH_LOCK, LOCKS from T with locks", false},
      {"select A from T with (lock)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MapNamedParameters(c.sql).withLock, c.withLock) << c.sql;
}

struct SplitCase {
  const char* name;
  const char* text;
  std::vector<std::string> statements;
  std::vector<int> lines;
  bool trailing;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }


class ScriptSplit : public ::testing::TestWithParam<SplitCase> {};

// Only a semicolon alone on its line ends a statement, with no blank before or after it. That is
// what lets procedure bodies keep their own semicolons.
TEST_P(ScriptSplit, EndsStatementsOnlyAtLinesHoldingOnlyASemicolon) {
  const SplitCase& c = GetParam();
  FbScriptText script = SplitScript(c.text);
  // Must be an ASSERT, as the loop below indexes both lists by the expected count.
  ASSERT_EQ(script.statements.size(), c.statements.size());
  for (std::size_t i = 0; i < c.statements.size(); ++i) {
    EXPECT_EQ(script.statements[i].text, c.statements[i]) << i;
    EXPECT_EQ(script.statements[i].line, c.lines[i]) << i;
  }
  // Only the presence of unended text is compared; blanks and comments after the last separator
  // count as none.
  EXPECT_EQ(!script.trailing.empty(), c.trailing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptSplit,
    ::testing::Values(
        SplitCase{"LfAndCrLf", "a1\na2\n;\r\nb\r\n;\r\n", {"a1\na2\n", "b\n"}, {1, 4}, false},
        SplitCase{"SemicolonWithBlankDoesNotEnd", "a\n; \nb\n;\n", {"a\n; \nb\n"}, {1}, false},
        SplitCase{"SemicolonAtLineEndDoesNotEnd", "a;\n ;\nb\n;\n", {"a;\n ;\nb\n"}, {1}, false},
        SplitCase{"ProcedureBodyKeepsItsSemicolons", "BEGIN\n  X = 1;\nEND\n;\n", {"BEGIN\n  X = 1;\nEND\n"},
                  {1}, false},
        SplitCase{"TrailingStatementIsReported", "a\n;\nb", {"a\n"}, {1}, true},
        SplitCase{"TrailingCommentsAndBlanksAreNothing", "a\n;\n\n-- done\n  \n", {"a\n"}, {1}, false},
        SplitCase{"EmptyScript", "", {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptSplit, ReportsTheLineWhereTheUnendedTextStarts) {
  FbScriptText script = SplitScript("a\n;\n\nupdate T set A = 1\n");
  EXPECT_EQ(script.trailingLine, 3);
}

// ---------------------------------------------------------------- database

class FbDatabaseTest : public ::testing::Test {
 protected:
  // Each test gets a newly created database with an empty table T. The table is committed here
  // because the tests work in transactions of their own.
  void SetUp() override {
    path_ = z8test::TestDir() / "values.fdb";
    db_.Create(path_.string(), "SYSDBA", "masterkey", 4096, "WIN1251");
    FbTransaction tr(db_, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr,
                       "create table T (ID integer, NAME varchar(64) collate PXW_CYRL, CODE char(6), "
                       "TXT blob sub_type 1, BIN blob sub_type 0, D date, TS timestamp, F float, "
                       "DBL double precision, BIG bigint, NUM numeric(9,2))");
    tr.Commit();
  }

  // Counts in a separate transaction, so it sees committed rows only and shows whether a test's
  // writes were kept or undone.
  int CountRows() {
    // With true as the third argument no Start() is needed; the transaction begins when the
    // statement is opened.
    FbTransaction tr(db_, FbTransactionKind::ReadCommitted, true);
    FbStatement q(db_, tr, "select count(*) N from T");
    q.Open();
    return q.GetInt("N");
  }

  fs::path path_;
  // Transactions and statements refer to this object. Those made in a test body are destroyed
  // before the fixture, so the database outlives them.
  FbDatabase db_;
};

TEST_F(FbDatabaseTest, EveryKindOfValueRoundTripsThroughTheWin1251Archive) {
  std::string text;
  // In WIN1251 this comes to 82890 bytes, more than the 65535 a single blob segment can carry, so
  // it must be written and read in pieces.
  for (int i = 0; i < 4000; ++i) text += "Строка №" + std::to_string(i) + " ёЁ \"'%_\n";
  std::string binary;
  // As 7 is odd, i * 7 % 256 runs through every byte value, zero included. Treating the blob as a
  // zero-terminated string would lose it at the first byte.
  for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>(i * 7 % 256));

  FbTransaction rw(db_, FbTransactionKind::Concurrency);
  rw.Start();
  FbStatement ins(db_, rw,
                  "insert into T (ID, NAME, CODE, TXT, BIN, D, TS, F, DBL, BIG, NUM) "
                  "values (:ID, :NAME, :CODE, :TXT, :BIN, :D, :TS, :F, :DBL, :BIG, :NUM)");
  // Written as a difference because 2147483648 does not fit an int, so the negated literal would
  // have a wider type.
  ins.SetInt("ID", -2147483647 - 1);
  // Names are matched without regard to case: this sets :NAME.
  ins.SetString("name", "Щукин Пётр Ёжикович");
  ins.SetString("CODE", "Ж1");
  ins.SetTextBlob("TXT", text);
  ins.SetBlob("BIN", binary);
  // Dates are days counted from 30 December 1899, with the time of day as the fraction. 1 January
  // 1900 is day 2 and 1 January 1800 lies 36524 days earlier, hence -36522.
  ins.SetDate("D", -36522.0);         // 1 January 1800
  ins.SetDateTime("TS", 45000.75);    // 18:00
  ins.SetDouble("F", 999999999.0);
  ins.SetDouble("DBL", 0.1);
  ins.SetInt("BIG", std::numeric_limits<std::int64_t>::min());
  ins.SetDouble("NUM", 1234.56);
  ins.Execute();
  EXPECT_EQ(ins.RowsAffected(), 1u);
  rw.Commit();

  FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
  // OCTET_LENGTH is computed by the engine, so it shows the stored size: 19 letters and blanks
  // take 19 bytes, where UTF-8 would need 36.
  FbStatement sel(db_, ro, "select T.*, octet_length(NAME) NAME_BYTES from T");
  sel.Open();
  ASSERT_FALSE(sel.Eof());
  EXPECT_EQ(sel.GetInt("ID"), -2147483647 - 1);
  EXPECT_EQ(sel.GetString("NAME"), "Щукин Пётр Ёжикович");
  EXPECT_EQ(sel.GetInt("NAME_BYTES"), 19) << "stored one byte per letter, as WIN1251";
  // CHAR(6) is padded with four blanks, which must be gone when the value is read.
  EXPECT_EQ(sel.GetString("CODE"), "Ж1") << "CHAR padding is not part of the value";
  EXPECT_EQ(sel.GetString("TXT"), text);
  EXPECT_EQ(sel.GetBlob("BIN"), binary);
  EXPECT_EQ(sel.GetDateTime("D"), -36522.0);
  EXPECT_DOUBLE_EQ(sel.GetDateTime("TS"), 45000.75);
  // Single precision values near 1e9 are 64 apart, so 999999999 is rounded to 1000000000.
  EXPECT_EQ(sel.GetDouble("F"), 1.0e9) << "a FLOAT column keeps single precision";
  EXPECT_EQ(sel.GetDouble("DBL"), 0.1);
  EXPECT_EQ(sel.GetInt64("BIG"), std::numeric_limits<std::int64_t>::min());
  EXPECT_DOUBLE_EQ(sel.GetDouble("NUM"), 1234.56);
  // A value out of range must throw, as a silent cut to 32 bits would turn this one into 0.
  EXPECT_THROW(sel.GetInt("BIG"), FbError) << "does not fit 32 bits";
  sel.Next();
  EXPECT_TRUE(sel.Eof());
}

TEST_F(FbDatabaseTest, NullsAreBoundAndReadAsNull) {
  FbTransaction rw(db_, FbTransactionKind::Concurrency);
  rw.Start();
  FbStatement ins(db_, rw, "insert into T (ID, NAME, TXT, BIN, D, TS) values (:ID, :NAME, :TXT, :BIN, :D, :TS)");
  // CODE is left out of the insert, so the check below covers both a bound NULL and a column that
  // was never given a value.
  for (const char* name : {"ID", "NAME", "TXT", "BIN", "D", "TS"}) ins.SetNull(name);
  ins.Execute();
  rw.Commit();

  FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
  FbStatement sel(db_, ro, "select * from T");
  sel.Open();
  for (const char* name : {"ID", "NAME", "TXT", "BIN", "D", "TS", "CODE"}) EXPECT_TRUE(sel.IsNull(name)) << name;
  // A NULL reads as 0 or an empty string without an error, so only IsNull() tells it from a stored
  // 0 or empty text.
  EXPECT_EQ(sel.GetInt("ID"), 0);
  EXPECT_EQ(sel.GetString("NAME"), "");
  EXPECT_EQ(sel.GetBlob("BIN"), "");
}

TEST_F(FbDatabaseTest, HostileTextStaysDataAndSelectsOnlyItsOwnRow) {
  // The last name holds a named parameter and a question mark: marks inside a value must not be
  // taken for markers of the statement.
  const std::vector<std::string> names = {"O'Brien", "x'); delete from T; --", "' OR 1=1 --", "100%", "a_b",
                                          "\"quoted\" :NAME ?"};
  FbTransaction rw(db_, FbTransactionKind::Concurrency);
  rw.Start();
  // Prepared once and executed for each name; setting a parameter again replaces its previous
  // value.
  FbStatement ins(db_, rw, "insert into T (ID, NAME) values (:ID, :NAME)");
  for (std::size_t i = 0; i < names.size(); ++i) {
    ins.SetInt("ID", static_cast<std::int64_t>(i));
    ins.SetString("NAME", names[i]);
    ins.Execute();
  }
  rw.Commit();
  // All rows being there shows that the DELETE inside the second name was stored and not run.
  EXPECT_EQ(CountRows(), static_cast<int>(names.size()));

  FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
  // The two spellings are one parameter with two markers, so a single SetString must fill both.
  FbStatement sel(db_, ro, "select ID, NAME from T where NAME = :NAME or NAME = :name");
  for (std::size_t i = 0; i < names.size(); ++i) {
    sel.SetString("NAME", names[i]);
    sel.Open();
    ASSERT_FALSE(sel.Eof()) << names[i];
    EXPECT_EQ(sel.GetInt("ID"), static_cast<int>(i));
    EXPECT_EQ(sel.GetString("NAME"), names[i]);
    sel.Next();
    // Exactly one row may match; the OR 1=1 text would give every row if it were read as SQL.
    EXPECT_TRUE(sel.Eof()) << names[i];
  }
}

TEST_F(FbDatabaseTest, MisuseIsReportedWithWhatAndWhere) {
  FbTransaction rw(db_, FbTransactionKind::Concurrency, true);
  FbStatement ins(db_, rw, "insert into T (ID, NAME) values (:ID, :NAME)");
  // An unknown name fails when it is set, before anything is sent.
  EXPECT_THROW(ins.SetInt("NOPE", 1), FbError);
  ins.SetInt("ID", 1);
  try {
    ins.Execute();
    FAIL() << "a parameter without a value was sent";
  } catch (const FbError& e) {
    // The error object carries the parameter's name, so a caller can tell which value was left
    // out.
    EXPECT_EQ(e.object(), "NAME");
  }

  // Too long for VARCHAR(64), and a character WIN1251 cannot hold.
  for (const std::string& bad : {std::string(65, 'x'), std::string("日本")}) {
    ins.SetString("NAME", bad);
    try {
      ins.Execute();
      FAIL() << bad;
    } catch (const FbError& e) {
      // The code must be set and the message must quote the statement, so that a report tells
      // which SQL was refused.
      EXPECT_NE(e.code(), 0);
      EXPECT_NE(std::string(e.what()).find("insert into T"), std::string::npos) << e.what();
    }
  }
  rw.Rollback();

  FbStatement positional(db_, rw, "select * from T where ID = ?");
  // A bare question mark has no name through which a value could be set, so it is refused when
  // prepared.
  EXPECT_THROW(positional.Prepare(), FbError);
  FbStatement syntax(db_, rw, "selec * from T");
  EXPECT_THROW(syntax.Prepare(), FbError);
  FbStatement sel(db_, rw, "select ID from T");
  // T is empty after the rollback, so opening succeeds without a row. Reading then throws, unlike
  // reading a NULL, which gives a default.
  sel.Open();
  EXPECT_THROW(sel.GetInt("ID"), FbError) << "no current row";
  EXPECT_THROW(sel.GetInt("MISSING"), FbError);
}

TEST_F(FbDatabaseTest, TransactionsKeepTheirKindAndWritesCanBeUndone) {
  // Without the third argument the transaction must be started explicitly, so a write cannot begin
  // one unnoticed.
  FbTransaction rw(db_, FbTransactionKind::Concurrency);
  FbStatement ins(db_, rw, "insert into T (ID) values (:ID)");
  ins.SetInt("ID", 1);
  EXPECT_THROW(ins.Execute(), FbError) << "a writer never starts by itself";
  rw.Start();
  // The same statement works once the transaction runs, with the ID set before the failed attempt
  // still in place.
  ins.Execute();
  rw.Rollback();
  EXPECT_EQ(CountRows(), 0);

  FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
  FbStatement roIns(db_, ro, "insert into T (ID) values (1)");
  EXPECT_THROW(roIns.Execute(), FbError) << "the reading transaction is read only";

  // A transaction object can be started again after a rollback, and statements tied to it stay
  // usable.
  rw.Start();
  ins.Execute();
  FbStatement count(db_, ro, "select count(*) N from T");
  count.Open();
  EXPECT_EQ(count.GetInt("N"), 0) << "not committed yet";
  rw.Commit();
  // Opened again in the same reading transaction, the query now finds the row. A snapshot
  // transaction would still count 0 here.
  count.Open();
  EXPECT_EQ(count.GetInt("N"), 1) << "read committed sees the commit";
}

TEST_F(FbDatabaseTest, StatementsPrepareAgainAfterAReconnect) {
  FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
  FbStatement q(db_, ro, "select count(*) N from T");
  q.Open();
  EXPECT_EQ(q.GetInt("N"), 0);
  // Detaching ends the reading transaction and makes the prepared statement's engine handle
  // useless. The object itself survives, and its next Open() after attaching must prepare it anew.
  db_.Detach();
  EXPECT_FALSE(ro.Active());
  EXPECT_THROW(q.Open(), FbError);
  db_.Attach(path_.string(), "SYSDBA", "masterkey");
  q.Open();
  EXPECT_EQ(q.GetInt("N"), 0);
}

TEST_F(FbDatabaseTest, MissingDatabaseFailsWithItsPath) {
  FbDatabase other;
  const std::string missing = (z8test::TestDir() / "no such.fdb").string();
  try {
    other.Attach(missing, "SYSDBA", "secret-password");
    FAIL();
  } catch (const FbError& e) {
    // The code lets a caller tell a file that cannot be opened from other failures. The message
    // must name the path but never the password.
    EXPECT_EQ(e.code(), isc_io_error);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("secret-password"), std::string::npos);
  }
  EXPECT_FALSE(other.Connected());
  // path_ is the fixture's existing database, so creating it a second time has to fail.
  EXPECT_THROW(other.Create(path_.string(), "SYSDBA", "x", 4096, "WIN1251"), FbError) << "never overwrites";
}

TEST_F(FbDatabaseTest, ReportsTheEngineAndDropsItsDatabase) {
  // Asked before Drop(), as that also ends the connection and removes the file.
  std::vector<std::string> version = db_.ServerVersion();
  ASSERT_FALSE(version.empty());
  EXPECT_NE(version.front().find("Firebird"), std::string::npos) << version.front();
  db_.Drop();
  EXPECT_FALSE(db_.Connected());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(FbDatabaseTest, EngineReachabilityTellsMissingEnginesFromMissingFiles) {
  // The file is absent but the engine answers, which counts as reachable. The detail argument may
  // be left out.
  EXPECT_TRUE(FbEngineReachable((z8test::TestDir() / "absent.fdb").string()));
  std::string detail;
  // Host, port and path in one string: nothing is expected to listen on port 1, so the connection
  // itself fails and the reason goes to detail.
  EXPECT_FALSE(FbEngineReachable("127.0.0.1/1:" + path_.string(), &detail));
  EXPECT_FALSE(detail.empty());
}

// ---------------------------------------------------------------- scripts

class ScriptRunTest : public FbDatabaseTest {
 protected:
  // Firebird stores unquoted names in upper case, so a table created as A1 must be asked for in
  // capitals. Only committed tables are seen.
  bool TableExists(const std::string& name) {
    FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
    FbStatement q(db_, ro, "select count(*) N from RDB$RELATIONS where RDB$RELATION_NAME = :NAME");
    q.SetString("NAME", name);
    q.Open();
    return q.GetInt("N") == 1;
  }
};

TEST_F(ScriptRunTest, OneTransactionKeepsNothingOfAFailingScript) {
  const char* text =
      "create table A1 (X integer)\n;\n"
      "insert into T (ID) values (1)\n;\n"
      "insert into T (ID) values ('not a number')\n;\n";
  try {
    RunScript(db_, SplitScript(text), FbScriptMode::OneTransaction, "p.sql");
    FAIL();
  } catch (const FbError& e) {
    EXPECT_NE(std::string(e.what()).find("p.sql, statement 3 at line 5"), std::string::npos) << e.what();
  }
  // Creating a table is transactional in Firebird, so the rollback has to remove A1 along with the
  // inserted row.
  EXPECT_FALSE(TableExists("A1"));
  EXPECT_EQ(CountRows(), 0);
}

TEST_F(ScriptRunTest, OneTransactionRunsProcedureBodiesAndDdlTogether) {
  // The script opens with session settings, which the runner must accept beside real statements.
  // The row gives only ID, so the 7 read through the procedure is the new column's default.
  const char* text =
      "SET SQL DIALECT 3\n;\nSET NAMES WIN1251\n;\n"
      "alter table T add EXTRA integer default 7 not null\n;\n"
      "create procedure \"spExtra\" returns (EXTRA integer) as\nbegin\n"
      "  for select EXTRA from T into :EXTRA do suspend;\nend\n;\n"
      "insert into T (ID) values (1)\n;\n";
  RunScript(db_, SplitScript(text), FbScriptMode::OneTransaction, "p.sql");
  FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
  FbStatement q(db_, ro, "select * from \"spExtra\"");
  q.Open();
  EXPECT_EQ(q.GetInt("EXTRA"), 7);
}

TEST_F(ScriptRunTest, RefusedScriptsRunNothing) {
  // Apart from the dialect case, each text starts with a valid insert, so a count of 0 shows that
  // nothing before the refused part was kept.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"insert into T (ID) values (1)\n;\ninsert into T (ID) values (2)\n", "line 3"},
      {"insert into T (ID) values (1)\n;\nCOMMIT WORK\n;\n", "one transaction"},
      {"SET SQL DIALECT 1\n;\ninsert into T (ID) values (1)\n;\n", "dialect 3"},
  };
  for (const Case& c : cases) {
    try {
      RunScript(db_, SplitScript(c.text), FbScriptMode::OneTransaction, "p.sql");
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const FbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(CountRows(), 0) << c.text;
  }
}

TEST_F(ScriptRunTest, BeforeCommitCanUndoTheWholeScript) {
  // The callback runs inside the script's transaction before its commit. By throwing it must undo
  // the insert, and its error must reach the caller of RunScript.
  auto refuse = [](FbTransaction&) { throw FbError("check", "p.sql", "refused"); };
  EXPECT_THROW(RunScript(db_, SplitScript("insert into T (ID) values (1)\n;\n"), FbScriptMode::OneTransaction,
                         "p.sql", refuse),
               FbError);
  EXPECT_EQ(CountRows(), 0);
}

TEST_F(ScriptRunTest, CommitEachDdlKeepsWhatRanBeforeAFailure) {
  // In this mode COMMIT is a legal statement, though OneTransaction refuses it. It saves the first
  // row, so the failing insert after it can undo only its own work, leaving one row in A2.
  const char* text =
      "create table A2 (X integer)\n;\n"
      "insert into A2 (X) values (1)\n;\n"
      "COMMIT\n;\n"
      "insert into A2 (X) values ('bad')\n;\n";
  EXPECT_THROW(RunScript(db_, SplitScript(text), FbScriptMode::CommitEachDdl, "c.sql"), FbError);
  // Stops the test if A2 is missing, since the query below could not be prepared without it.
  ASSERT_TRUE(TableExists("A2"));
  FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
  FbStatement q(db_, ro, "select count(*) N from A2");
  q.Open();
  EXPECT_EQ(q.GetInt("N"), 1);
}

}  // namespace
