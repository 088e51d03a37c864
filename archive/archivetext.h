#pragma once
// Texts the archive can hold. The archive's character set is WIN1251 (every
// text column and text blob): a character outside it makes the engine refuse
// the whole statement ("Cannot transliterate character"), and a text longer than
// its column is refused as a truncation. Every text a write operation binds is
// checked here first, so the user learns which field to correct before
// anything is written, in the interface language, instead of a raw engine error.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "resources/formtextids_archive.h"

// A text that cannot be stored; what() is the message for the user, naming the field.
class ArchiveTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace z8::archive {

enum class TextFault { None, InvalidUtf8, NotInCharset, TooLong };

struct TextCheck {
  TextFault fault = TextFault::None;
  char32_t character = 0;  // NotInCharset: the first character the archive cannot hold
  std::size_t length = 0;  // characters of a well-formed text
};

// True when WIN1251 has a code for the character.
bool InArchiveCharset(char32_t c);

// Checks UTF-8 `text` for the archive: well-formed, every character in WIN1251,
// at most `maxChars` characters (0: no limit, a text blob).
TextCheck CheckArchiveText(std::string_view text, std::size_t maxChars = 0);

// Throws ArchiveTextError, with the message in the current interface language,
// when `text` cannot be stored in a field named by `fieldTextId` (ArchiveText).
void RequireArchiveText(std::string_view text, std::size_t maxChars, int fieldTextId);

// A text of the archive layer's own (ArchiveText identifier) in the current
// interface language, its %1, %2, ... filled with `args` in order.
std::string ArchiveMessage(int id, std::initializer_list<std::string> args = {});

}  // namespace z8::archive
