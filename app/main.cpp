#include "app/startup.h"
#include "platform/terminationsignals.h"

int main(int argc, char* argv[]) {
  // First: the system's request to end is the program's from here on.
  TerminationSignals::Install();
  Z8Application app(argc, argv);
  return EndDatabaseEngine(RunZelmora8());
}
