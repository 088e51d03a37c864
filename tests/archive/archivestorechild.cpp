// The writer of the kill test (test_archiverobustness): connects to the archive
// it is given and stores one new examination after another until it is killed.
// Usage: archivestorechild <archive> <patient id> <settings folder> <program folder>
// It writes "ready" on its standard output once connected, and "stored" after
// each examination.

#include <QSettings>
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
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[3]));
    z8test::MemorySecretStore secrets;
    SetProgramSecretStore(&secrets);
    TZ8DataModule module(argv[4]);
    const std::string error = module.Connect(FBSettings("", 3050, argv[1], "SYSDBA", "masterkey"));
    if (!error.empty()) {
      std::fprintf(stderr, "connect: %s\n", error.c_str());
      return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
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
