// The writer of the kill test (test_archiverobustness): connects to the archive
// it is given and stores one new examination after another until it is killed.
// Usage: archivestorechild <archive> <patient id> <settings folder> <program folder>
// It writes "ready" on its standard output once connected, and "stored" after
// each examination.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "archive/z8datamodule.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/archive/archivetestenv.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <archive> <patient id> <settings folder> <program folder>\n", argv[0]);
    return 2;
  }
  try {
    TZ8DataModule module(argv[4]);
    if (!z8test::ConnectChild(module, argv[1], argv[3])) return 1;
    const int patientId = std::atoi(argv[2]);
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
