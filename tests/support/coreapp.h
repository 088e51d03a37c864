#pragma once
// One Qt core application per test process, for tests that need Qt's event
// loop or its user locations but no window.

#include <QCoreApplication>

namespace z8test {

inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "z8test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

}  // namespace z8test
