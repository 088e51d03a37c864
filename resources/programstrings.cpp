#include <vector>

#include "resources/stringtable.h"

// Defined beside this file: the user texts, settings and parameter names of the
// program, and the measurement library's phrase table.
extern const Z8StringEntry kZ8resStrings[];
extern const std::size_t kZ8resStringCount;
extern const Z8StringEntry kPhraseStrings[];
extern const std::size_t kPhraseStringCount;

const StringTable& ProgramStringTable() {
  static const StringTable table = [] {
    std::vector<Z8StringEntry> all(kZ8resStrings, kZ8resStrings + kZ8resStringCount);
    all.insert(all.end(), kPhraseStrings, kPhraseStrings + kPhraseStringCount);
    return StringTable(all.data(), all.size());
  }();
  return table;
}
