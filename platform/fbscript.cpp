#include "platform/fbscript.h"

#include <ibase.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <sstream>

namespace {

// The statement without leading blanks and comments; empty when nothing else is there.
std::string_view SkipComments(std::string_view s) {
  for (;;) {
    std::size_t start = s.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    s.remove_prefix(start);
    if (s.substr(0, 2) == "--") {
      std::size_t end = s.find('\n');
      if (end == std::string_view::npos) return {};
      s.remove_prefix(end + 1);
    } else if (s.substr(0, 2) == "/*") {
      std::size_t end = s.find("*/");
      if (end == std::string_view::npos) return s;  // let the engine report it
      s.remove_prefix(end + 2);
    } else {
      return s;
    }
  }
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

enum class Command { None, Dialect, Names, Commit };

struct ParsedCommand {
  Command command = Command::None;
  std::string argument;
};

ParsedCommand ParseCommand(std::string_view body) {
  std::vector<std::string> w = Words(body);
  if (w.size() == 4 && w[0] == "SET" && w[1] == "SQL" && w[2] == "DIALECT") return {Command::Dialect, w[3]};
  if (w.size() == 3 && w[0] == "SET" && w[1] == "NAMES") return {Command::Names, w[2]};
  if ((w.size() == 1 && w[0] == "COMMIT") || (w.size() == 2 && w[0] == "COMMIT" && w[1] == "WORK"))
    return {Command::Commit, {}};
  return {};
}

std::string Where(const std::string& scriptName, std::size_t index, const FbScriptStatement& s) {
  std::ostringstream where;
  where << scriptName << ", statement " << index + 1 << " at line " << s.line;
  return where.str();
}

}  // namespace

FbScriptText SplitScript(std::string_view text) {
  FbScriptText script;
  std::string current;
  int currentLine = 0;
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == ";") {
      script.statements.push_back({std::move(current), currentLine});
      current.clear();
      currentLine = 0;
      continue;
    }
    if (currentLine == 0) currentLine = lineNo;
    current.append(line);
    current.push_back('\n');
  }
  if (!SkipComments(current).empty()) {
    script.trailing = std::move(current);
    script.trailingLine = currentLine;
  }
  return script;
}

void RunScript(FbDatabase& db, const FbScriptText& script, FbScriptMode mode, const std::string& scriptName,
               const std::function<void(FbTransaction&)>& beforeCommit) {
  if (!script.trailing.empty()) {
    throw FbError("run script", scriptName,
                  "the text from line " + std::to_string(script.trailingLine) +
                      " is not ended by a line holding only \";\"");
  }
  FbTransaction tr(db, FbTransactionKind::Concurrency);
  tr.Start();
  for (std::size_t i = 0; i < script.statements.size(); ++i) {
    const FbScriptStatement& s = script.statements[i];
    std::string_view body = SkipComments(s.text);
    if (body.empty()) continue;
    ParsedCommand cmd = ParseCommand(body);
    switch (cmd.command) {
      case Command::Dialect:
        if (cmd.argument != "3")
          throw FbError("run script", Where(scriptName, i, s), "only SQL dialect 3 is supported");
        continue;
      case Command::Names:
        continue;
      case Command::Commit:
        if (mode == FbScriptMode::OneTransaction)
          throw FbError("run script", Where(scriptName, i, s),
                        "an upgrade script runs in one transaction and may not commit on its own");
        tr.Commit();
        tr.Start();
        continue;
      case Command::None:
        break;
    }
    unsigned type;
    try {
      type = FbExecuteImmediate(tr, s.text);
    } catch (const FbError& e) {
      throw FbError(e.operation(), Where(scriptName, i, s) + " \"" + e.object() + "\"", e.detail(), e.code());
    }
    if (mode == FbScriptMode::CommitEachDdl && type == isc_info_sql_stmt_ddl) {
      try {
        tr.Commit();
      } catch (const FbError& e) {
        throw FbError(e.operation(), Where(scriptName, i, s), e.detail(), e.code());
      }
      tr.Start();
    }
  }
  if (beforeCommit) beforeCommit(tr);
  tr.Commit();
}

namespace {

// Stand-ins are named by the id they take.
constexpr char kStandInPrefix[] = "RELEASED_RELATION_ID_";
// A bound on the loop: one cut short commit abandons the ids of the tables
// it created, a handful at most.
constexpr int kMostAbandonedIds = 64;

void ExecuteDdl(FbDatabase& db, const std::string& sql) {
  FbTransaction tr(db, FbTransactionKind::Concurrency);
  tr.Start();
  FbExecuteImmediate(tr, sql);
  tr.Commit();
}

// The stand-ins a run cut short between their creation and their drop left:
// tables named as this unit names them, of the one integer column X it gives
// them, without index, holding no row. A table of someone else's that only
// shares the name is not one of them and stays, rows and all.
std::vector<std::string> LeftOverStandIns(FbDatabase& db) {
  std::vector<std::string> named;
  FbTransaction tr(db, FbTransactionKind::Snapshot);
  tr.Start();
  FbStatement q(db, tr,
                "select trim(R.RDB$RELATION_NAME) from RDB$RELATIONS R where R.RDB$RELATION_NAME starting with "
                ":PREFIX and R.RDB$VIEW_BLR is null and coalesce(R.RDB$SYSTEM_FLAG, 0) = 0 and "
                "(select count(*) from RDB$RELATION_FIELDS F where F.RDB$RELATION_NAME = R.RDB$RELATION_NAME) = 1 "
                "and exists (select 1 from RDB$RELATION_FIELDS F join RDB$FIELDS T on T.RDB$FIELD_NAME = "
                "F.RDB$FIELD_SOURCE where F.RDB$RELATION_NAME = R.RDB$RELATION_NAME and F.RDB$FIELD_NAME = 'X' and "
                "T.RDB$FIELD_TYPE = 8) and "
                "not exists (select 1 from RDB$INDICES I where I.RDB$RELATION_NAME = R.RDB$RELATION_NAME)");
  q.SetString("PREFIX", kStandInPrefix);
  for (q.Open(); !q.Eof(); q.Next()) named.push_back(q.GetString(0));
  q.Close();
  std::vector<std::string> standIns;
  for (const std::string& name : named) {
    // Only the names this unit makes (the prefix and a number) become statement text.
    const std::string id = name.substr(std::strlen(kStandInPrefix));
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    FbStatement rows(db, tr, "select count(*) from (select first 1 X from " + name + ")");
    rows.Open();
    const bool empty = !rows.Eof() && rows.GetInt(0) == 0;
    rows.Close();
    if (empty) standIns.push_back(name);
  }
  tr.Commit();
  return standIns;
}

}  // namespace

int ReleaseAbandonedRelationIds(FbDatabase& db) {
  for (const std::string& name : LeftOverStandIns(db)) ExecuteDdl(db, "drop table " + name);

  int released = 0;
  std::int64_t previous = -1;
  for (; released < kMostAbandonedIds; ++released) {
    std::int64_t id = 0;
    {
      // A snapshot: read committed, the engine may pass over the row of
      // RDB$DATABASE or RDB$PAGES that a commit elsewhere updates right then,
      // and an abandoned id would be left as it is.
      FbTransaction tr(db, FbTransactionKind::Snapshot);
      tr.Start();
      // The id the next table takes, when pages are recorded for it but no table has it.
      FbStatement q(db, tr,
                    "select D.RDB$RELATION_ID from RDB$DATABASE D where "
                    "exists (select 1 from RDB$PAGES P where P.RDB$RELATION_ID = D.RDB$RELATION_ID) and "
                    "not exists (select 1 from RDB$RELATIONS R where R.RDB$RELATION_ID = D.RDB$RELATION_ID)");
      q.Open();
      const bool abandoned = !q.Eof();
      if (abandoned) id = q.GetInt64(0);
      q.Close();
      tr.Commit();
      // An id the stand-in did not take is not one this can release.
      if (!abandoned || id == previous) break;
    }
    previous = id;
    const std::string name = kStandInPrefix + std::to_string(id);
    ExecuteDdl(db, "create table " + name + " (X integer)");
    ExecuteDdl(db, "drop table " + name);
  }
  return released;
}
