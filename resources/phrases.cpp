#include "resources/stringtable.h"

// The measurement library's phrase table: ids 1000-1103 (12-lead) and 2000-2068 (single lead).
extern const Z8StringEntry kPhraseStrings[];
const Z8StringEntry kPhraseStrings[] = {
    {0, nullptr},
};
extern const std::size_t kPhraseStringCount;
const std::size_t kPhraseStringCount = 0;
