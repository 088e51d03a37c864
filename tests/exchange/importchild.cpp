// The importer of the kill test (test_exchange): connects to the archive it is
// given and imports the exchange file into it, unless it is killed first.
// Usage: importchild <archive> <file> <settings folder> <program folder>
// It writes "ready" on its standard output once connected, and, when the
// import has ended, "done", 1 or 0 for a file read whole or not, and the
// number of examinations stored.

#include <cstdio>
#include <exception>
#include <string>

#include "archive/z8datamodule.h"
#include "exchange/z8import.h"
#include "tests/archive/archivetestenv.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <archive> <file> <settings folder> <program folder>\n", argv[0]);
    return 2;
  }
  try {
    TZ8DataModule module(argv[4]);
    if (!z8test::ConnectChild(module, argv[1], argv[3])) return 1;
    Z8Import import(&module);
    import.Import(argv[2]);
    std::printf("done %d %d\n", import.Summary().complete ? 1 : 0, import.Summary().examinationsStored);
    std::fflush(stdout);
    module.CloseDataSets();
    module.Disconnect();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
