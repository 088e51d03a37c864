/*
 * Converts values to the texts of an exchange file and back: numbers, dates, hexadecimal sample
 * digits and character encodings. The writers produce a text for any number they get, while the
 * readers answer nullopt for input they cannot take whole, so a caller can tell a bad text from a
 * zero. SamplesToHexText and HexToSamples mirror each other's byte order. The only state kept
 * between calls is one iconv descriptor per thread, which both code page functions reach through
 * ToCp1251.
 */
#include "exchange/exchangeformat.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "model/datetime.h"
#include "model/notdefined.h"

namespace z8::exchange {

std::string IntText(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the result code needs no
  // check. to_chars writes no terminating zero; the length comes from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FloatText(double value) {
  if (z8::IsNotDefined(value)) return IntText(NotDefined);
  // Negative zero also compares equal to 0, so "-0" is never written. The layout below needs a
  // finite number with real digits.
  if (value == 0 || !std::isfinite(value)) return "0";
  // The 15 significant digits in scientific form, then laid out by hand.
  char buf[40];
  // One digit before the point and 14 after it make 15. The rounding happens here: 0.1 + 0.2 gives
  // 3.00000000000000e-01 and ends as "0.3".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string s(buf, r.ptr);
  const std::size_t e = s.find('e');
  // The exponent text carries a sign and at least two digits, as in "+02"; stoi accepts both the
  // plus and the leading zero.
  int exponent = std::stoi(s.substr(e + 1));
  std::string mantissa = s.substr(0, e);
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  // 0.000015 has digits "15" and exponent -5, which gives "1.5E-5".
  if (exponent >= 15 || exponent < -4) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + IntText(exponent);
  } else if (exponent < 0) {
    // 0.00123 has digits "123" and exponent -3: two zeros follow the point.
    out += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
  } else {
    // Digits that belong before the point. 1200 has digits "12" and whole 4, so two zeros are
    // added back; 12.5 has digits "125" and whole 2, so the point goes after "12".
    const std::size_t whole = std::size_t(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return out;
}

std::string DateText(double date) {
  // floor drops the time of day, for negative day numbers too, where a cast would move to the next
  // day.
  DateParts p = DecodeDateTime(std::floor(date));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

std::string DateTimeText(double dateTime) {
  // Milliseconds are not carried: the seconds are cut, not rounded.
  DateParts p = DecodeDateTime(dateTime);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buf;
}

std::string SamplesToHexText(const std::vector<std::int32_t>& samples) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(samples.size() * 8, '0');
  char* p = out.data();
  for (std::int32_t sample : samples) {
    // Unsigned, so that the right shift brings in zeros for negative samples too. 1 becomes
    // "01000000" and -2 becomes "FEFFFFFF".
    auto v = static_cast<std::uint32_t>(sample);
    for (int byte = 0; byte < 4; ++byte, v >>= 8) {
      *p++ = kDigits[(v >> 4) & 0xF];
      *p++ = kDigits[v & 0xF];
    }
  }
  return out;
}

namespace {

std::string_view TrimBlanks(std::string_view t) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ParseInt(std::string_view text) {
  text = TrimBlanks(text);
  // from_chars takes a minus sign but no plus, so a plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end pointer check refuses trailing text such as "12a"; a value outside 32 bits, such as
  // 2147483648, sets r.ec.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseFloat(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also reads "inf" and "nan" as numbers, hence the isfinite test.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<double> ParseDateTime(std::string_view text, bool withTime) {
  // The lengths of "yyyy-mm-dd hh:nn:ss" and "yyyy-mm-dd". A longer text is accepted and its
  // remainder ignored.
  const std::size_t need = withTime ? 19 : 10;
  if (text.size() < need) return std::nullopt;
  // Positions count from 1. A non-digit gives -1, which the range checks below turn into nullopt;
  // the length test above keeps the index inside the text.
  auto number = [&](std::size_t from, std::size_t count) -> int {
    int v = 0;
    for (std::size_t i = from - 1; i < from - 1 + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int year = number(1, 4), month = number(6, 2), day = number(9, 2);
  if (year < 1 || month < 0 || day < 0 || !IsValidDate(year, month, day)) return std::nullopt;
  double value = EncodeDate(year, month, day);
  if (withTime) {
    const int hour = number(12, 2), minute = number(15, 2), second = number(18, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    value += EncodeTime(hour, minute, second, 0);
  }
  return value;
}

std::optional<std::vector<std::int32_t>> HexToSamples(std::u16string_view text) {
  // An empty text passes and gives an empty vector, not nullopt.
  if (text.size() % 8 != 0) return std::nullopt;
  std::vector<std::int32_t> samples(text.size() / 8);
  const char16_t* p = text.data();
  for (std::int32_t& sample : samples) {
    std::uint32_t v = 0;
    for (int byte = 0; byte < 4; ++byte) {
      // Each initializer is complete before the next starts, so hi takes the first digit of the
      // pair and lo the second.
      const int hi = HexDigit(*p++), lo = HexDigit(*p++);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The cast comes before the shift because a byte of 0x80 or more moved up by 24 bits would
      // not fit a signed int. "FEFFFFFF" gives 0xFFFFFFFE, which is -2.
      v |= std::uint32_t(hi << 4 | lo) << (8 * byte);
    }
    sample = static_cast<std::int32_t>(v);
  }
  return samples;
}

namespace {

// The conversion descriptor of this thread: opening one loads the code-page
// tables, which costs more than converting a text.
iconv_t Utf8ToCp1251Descriptor() {
  struct Descriptor {
    Descriptor() : cd(iconv_open("WINDOWS-1251", "UTF-8")) {}
    ~Descriptor() {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    iconv_t cd;
  };
  thread_local Descriptor d;
  // The descriptor is constructed once per thread, so after a failed open every later call on that
  // thread throws again.
  if (d.cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no conversion to windows-1251");
  iconv(d.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  return d.cd;
}

// One conversion of a whole text; false when a character cannot be converted.
bool ToCp1251(std::string_view in, std::string& out, bool substitute) {
  iconv_t cd = Utf8ToCp1251Descriptor();
  out.clear();
  out.resize(in.size() + 8);  // never longer than the UTF-8 text
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  bool ok = true;
  while (srcLeft > 0) {
    // On failure iconv leaves src and dst just past the part already converted, so the loop can
    // step over the bad character and carry on from there.
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    ok = false;
    // Without substitution the first bad character settles the answer. With it, ok stays false but
    // the conversion goes on: for U+2192, bytes E2 86 92, skip reaches 3 and a single "?" is
    // written.
    if (!substitute || errno == E2BIG || dstLeft == 0) break;
    // Skip the one UTF-8 character that has no place in the code page.
    std::size_t skip = 1;
    while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
    src += skip;
    srcLeft -= skip;
    *dst++ = '?';
    --dstLeft;
  }
  out.resize(out.size() - dstLeft);
  return ok;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  ToCp1251(utf8, out, true);
  return out;
}

bool RepresentableInCp1251(std::string_view utf8) {
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) {
      // One byte outside ASCII sends the whole text through the strict conversion, whose output is
      // discarded. Pure ASCII never touches the descriptor.
      std::string out;
      return ToCp1251(utf8, out, false);
    }
  return true;  // ASCII is the code page's lower half
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each surrogate carries 10 bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and
      // the extra step of i passes over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A high surrogate at the very end of the text lands here as well, since the pair test
      // requires a following unit.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Counts the bytes that are not of the form 10xxxxxx, that is, those that start a character: two
// Cyrillic letters take four bytes and count as 2.
std::size_t CharCount(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace z8::exchange
