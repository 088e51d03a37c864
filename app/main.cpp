#include "app/startup.h"
#include "platform/fbdatabase.h"

int main(int argc, char* argv[]) {
  Z8Application app(argc, argv);
  const int status = RunZelmora8();
  FbShutdown();
  return status;
}
