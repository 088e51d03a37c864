/*
 * Copies id and text pairs into a hash map for lookup; null texts are skipped and the first
 * duplicate wins.
 */
#include "resources/stringtable.h"

StringTable::StringTable(const Z8StringEntry* entries, std::size_t count) {
  texts_.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    if (entries[i].text) texts_.emplace(entries[i].id, entries[i].text);
}

std::string StringTable::Text(int id) const {
  auto it = texts_.find(id);
  return it == texts_.end() ? std::string() : it->second;
}
