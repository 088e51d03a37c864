#include <iterator>
#include <vector>

#include "resources/formtextids_archive.h"
#include "resources/stringtable.h"

// Defined beside this file: the user texts, settings and parameter names of the
// program, and the measurement library's phrase table.
extern const Z8StringEntry kZ8resStrings[];
extern const std::size_t kZ8resStringCount;
extern const Z8StringEntry kPhraseStrings[];
extern const std::size_t kPhraseStringCount;

namespace {

// The archive layer's messages and field names.
const Z8StringEntry kArchiveStrings[] = {
#include "resources/formtexts_archive_ru.inc"
};

}  // namespace

const StringTable& ProgramStringTable() {
  static const StringTable table = [] {
    std::vector<Z8StringEntry> all(kZ8resStrings, kZ8resStrings + kZ8resStringCount);
    all.insert(all.end(), kPhraseStrings, kPhraseStrings + kPhraseStringCount);
    all.insert(all.end(), std::begin(kArchiveStrings), std::end(kArchiveStrings));
    return StringTable(all.data(), all.size());
  }();
  return table;
}
