#pragma once
// A module of texts by numeric identifier: the program's own compiled-in table
// or a language module beside the program. The measurement library receives one
// as its "module handle" and loads its phrase table through it.

#include <string>

class StringModule {
 public:
  virtual ~StringModule() = default;
  // The text of the identifier; empty when the module has none.
  virtual std::string Text(int id) const = 0;
};
