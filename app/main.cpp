#include "app/startup.h"
#include "platform/terminationsignals.h"

int main(int argc, char* argv[]) {
  // Before anything calls into the engine, which fixes its lock folder then.
  KeepTheEngineLocksApart();
  // Then: the system's request to end is the program's from here on.
  TerminationSignals::Install();
  Z8Application app(argc, argv);
  return EndDatabaseEngine(RunZelmora8());
}
