// The child process of the kill tests (test_archiverobustness, test_datamodule).
// Usage: archivestorechild <archive> <patient id> <settings folder> <program folder>
//   connects to the archive it is given and stores one new examination after
//   another until it is killed. It writes "ready" on its standard output once
//   connected, and "stored" after each examination. Patient id 0 only connects
//   (the connection's upgrade is what the test kills): it writes "attached" as
//   soon as the connection's attach is made, and ends after "ready".
// Usage: archivestorechild <archive> cut-table
//   creates a table with a unique key and kills itself (SIGKILL) while the
//   transaction that creates it commits, once the page of the new table's
//   indexes is in the file: the state a power cut leaves when it comes while
//   an upgrade commits a new table. Writes "cut" just before; "finished" (and
//   ends with 3) when the commit ended first.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/archive/archivetestenv.h"

namespace {

int CutShortTableCreation(const std::string& archive) {
  FbDatabase watcher;
  watcher.Attach(archive, "SYSDBA", "x");
  FbTransaction reads(watcher, FbTransactionKind::ReadCommitted, true);
  FbStatement next(watcher, reads,
                   "select D.RDB$RELATION_ID, M.MON$PAGE_SIZE from RDB$DATABASE D cross join MON$DATABASE M");
  next.Open();
  const std::int64_t id = next.GetInt64(0);
  const std::int64_t pageSize = next.GetInt64(1);
  next.Close();

  FbDatabase writer;
  writer.Attach(archive, "SYSDBA", "x");
  std::atomic<bool> finished{false};
  std::thread commit([&] {
    try {
      FbTransaction tr(writer, FbTransactionKind::Concurrency);
      tr.Start();
      FbExecuteImmediate(tr, "create table CUT_SHORT (X integer, constraint CUT_SHORT_X unique (X))");
      tr.Commit();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    finished = true;
  });
  // The engine records the new table's pages in its own transaction, which
  // other readers see at once.
  FbStatement pages(watcher, reads,
                    "select RDB$PAGE_NUMBER from RDB$PAGES where RDB$RELATION_ID = :ID and RDB$PAGE_TYPE = 6");
  pages.SetInt("ID", id);
  std::int64_t root = -1;
  std::ifstream file(archive, std::ios::binary);
  while (!finished) {
    if (root < 0) {
      pages.Open();
      if (!pages.Eof()) root = pages.GetInt64(0);
      pages.Close();
      continue;
    }
    // The page of the new table's indexes written to the file: its first byte is its type.
    char type = 0;
    file.clear();
    file.seekg(root * pageSize);
    file.read(&type, 1);
    if (file && type == 6) {
      std::printf("cut\n");
      std::fflush(stdout);
      ::raise(SIGKILL);
    }
  }
  commit.join();
  std::printf("finished\n");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[2]) == "cut-table") return CutShortTableCreation(argv[1]);
    if (argc != 5) {
      std::fprintf(stderr, "usage: %s <archive> <patient id> <settings folder> <program folder>\n", argv[0]);
      return 2;
    }
    TZ8DataModule module(argv[4]);
    const int patientId = std::atoi(argv[2]);
    if (!z8test::ConnectChild(module, argv[1], argv[3], patientId == 0)) return 1;
    if (patientId == 0) return 0;
    for (;;) {
      auto exam = z8test::SyntheticExamination('S', patientId, 10000, 30000);
      module.StoreNewExamination(*exam);
      std::printf("stored\n");
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
