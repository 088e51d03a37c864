/*
 * Decodes UTF-8 into code points, edits them there and encodes the result again, so that lengths,
 * cuts and upper-casing act on whole characters, not bytes. The name cleaner shortens the text,
 * splits it, keeps three words at most, filters each against the allowed letters and only then
 * decides from the cleaned lengths where initials and dots go. No state is kept between calls.
 */
#include "archive/personname.h"

#include <algorithm>
#include <cstdint>
#include <vector>


namespace z8 {
namespace {

constexpr char32_t kInvalid = 0xFFFD;

// Malformed bytes decode to U+FFFD, which no name may hold.
std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 9;
    // A lead byte that needs more bytes than remain is malformed: a three-byte lead with two bytes
    // left gives i + 2 == size. The added 1 lets an ASCII last byte through.
    if (extra == 9 || i + extra >= s.size() + (extra == 0)) {
      out.push_back(kInvalid);
      ++i;
      continue;
    }
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    std::size_t k = 1;
    for (; k <= extra; ++k) {
      auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) break;
      c = (c << 6) | (t & 0x3F);
    }
    if (k <= extra) {
      out.push_back(kInvalid);
      // Step over the lead byte alone, so that a valid character starting at the byte that broke
      // the sequence is still decoded.
      ++i;
      continue;
    }
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// "-", A-Z, a-z and the Cyrillic letters of code page 1251: А-я, Ё, ё.
bool AllowedInName(char32_t c) {
  return c == U'-' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
         (c >= U'\u0410' && c <= U'\u044F') || c == U'\u0401' || c == U'\u0451';
}

// Upper case of the letters a name may hold (code page 1251's own mapping).
char32_t ToUpper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
  if (c >= U'\u0430' && c <= U'\u044F') return c - 0x20;
  if (c == U'\u0451') return U'\u0401';
  return c;
}

void UpperFirst(std::u32string& w) {
  if (!w.empty()) w[0] = ToUpper(w[0]);
}

std::u32string Trimmed(std::u32string_view s) {
  std::size_t b = s.find_first_not_of(U" \t\r\n");
  if (b == std::u32string_view::npos) return {};
  std::size_t e = s.find_last_not_of(U" \t\r\n");
  return std::u32string(s.substr(b, e - b + 1));
}

}  // namespace

std::string RemoveChars(std::string_view text, std::string_view set) {
  std::u32string chars = Decode(set);
  std::u32string s = Decode(text);
  std::erase_if(s, [&](char32_t c) { return chars.find(c) != std::u32string::npos; });
  return Encode(s);
}

std::string NormalizePersonName(std::string_view text, int maxLength) {
  // 1. Trim, collapse blanks, comma to dot.
  std::u32string t = Trimmed(Decode(text));
  std::u32string s;
  for (char32_t c : t) {
    if (c == U' ' && !s.empty() && s.back() == U' ') continue;
    s.push_back(c == U',' ? U'.' : c);
  }
  // 2. Cut to the field.
  if (maxLength >= 0 && s.size() > std::size_t(maxLength)) s.resize(std::size_t(maxLength));

  // 3. The first three words, separated by blanks and dots, then cleaned.
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : s) {
    if (c == U' ' || c == U'.') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  // Drops words past the third and pads missing ones with empty strings, so that the three
  // references below are valid.
  words.resize(3);
  // Cleaning follows the choice of three, so a word left empty keeps its place: "12 иван" gives an
  // empty w1 and "иван" as w2.
  for (auto& w : words) std::erase_if(w, [](char32_t c) { return !AllowedInName(c); });
  std::u32string &w1 = words[0], &w2 = words[1], &w3 = words[2];

  // 4.-6. Reassemble.
  std::u32string r;
  if (!w1.empty()) {
    UpperFirst(w1);
    r = w1 + U" ";
  }
  UpperFirst(w2);
  // Lengths are those after cleaning. "сидоров и.п." arrives with w2 "И" and w3 "п": the other
  // branch adds "И." without a blank, the w3 step adds "П.", and the result equals that of
  // "сидоров ип".
  if (w2.size() == 2 && w3.empty()) {
    w2[1] = ToUpper(w2[1]);
    r += std::u32string{w2[0], U'.', w2[1], U'.'};
  } else if (!w2.empty()) {
    r += w2;
    r += w2.size() == 1 ? U"." : U" ";
  }
  if (!w3.empty()) {
    UpperFirst(w3);
    r += w3;
    if (w3.size() == 1 && (!w1.empty() || !w2.empty())) r += U".";
  }
  return Encode(Trimmed(r));
}

}  // namespace z8
