#pragma once
// Cleaning of person names as typed at the patient card or read from an
// exchange file: "  петров,  иван  " becomes "Петров Иван", "сидоров ип"
// becomes "Сидоров И.П.".
//
// Names are UTF-8. A name may hold only "-", the Latin letters and the Cyrillic
// letters of the archive's code page (А-я, Ё, ё); lengths count characters.

#include <string>
#include <string_view>

namespace z8 {

// The text without any of the characters of `set` (both UTF-8).
std::string RemoveChars(std::string_view text, std::string_view set);

// Trimmed, inner blanks collapsed, "," read as ".", cut to `maxLength`
// characters; then the first three words (separated by blanks and dots), each
// cleaned of characters a name may not hold and with an upper-case first
// letter. A two-letter second word without a third is taken as initials
// ("ип" -> "И.П."), a one-letter word gets a dot.
std::string NormalizePersonName(std::string_view text, int maxLength);

}  // namespace z8
