#pragma once
// SQL scripts as the archive's creation and upgrade scripts are written: each
// statement ends with a line that holds exactly ";" and nothing else (no
// blanks), so procedure and trigger bodies with their own semicolons need no
// terminator switch. Lines end with LF or CR LF.
//
// Besides SQL the runner knows three script commands: "SET SQL DIALECT 3"
// (the only dialect there is), "SET NAMES <charset>" (scripts are read as
// UTF-8 and sent through the connection's UTF8 character set, so it changes
// nothing) and "COMMIT [WORK]".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fbdatabase.h"

struct FbScriptStatement {
  std::string text;
  int line = 0;  // line of the statement's first line, from 1
};

struct FbScriptText {
  std::vector<FbScriptStatement> statements;
  // Text after the last terminator line that is more than blanks and "--"
  // comments: an unterminated statement.
  std::string trailing;
  int trailingLine = 0;
};

FbScriptText SplitScript(std::string_view text);

enum class FbScriptMode {
  // The whole script in one transaction, committed only when every statement
  // succeeded. A "COMMIT" command is refused. DDL and DML may be mixed as long
  // as no statement reads or writes a table changed earlier in the script.
  OneTransaction,
  // Every DDL statement is committed at once, so later statements can use
  // what it made; other statements are committed at "COMMIT" and at the end.
  CommitEachDdl,
};

// Runs a split script on `db`. The first failing statement ends the run with
// an `FbError` naming the script, the statement's number and line; in
// OneTransaction mode nothing of the script is then kept. A script with
// trailing text is refused before anything runs. `beforeCommit`, when given,
// runs inside the transaction before its final commit and may throw to undo
// the whole script (OneTransaction mode).
void RunScript(FbDatabase& db, const FbScriptText& script, FbScriptMode mode, const std::string& scriptName,
               const std::function<void(FbTransaction&)>& beforeCommit = {});

// A table whose creation was cut short (its process killed while the
// transaction that created it committed) leaves its pages behind: the engine
// records them in its own system transaction, which the kill does not undo,
// while the table's catalogue rows die with the transaction. The next table
// created takes the same relation id and meets those pages, and the engine
// refuses it every index ("cannot create index"), whatever the table, at
// every attempt. A table without index created and dropped again takes that
// id and releases its pages, so that the table after it gets a fresh one.
// Does that for every such id in turn (and drops such a stand-in that a cut
// short earlier run left: a table of its name, its one column and no row; a
// table of the database's own that only shares the name stays, rows and all);
// returns how many ids it released. Needs the right to create tables; a
// database without such ids is not changed.
int ReleaseAbandonedRelationIds(FbDatabase& db);
