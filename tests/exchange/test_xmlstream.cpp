// The XML stream writer and the value texts of the exchange file: exact
// outputs of small insertion chains and values, and a text with control
// characters parsed back by the XML parser the import uses.

#include <gtest/gtest.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <cmath>
#include <functional>
#include <sstream>

#include "exchange/exchangeformat.h"
#include "exchange/xmlstream.h"
#include "exchange/z8import.h"
#include "model/datetime.h"
#include "model/notdefined.h"

using namespace xmlw;
using namespace z8::exchange;

namespace {

// One row of the table test. what is printed when the row fails, since all rows run inside a
// single test.
struct WriterCase {
  const char* what;
  std::function<void(XmlStream&)> insert;
  const char* expected;  // everything written, the destructor's closing tags included
};

// The inner block destroys the stream before the text is read, so closing tags written by the
// destructor are part of the result.
std::string Written(const std::function<void(XmlStream&)>& insert) {
  std::ostringstream out;
  {
    XmlStream xml(out, "windows-1251");
    insert(xml);
  }
  return out.str();
}

}  // namespace

// The chains pin down which form an element ends in: with its start tag still open it closes as
// <a/>, but once chardata() has ended the start tag it closes as <b></b>, even without text. In
// the last row, 0x07 and 0x1F vanish, tab and LF stay as they are and CR becomes &#13;.
TEST(XmlStream, InsertionChainsWriteTheirDocument) {
  const WriterCase cases[] = {
      {"leaf", [](XmlStream& x) { x << tag("a") << chardata() << "x" << endtag(); }, "<a>x</a>"},
      {"empty element", [](XmlStream& x) { x << tag("a") << endtag(); }, "<a/>"},
      {"attribute", [](XmlStream& x) { x << tag("a") << attr("k") << "v" << endtag(); }, "<a k=\"v\"/>"},
      {"end by name closes inner ones", [](XmlStream& x) { x << tag("a") << tag("b") << endtag("a"); },
       "<a><b/></a>"},
      {"name as text", [](XmlStream& x) { x << tag() << "n" << chardata() << "t" << endtag(); }, "<n>t</n>"},
      {"escaping", [](XmlStream& x) { x << tag("a") << chardata() << "a<b & 'c' \"d\"" << endtag(); },
       "<a>a&lt;b &amp; &apos;c&apos; &quot;d&quot;</a>"},
      {"prolog once, never after a tag",
       [](XmlStream& x) { x << prolog() << prolog() << tag("a") << prolog() << endtag(); },
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a/>"},
      {"end with an empty stack", [](XmlStream& x) { x << endtag() << endtag("z"); }, ""},
      {"attribute outside a start tag", [](XmlStream& x) { x << attr("k") << "v"; }, "v"},
      {"destructor in StartTagOpen", [](XmlStream& x) { x << tag("a") << tag("b"); }, "<a><b/></a>"},
      {"destructor with a pending name", [](XmlStream& x) { x << tag("a") << chardata() << tag(); },
       "<a></></a>"},
      {"unknown end name closes all", [](XmlStream& x) { x << tag("a") << tag("b") << chardata() << endtag("q"); },
       "<a><b></b></a>"},
      {"bytes of the code page unchanged", [](XmlStream& x) { x << tag("a") << chardata() << "\xC8\xE2\xE0\xED" << endtag(); },
       "<a>\xC8\xE2\xE0\xED</a>"},
      {"text ends at NUL", [](XmlStream& x) { x << tag("a") << chardata() << std::string_view("x\0y", 3) << endtag(); },
       "<a>x</a>"},
      {"control characters", [](XmlStream& x) { x << tag("a") << chardata() << "1\x07 2\t3\r\n4\x1F" << endtag(); },
       "<a>1 2\t3&#13;\n4</a>"},
  };
  for (const WriterCase& c : cases) EXPECT_EQ(Written(c.insert), c.expected) << c.what;
}

namespace {

// Collects the character data of a document.
class TextCollector : public xercesc::HandlerBase {
 public:
  // Appends rather than assigns because a SAX parser may deliver one run of text in several calls.
  // The cast relies on XMLCh being a 16-bit UTF-16 unit.
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    text.append(reinterpret_cast<const char16_t*>(chars), length);
  }
  // The HandlerBase version throws; counting instead lets the test report a malformed document as
  // a failed expectation.
  void fatalError(const xercesc::SAXParseException&) override { ++fatal; }
  std::u16string text;
  int fatal = 0;
};

}  // namespace

// A parser turns a literal CR LF into a single LF, so CR survives the round trip only because it
// is written as a character reference.
TEST(XmlStream, ControlCharactersReadBackAsTheyCanBe) {
  // What the parser returns: the bell left out, tab and CR LF as they were.
  const std::string written = Written([](XmlStream& x) {
    // The literal is split after \x07 because a hex escape swallows all hex digits that follow,
    // and b is one.
    x << prolog() << tag("a") << chardata() << "a\x07" "b\tc\r\nd\x01" << endtag();
  });
  // Xerces must be initialised before any of its parsers is constructed.
  EnsureXercesPlatform();
  TextCollector collector;
  xercesc::SAXParser parser;
  parser.setDocumentHandler(&collector);
  parser.setErrorHandler(&collector);
  // The last argument leaves the buffer with written, which must therefore outlive parse(). The
  // name u"t" is only an identifier for the source.
  xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(written.data()), written.size(), u"t", false);
  parser.parse(source);
  EXPECT_EQ(collector.fatal, 0);
  EXPECT_EQ(Utf16ToUtf8(collector.text), "ab\tc\r\nd");
}

TEST(ExchangeFormat, NumbersAreWrittenAsTheFileHasThem) {
  struct Case {
    double value;
    const char* text;
  };
  // Small values change to an exponent between 0.0001 and 1.5E-5, and the exponent has no padding
  // zeros. double(0.1f) shows the limit of 15 significant digits. The marker caps only the upper
  // side: 2e9 becomes 999999999, while -2e9 is written in full.
  const Case floats[] = {
      {0, "0"},         {1, "1"},           {-2.5, "-2.5"},           {0.1, "0.1"},
      {1.5e-5, "1.5E-5"}, {0.0001, "0.0001"}, {-1e15, "-1E15"},        {123456.75, "123456.75"},
      {-0.000123, "-0.000123"}, {double(0.1f), "0.100000001490116"}, {z8::NotDefinedF, "999999999"},
      {-2e9, "-2000000000"}, {1e-7, "1E-7"}, {999999998.5, "999999998.5"}, {2e9, "999999999"},
  };
  for (const Case& c : floats) {
    EXPECT_EQ(FloatText(c.value), c.text) << c.value;
    std::optional<double> back = ParseFloat(c.text);
    // Ends the test here, because the next check dereferences the optional.
    ASSERT_TRUE(back) << c.text;
    // Every value at or above the marker is "not measured" and reads back as the marker.
    EXPECT_EQ(static_cast<float>(*back), static_cast<float>(z8::IsNotDefined(c.value) ? z8::NotDefinedF : c.value))
        << c.text;
  }
  EXPECT_EQ(IntText(NotDefined), "999999999");
  EXPECT_EQ(IntText(-42), "-42");
  EXPECT_EQ(ParseInt(" 17 "), 17);
  // Written as a difference because 2147483648 does not fit an int, so negating it would not give
  // an int expression.
  EXPECT_EQ(ParseInt("-2147483648"), -2147483647 - 1);
  // Surrounding blanks are accepted above, but trailing characters, fractions, hex and a value one
  // past the int maximum are refused.
  for (const char* bad : {"", "abc", "1.5", "12a", "2147483648", "0x10", "1,0"})
    EXPECT_FALSE(ParseInt(bad)) << bad;
  // The decimal separator is a point whatever the locale, and nan and inf are refused although
  // common number parsers accept them.
  for (const char* bad : {"", "1,5", "nan", "inf", "1.5.1"}) EXPECT_FALSE(ParseFloat(bad)) << bad;
}

TEST(ExchangeFormat, DatesAndSamples) {
  // The 999 ms tell cutting off from rounding, which would give 14:05:10.
  const double t = z8::EncodeDate(2009, 3, 7) + z8::EncodeTime(14, 5, 9, 999);
  EXPECT_EQ(DateTimeText(t), "2009-03-07 14:05:09");  // milliseconds are not carried
  EXPECT_EQ(DateText(0), "1899-12-30");
  EXPECT_EQ(ParseDateTime("2009-03-07 14:05:09", true), z8::EncodeDate(2009, 3, 7) + z8::EncodeTime(14, 5, 9));
  EXPECT_EQ(ParseDateTime("2009/03/07T14.05.09", true), ParseDateTime("2009-03-07 14:05:09", true))
      << "separators are not examined";
  // Day zero is a valid result, distinct from the empty optional that signals failure.
  EXPECT_EQ(ParseDateTime("1899-12-30", false), 0.0);
  // A date alone has 10 characters, so only the 24:00:00 text is parsed with a time.
  for (const char* bad : {"2009-02-30", "2009-13-01", "2009-03-0", "abcd-03-07", "2009-03-07 24:00:00"})
    EXPECT_FALSE(ParseDateTime(bad, std::string_view(bad).size() > 10)) << bad;

  // Each sample takes eight hex digits, lowest byte first: 258 is 0x102 and becomes 02010000.
  EXPECT_EQ(SamplesToHexText({1, 258, -1}), "0100000002010000FFFFFFFF");
  EXPECT_EQ(HexToSamples(u"0100000002010000ffffffff"), std::vector<std::int32_t>({1, 258, -1}));
  // Fourteen digits do not make whole samples of eight.
  EXPECT_FALSE(HexToSamples(u"01000000020100"));
  EXPECT_FALSE(HexToSamples(u"0100000G"));
  // Empty text succeeds with no samples instead of failing.
  EXPECT_EQ(HexToSamples(u""), std::vector<std::int32_t>());
}

TEST(ExchangeFormat, TheFileCodePage) {
  EXPECT_EQ(Utf8ToCp1251("Иван ёж №5"), "\xC8\xE2\xE0\xED \xB8\xE6 \xB9" "5");
  EXPECT_EQ(Utf8ToCp1251("a\xE2\x82\xAC" "b"), "a\x88" "b") << "the euro sign has a place in windows-1251";
  // One question mark replaces the whole character, not each of its three UTF-8 bytes.
  EXPECT_EQ(Utf8ToCp1251("a\xE4\xB8\xAD" "b"), "a?b");
  EXPECT_TRUE(RepresentableInCp1251("Пётр Ёлкин"));
  EXPECT_FALSE(RepresentableInCp1251("\xE4\xB8\xAD"));
  // The surrogate pair must be joined into one four-byte sequence.
  EXPECT_EQ(Utf16ToUtf8(u"Ё\U0001F600"), "Ё\xF0\x9F\x98\x80");
  // Counts characters: the text is four bytes long in UTF-8.
  EXPECT_EQ(CharCount("Ёж"), 2u);
}
