/*
 * Checks the built-in string table and the two ways of reading it: live lookup by identifier
 * through LoadStr or Text(), and fixed names held as constants. The table is first compared entry
 * by entry with the expected identifier ranges, then sampled for exact texts. Later tests install
 * a replacement module, which redirects live lookups for the whole program but leaves the fixed
 * names alone. That current module is shared state, so the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "resources/stringtable.h"
#include "resources/z8res.h"

// Declared outside the unnamed namespace so that they link to the table's real definition; inside
// it they would name separate objects.
extern const Z8StringEntry kZ8resStrings[];
extern const std::size_t kZ8resStringCount;

namespace {

// Every test leaves the program's own table current.
class Z8resTest : public ::testing::Test {
 protected:
  // Runs even when a fatal assertion ends the test early, so a replaced module cannot leak into
  // the next test.
  void TearDown() override { SetCurrentResourceModule(nullptr); }
};

TEST_F(Z8resTest, TableHoldsEveryIdentifierOnce) {
  ASSERT_EQ(kZ8resStringCount, Z8res::kRecordCount);
  std::set<int> expected;
  for (int id = 65248; id <= 65254; ++id) expected.insert(id);
  for (int id = 65264; id <= 65535; ++id)
    if (id != 65411) expected.insert(id);
  // 7 identifiers in the first run plus 272 in the second, less the gap at 65411, make 278.
  ASSERT_EQ(expected.size(), 278u);

  std::set<int> seen;
  for (std::size_t i = 0; i < kZ8resStringCount; ++i) {
    const Z8StringEntry& e = kZ8resStrings[i];
    EXPECT_TRUE(seen.insert(e.id).second) << "duplicate id " << e.id;
    // Fatal, because building a std::string from a null pointer on the next line is undefined.
    ASSERT_NE(e.text, nullptr) << e.id;
    EXPECT_NE(std::string(e.text), "") << e.id;
    EXPECT_EQ(ProgramStringTable().Text(e.id), e.text) << e.id;
  }
  // Set equality catches both a missing identifier and a stray one, which the count alone would
  // miss if they balanced out.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(*seen.begin(), Z8res::kFirstId);
  EXPECT_EQ(*seen.rbegin(), Z8res::kLastId);
}

TEST_F(Z8resTest, VerbatimTexts) {
  struct Case {
    int id;
    const char* text;
  };
  const Case cases[] = {
      {Z8res::_Caption, "ЗЕЛМОРА-8"},
      {Z8res::_LoadData, "Загрузка архива. Подождите, пожалуйста..."},
      {Z8res::_HelpFile, "Help\\Zelmora8.chm"},
      // The last letter is a Latin c.
      {Z8res::_MSeconds, "\x20\xD0\xBC\x63"},
      {Z8res::_Total, " %.0n из %.0n (%.1f %%)"},
      {Z8res::_PageOfTot, "Страница %d из %d"},
      {Z8res::_EmptyDate, "  -  -    "},
      {Z8res::_IsNotDefined, "н/о"},
      {Z8res::_Fbr, "Фдх"},
      {Z8res::_NoMeasure, "Отказ от измерений : "},
      {Z8res::_ECGRecord,
       "ВТОРОЙ ЭТАП - ИССЛЕДОВАНИЕ ПРЕДСЕРДНЫХ ТАХИАРИТМИЙ\n\r\n\rпо одному отведению ЭКГ:\n\r\n\r"
       "отведение %s, длительность %d мин"},
      {Z8res::_PutElectrodes,
       "ПЕРВЫЙ ЭТАП - ИССЛЕДОВАНИЕ ПРЕДСЕРДНЫХ ТАХИАРИТМИЙ\n\r\n\rпо синхронно регистрируемым 12 отведениям "
       "ЭКГ\n\r\n\rНаложите электроды. Подготовьте обследуемого к записи ЭКГ в 12 стандартных отведениях."},
      {Z8res::_Plus, "\n\r\n\r+1 балл"},
      {Z8res::_Zero, "\n\r\n\r0 баллов"},
      {Z8res::_NoArcConnect,
       "Программа не может установить соединение с архивом.\n\rПожалуйста, убедитесь, что установки "
       "соединения с архивом корректны."},
      {Z8res::_ConnectionError, "Ошибка при попытке установить соединение:\n\r"},
      {Z8res::_CannotCreateFile, "Невозможно создать файл %s\n\rВыберите другой путь"},
      {Z8res::_AlphaQRS_T_norma, "не более 105°"},
      {Z8res::_TOnset, "TO = %.1f %%"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadStr(c.id), c.text) << c.id;
  // The line breaks are a line feed followed by a carriage return, byte for byte.
  EXPECT_EQ(Z8res::_Plus.Text().substr(0, 4), std::string("\x0A\x0D\x0A\x0D"));
}

TEST_F(Z8resTest, FixedNamesAreInTheTableUnderTheirIdentifiers) {
  EXPECT_STREQ(Z8res::_MainKey, "Software\\Zelmora\\Zelmora8\\");
  // Two backslash characters, then the name.
  EXPECT_EQ(std::string(Z8res::_CurrentDB), std::string("\\\\CurrentDB"));
  // Two backslashes and nine letters; a doubled or lost escape would change the length.
  EXPECT_EQ(std::string(Z8res::_CurrentDB).size(), 11u);
  EXPECT_STREQ(Z8res::_Setup, "Setup");
  EXPECT_STREQ(Z8res::_KeyLocalID, "LocalIdentifier");
  EXPECT_STREQ(Z8res::_KeySigScreen, "SigScreen");
  EXPECT_STREQ(Z8res::_KeyPixPerCM_X, "PixPerCM_X");
  EXPECT_STREQ(Z8res::_arg_EXAM_ID, "EXAMINATION_ID");
  EXPECT_STREQ(Z8res::_arg_ENTRY_ID, "EXAMINATION_ENTRY_ID");
  EXPECT_STREQ(Z8res::_arg_MED_GROUP_ID, "MEDICAL_GROUP_ID");

  // Every registry and parameter name of the table is a fixed name.
  std::size_t fixed = 0;
  for (const Z8res::FixedName& name : Z8res::kFixedNames) {
    EXPECT_EQ(ProgramStringTable().Text(name.id), name.text) << name.id;
    ++fixed;
  }
  // Keeps the loop from passing on an empty or shortened list.
  EXPECT_EQ(fixed, 55u);
}

TEST_F(Z8resTest, MissingIdentifierGivesEmptyText) {
  // 65411 is the hole inside the second run, 65255 and 65263 bound the gap between the runs. -1
  // cut to 16 bits would be 65535, a used identifier, so the full int must be compared.
  for (int id : {65411, 65255, 65263, 0, -1, 70000}) EXPECT_EQ(LoadStr(id), "") << id;
}

TEST_F(Z8resTest, CurrentModuleReplacesTextsButNotFixedNames) {
  const Z8StringEntry english[] = {
      {Z8res::_Caption, "ZELMORA-8"},
      {Z8res::_NoSignal, "No signal"},
      // A module that renames a setting changes nothing: names are constants.
      {65526, "LanguageId"},
  };
  auto module = std::make_shared<StringTable>(english, std::size(english));
  std::weak_ptr<StringTable> watch = module;
  SetCurrentResourceModule(module);
  // From here only the current-module setting keeps the module alive; the weak pointer watches
  // without owning it.
  module.reset();

  EXPECT_EQ(Z8res::_Caption.Text(), "ZELMORA-8");
  EXPECT_EQ(LoadStr(Z8res::_NoSignal), "No signal");
  // The module has no text for it: no fallback to the program's table.
  EXPECT_EQ(LoadStr(Z8res::_LowSignal), "");
  EXPECT_STREQ(Z8res::_KeyLocalID, "LocalIdentifier");

  SetCurrentResourceModule(nullptr);
  // Switching back must drop the last reference to the module.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(Z8res::_Caption.Text(), "ЗЕЛМОРА-8");
}

TEST_F(Z8resTest, LoadedTextIsCutAt1023Characters) {
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, so the expected 1023 letters are 2046 bytes: the limit
  // counts characters, and a cut at 1023 bytes would split a letter.
  for (int i = 0; i < 1100; ++i) cyrillic += "Ж";
  // The boundary case: a text of exactly the limit comes back whole.
  const std::string exact(1023, 'a');
  const Z8StringEntry entries[] = {{1, cyrillic.c_str()}, {2, exact.c_str()}};
  SetCurrentResourceModule(std::make_shared<StringTable>(entries, std::size(entries)));

  std::string expected;
  for (int i = 0; i < 1023; ++i) expected += "Ж";
  EXPECT_EQ(LoadStr(1), expected);
  EXPECT_EQ(LoadStr(2), exact);
}

}  // namespace
