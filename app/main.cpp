/*
 * Passes the arguments to Zelmora8Main and returns its result.
 */
#include "app/startup.h"

int main(int argc, char* argv[]) { return Zelmora8Main(argc, argv); }
