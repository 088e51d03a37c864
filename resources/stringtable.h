#pragma once
// A table of texts by identifier, the form in which the program's own texts are
// compiled in and in which a language module exports its texts.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/stringmodule.h"

// The layout a language module exports: an array of entries and their count,
// under the C names z8_strings and z8_string_count. Texts are UTF-8.
extern "C" {
struct Z8StringEntry {
  int id;
  const char* text;
};
}

class StringTable : public StringModule {
 public:
  StringTable() = default;
  StringTable(const Z8StringEntry* entries, std::size_t count);
  std::string Text(int id) const override;
  bool Contains(int id) const { return texts_.count(id) != 0; }
  std::size_t Size() const { return texts_.size(); }

 private:
  std::unordered_map<int, std::string> texts_;
};

// The program's own table (Russian, language 1049), compiled in.
const StringTable& ProgramStringTable();
