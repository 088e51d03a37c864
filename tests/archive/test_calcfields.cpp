/*
 * Checks how examination values become the short texts shown to the user: numbers, coded findings,
 * dates and times, with "н/о" for a value that is not defined. Expected texts are Russian unless a
 * test installs the English module. Number formatters take their locale as an argument, while the
 * date and time ones take none, so the tests vary the default locale around them. The language
 * module and default locale are shared by the whole process, so a test that changes either puts it
 * back before it ends.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <string>

#include "archive/calcfields.h"
#include "model/datetime.h"
#include "model/notdefined.h"
#include "platform/languagemodule.h"
#include "resources/z8res.h"

using namespace z8::calc;

TEST(CalcFields, IntegerAndFloatingTexts) {
  QLocale ru(QLocale::Russian, QLocale::Russia);
  QLocale c = QLocale::c();
  EXPECT_EQ(IntOrNotDefined(NotDefined), "н/о");
  EXPECT_EQ(IntOrNotDefined(72), "72");
  EXPECT_EQ(IntOrNotDefined(-5), "-5");
  // This value and the larger 1e12 both read as not defined, so the check covers more than one
  // exact number.
  EXPECT_EQ(FixedOrNotDefined(999999999.0, 1, ru), "н/о");
  EXPECT_EQ(FixedOrNotDefined(1e12, 1, ru), "н/о");
  EXPECT_EQ(FixedOrNotDefined(-3.25, 1, c), "-3.3");  // a half away from zero, as the conclusion
  EXPECT_EQ(FixedOrNotDefined(1234.56, 1, ru), "1234,6");  // no digit grouping
  EXPECT_EQ(FixedOrNotDefined(0.456, 2, ru), "0,46");
  // The amplitude is divided by 1000 and keeps two significant digits without trailing zeros: 150
  // gives 0.15, 1234 gives 1.2 and 100 gives 0.1.
  EXPECT_EQ(PAmp2(150, ru), "0,15");
  EXPECT_EQ(PAmp2(150, c), "0.15");
  EXPECT_EQ(PAmp2(1234, c), "1.2");
  EXPECT_EQ(PAmp2(100, c), "0.1");
  EXPECT_EQ(PAmp2(NotDefined, c), "н/о");
  EXPECT_EQ(PWaveAmp(0, c), "нет");
  EXPECT_EQ(PWaveAmp(80, c), "0.08");
  EXPECT_EQ(PWaveDur(0), "нет");
  EXPECT_EQ(PWaveDur(96), "96");
  EXPECT_EQ(PWaveDur(NotDefined), "н/о");
  // Exactly zero is a finding with words of its own; other values keep one decimal, even a zero
  // one, as in "-40,0".
  EXPECT_EQ(PTfvV1(0.0, c), "монофазный зубец P");
  EXPECT_EQ(PTfvV1(-40.04, ru), "-40,0");
  EXPECT_EQ(PTfvV1(z8::NotDefinedF, ru), "н/о");
}

TEST(CalcFields, CodedTexts) {
  EXPECT_EQ(BloodPressure(120, 80), "120/80");
  // Two zeros or an undefined half mean no measurement, but a single zero is still printed.
  EXPECT_EQ(BloodPressure(0, 0), "не измерено");
  EXPECT_EQ(BloodPressure(120, NotDefined), "не измерено");
  EXPECT_EQ(BloodPressure(0, 80), "0/80");
  EXPECT_EQ(MvpScore(4), "средняя (4)");
  EXPECT_EQ(MvpScore(7), "высокая (7)");
  EXPECT_EQ(MvpScore(0), "низкая (0)");
  EXPECT_EQ(MvpScore(3), "низкая (3)");
  EXPECT_EQ(MvpScore(-1), "высокая (-1)");
  EXPECT_EQ(MvpScore(NotDefined), "н/о");
  EXPECT_EQ(Fqrs(1), "есть");
  EXPECT_EQ(Fqrs(0), "нет");
  EXPECT_EQ(Fqrs(2), "нет");
  EXPECT_EQ(Iab(0), "блокада не обнаружена");
  EXPECT_EQ(Iab(9), "атипичная далеко зашедшая МПБ 1-го типа");
  // A code beyond the known ones gives an empty text, not "н/о".
  EXPECT_EQ(Iab(10), "");
  EXPECT_EQ(PAlpha(2), "отклонение влево");
  EXPECT_EQ(PAlpha(4), "");
  EXPECT_EQ(VarTAmp(1999999999), "нет");
  EXPECT_EQ(VarTAmp(12), "12");
  EXPECT_EQ(LeadSystem("S"), "стандарт");
  EXPECT_EQ(LeadSystem("A"), "дополнит");
  EXPECT_EQ(Gender("M"), "м");
  EXPECT_EQ(Gender("F"), "ж");
  EXPECT_EQ(Address("Минск", "", "кв. 5"), "Минск, кв. 5");
  EXPECT_EQ(Address("", "", ""), "");
  // Whole minutes of 60000 units, the remainder dropped: 119999 still gives 1.
  EXPECT_EQ(RecordMinutes(300000), 5);
  EXPECT_EQ(RecordMinutes(119999), 1);
  EXPECT_EQ(PWaveLead(5), "aVF");
  EXPECT_EQ(PWaveLead(6), "V1");
}

// Under the English module every value text of the examination lists is
// English: no Cyrillic in any of them, and each is the module's own text.
TEST(CalcFields, ValueTextsFollowTheLanguageModule) {
  std::shared_ptr<const LanguageModule> english = LanguageModule::Open(Z8_ENU_MODULE);
  ASSERT_NE(english, nullptr);
  // The checks before the reset below are EXPECTs, which do not return, so a failed one cannot
  // leave English set for later tests.
  SetCurrentResourceModule(english);
  const QLocale c = QLocale::c();
  struct Case {
    const char* what;
    // A std::function, since one case captures the locale and a plain function pointer could not
    // hold it.
    std::function<std::string()> text;
    const char* expected;
  };
  const Case cases[] = {
      {"fQRS present", [] { return Fqrs(1); }, "present"},
      {"fQRS absent", [] { return Fqrs(0); }, "absent"},
      {"no block", [] { return Iab(0); }, "no block found"},
      {"block 1", [] { return Iab(1); }, "advanced IAB"},
      {"block 9", [] { return Iab(9); }, "atypical advanced IAB type 1"},
      {"monophasic", [&] { return PTfvV1(0.0, c); }, "monophasic P wave"},
      {"axis normal", [] { return PAlpha(1); }, "normal position"},
      {"axis left", [] { return PAlpha(2); }, "left deviation"},
      {"axis right", [] { return PAlpha(3); }, "right deviation"},
      {"MVP low", [] { return MvpScore(3); }, "low (3)"},
      {"MVP medium", [] { return MvpScore(4); }, "medium (4)"},
      {"MVP high", [] { return MvpScore(6); }, "high (6)"},
  };
  const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.text(), k.expected);
  }
  // Every code the lists can show, undefined ones included.
  for (std::int64_t v : {std::int64_t(NotDefined), std::int64_t(-1), std::int64_t(0), std::int64_t(1),
                         std::int64_t(2), std::int64_t(3), std::int64_t(4), std::int64_t(5), std::int64_t(9)}) {
    SCOPED_TRACE(v);
    // LeadSystem and Gender take letters, so zero picks one letter and the other codes the second;
    // both texts get checked.
    for (const std::string& text : {Fqrs(v), Iab(v), PAlpha(v), MvpScore(v), IntOrNotDefined(v), VarTAmp(v),
                                    PAmp2(v, c), PWaveAmp(v, c), PWaveDur(v), PTfvV1(double(v), c),
                                    BloodPressure(v, v), LeadSystem(v == 0 ? "S" : "A"), Gender(v == 0 ? "M" : "F")})
      EXPECT_FALSE(QString::fromStdString(text).contains(cyrillic)) << text;
  }
  SetCurrentResourceModule(nullptr);
  EXPECT_EQ(Fqrs(1), "есть");
}

TEST(CalcFields, DatesAndFieldWidths) {
  QLocale ru(QLocale::Russian, QLocale::Russia);
  // Day and time of day add up to one number; the single-digit parts show the zero padding.
  double t = z8::EncodeDate(2009, 3, 7) + z8::EncodeTime(14, 5, 9);
  // One date format whatever the system's locale (an English or the C locale
  // once gave "7 Mar 2009", cut to the field), the program's own; it fits the field.
  const QLocale before;
  for (const QLocale& locale : {ru, QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
    SCOPED_TRACE(locale.name().toStdString());
    QLocale::setDefault(locale);
    EXPECT_EQ(ExamDate(t), "07-03-2009");
    EXPECT_EQ(DateText(z8::EncodeDate(1951, 12, 31)), "31-12-1951");
  }
  // Restored before the ASSERT below, which could return early and leave a changed default behind.
  QLocale::setDefault(before);
  // The time whole, 24-hour, in one format in both languages and whatever the
  // locale (an English one once gave "4:30:18 PM", cut to its column).
  const double afternoon = z8::EncodeDate(2009, 3, 7) + z8::EncodeTime(16, 30, 18);
  // Held as the base type because the list in the loop below needs one type for both entries; the
  // empty pointer there selects Russian.
  const std::shared_ptr<const StringModule> english = LanguageModule::Open(Z8_ENU_MODULE);
  ASSERT_NE(english, nullptr);
  for (const auto& module : {std::shared_ptr<const StringModule>{}, english}) {
    SetCurrentResourceModule(module);
    QLocale::setDefault(module ? QLocale(QLocale::English, QLocale::UnitedStates) : ru);
    EXPECT_EQ(ExamTime(t), "14:05:09");
    EXPECT_EQ(ExamTime(afternoon), "16:30:18");
  }
  SetCurrentResourceModule(nullptr);
  QLocale::setDefault(before);
  // The width counts characters, not bytes: the result has 25 characters but 48 bytes in UTF-8,
  // and 25 bytes would end at "атипичная дал".
  EXPECT_EQ(CutToField("атипичная далеко зашедшая МПБ 5-го типа", 25), "атипичная далеко зашедшая");
  EXPECT_EQ(CutToField("н/о", 5), "н/о");
  EXPECT_EQ(CutToField("", 5), "");
}
