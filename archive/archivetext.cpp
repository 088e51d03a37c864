/*
 * Decides whether a UTF-8 text fits the archive's one-byte character set and a field's length, and
 * turns a refusal into a message for the user. RequireArchiveText has CheckArchiveText decode the
 * text one character at a time and look each one up, then throws according to the fault found.
 * Nothing is converted or changed here, and the only data shared is a constant table.
 */
#include "archive/archivetext.h"

#include <QString>
#include <initializer_list>

#include "resources/formtextids_archive.h"
#include "resources/z8res.h"

namespace z8::archive {

namespace {

// The characters of WIN1251's codes 0x80..0xFF (0: the code 0x98 has none).
constexpr char16_t kUpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// The next character of well-formed UTF-8 at `i` (advanced past it); nullopt for
// a malformed sequence (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> NextChar(std::string_view s, std::size_t& i) {
  // Reads s[i] unchecked, so the caller must keep i below s.size(). On failure i stays where it
  // was.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t c = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // The last continuation byte sits at i + extra: a lone 0xD0 at the end of the text gives i + 1
  // == size and is refused before any read past the end.
  if (i + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: 0xD0 0x96 gives 0x10, then (0x10 << 6) | 0x16 = 0x416.
    c = (c << 6) | (b & 0x3F);
  }
  // `min` catches overlong forms: 0xC1 0x81 decodes to 0x41, below 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  i += static_cast<std::size_t>(extra) + 1;
  return c;
}

std::string Utf8Of(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

}  // namespace

bool InArchiveCharset(char32_t c) {
  if (c < 0x80) return true;
  if (c > 0xFFFF) return false;
  for (char16_t u : kUpperHalf)
    if (u != 0 && u == c) return true;
  return false;
}

TextCheck CheckArchiveText(std::string_view text, std::size_t maxChars) {
  TextCheck check;
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<char32_t> c = NextChar(text, i);
    if (!c) {
      check.fault = TextFault::InvalidUtf8;
      return check;
    }
    // Only the first such character is kept, but the loop goes on: malformed UTF-8 further along
    // replaces this fault, and `length` must cover the whole text.
    if (check.fault == TextFault::None && !InArchiveCharset(*c)) {
      check.fault = TextFault::NotInCharset;
      check.character = *c;
    }
    ++check.length;
  }
  // Counts characters, not bytes: ten Cyrillic letters are 20 bytes but length 10, which still
  // fits maxChars 10. An earlier fault takes precedence over the length.
  if (check.fault == TextFault::None && maxChars != 0 && check.length > maxChars) check.fault = TextFault::TooLong;
  return check;
}

std::string ArchiveMessage(int id, std::initializer_list<std::string> args) {
  QString text = QString::fromStdString(LoadStr(id));
  // Each arg() call fills the lowest-numbered marker left, so the order of `args` must match the
  // numbering in the resource text.
  for (const std::string& a : args) text = text.arg(QString::fromStdString(a));
  return text.toStdString();
}

void RequireArchiveText(std::string_view text, std::size_t maxChars, int fieldTextId) {
  const TextCheck check = CheckArchiveText(text, maxChars);
  const std::string field = LoadStr(fieldTextId);
  switch (check.fault) {
    case TextFault::None:
      return;
    case TextFault::InvalidUtf8:
      throw ArchiveTextError(ArchiveMessage(ArchiveText::InvalidEncoding, {field}));
    case TextFault::NotInCharset:
      throw ArchiveTextError(ArchiveMessage(ArchiveText::NotStorableChar, {field, Utf8Of(check.character)}));
    case TextFault::TooLong:
      throw ArchiveTextError(ArchiveMessage(ArchiveText::TooLong, {field, std::to_string(check.length),
                                                                   std::to_string(maxChars)}));
  }
}

}  // namespace z8::archive
