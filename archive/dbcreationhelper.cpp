#include "archive/dbcreationhelper.h"

#include "platform/fbdatabase.h"
#include "platform/fbscript.h"

namespace {
constexpr int kPageSize = 4096;
constexpr char kCharacterSet[] = "WIN1251";
}  // namespace

DbCreationHelper::DbCreationHelper(const FBSettings& settings, std::string_view script)
    : settings(settings), script_(script) {}

DbCreationHelper::~DbCreationHelper() { Wait(); }

void DbCreationHelper::Start() {
  if (thread_.joinable() || Finished()) return;
  thread_ = std::thread([this] { Execute(); });
}

void DbCreationHelper::Wait() {
  if (thread_.joinable()) thread_.join();
}

void DbCreationHelper::Execute() {
  errorText.clear();
  try {
    FbDatabase db;
    // The parameters travel as connection parameters, never inside a statement text.
    db.Create(settings.GetDatabaseName(), settings.UserName, settings.Password, kPageSize, kCharacterSet);
    RunScript(db, SplitScript(script_), FbScriptMode::CommitEachDdl, "creation script");
    db.Detach();
  } catch (const std::exception& e) {
    errorText = e.what();
  }
  finished_.store(true, std::memory_order_release);
}
