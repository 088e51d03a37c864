// The English language module: it carries every text the program has, with the
// same placeholders, and the settings and parameter names unchanged.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include "app/formtexts.h"
#include "archive/archivetext.h"
#include "platform/languagemodule.h"
#include "resources/formtextids_archive.h"
#include "resources/stringtable.h"
#include "resources/z8res.h"

namespace {

// The placeholders of a text in order: printf-style ones and Qt's %1.. alike.
QStringList Placeholders(const QString& text) {
  static const QRegularExpression pattern(R"(%(%|\.?\*?\d*[a-z]|\d))");
  QStringList out;
  for (auto it = pattern.globalMatch(text); it.hasNext();) out << it.next().captured(0);
  return out;
}

class EnglishModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LanguageModule::Open(Z8_ENU_MODULE);
    ASSERT_NE(module_, nullptr) << Z8_ENU_MODULE;
  }
  std::unique_ptr<LanguageModule> module_;
};

TEST_F(EnglishModule, CarriesEveryResourceStringWithItsPlaceholders) {
  const StringTable& program = ProgramStringTable();
  int checked = 0;
  for (int id = Z8res::kFirstId; id <= Z8res::kLastId; ++id) {
    if (!program.Contains(id)) continue;
    SCOPED_TRACE(id);
    const QString russian = QString::fromStdString(program.Text(id));
    const QString english = QString::fromStdString(module_->Text(id));
    EXPECT_FALSE(english.isEmpty());
    EXPECT_EQ(Placeholders(english), Placeholders(russian)) << english.toStdString();
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(Z8res::kRecordCount));
}

TEST_F(EnglishModule, KeepsSettingsAndParameterNames) {
  for (const auto& fixed : Z8res::kFixedNames) {
    SCOPED_TRACE(fixed.text);
    EXPECT_EQ(module_->Text(fixed.id), fixed.text);
  }
  // Texts that are formats or names rather than words stay as they are.
  for (int id : {int(Z8res::_DateFormat), int(Z8res::_EmptyDate), int(Z8res::_TimeFormat),
                 int(Z8res::_HelpFile), int(Z8res::_LocalPort), int(Z8res::_Background)})
    EXPECT_EQ(module_->Text(id), ProgramStringTable().Text(id)) << id;
}

TEST_F(EnglishModule, CarriesEveryPhraseInTheSameShape) {
  const StringTable& program = ProgramStringTable();
  int checked = 0;
  for (auto [first, last] : {std::pair{1000, 1103}, std::pair{2000, 2068}}) {
    for (int id = first; id <= last; ++id) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(program.Contains(id));
      const std::string russian = program.Text(id);
      const std::string english = module_->Text(id);
      ASSERT_FALSE(english.empty());
      // Section headings keep their mark; label phrases keep their trailing blanks.
      EXPECT_EQ(english.front() == '\x07', russian.front() == '\x07');
      EXPECT_EQ(english.back() == ' ', russian.back() == ' ');
      EXPECT_EQ(Placeholders(QString::fromStdString(english)), Placeholders(QString::fromStdString(russian)));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 104 + 69);
}

TEST_F(EnglishModule, CarriesEveryWindowText) {
  int checked = 0;
  for (int id = 40000; id < 41800; ++id) {
    const QString russian = ProgramFormStr(id);
    if (russian.isEmpty()) continue;
    SCOPED_TRACE(id);
    const QString english = QString::fromStdString(module_->Text(id));
    EXPECT_FALSE(english.isEmpty());
    EXPECT_EQ(Placeholders(english), Placeholders(russian));
    EXPECT_EQ(english.count('|'), russian.count('|'));  // short|long hints
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

// Texts of a module go into the archive (conclusion phrases, the footer
// texts): each must have a code in the archive's character set, or storing the
// entry that carries it fails. Every identifier a module can hold is looked at.
TEST_F(EnglishModule, EveryTextOfEveryModuleFitsTheArchiveCharacterSet) {
  const StringModule* modules[] = {&ProgramStringTable(), module_.get()};
  int texts = 0;
  for (const StringModule* m : modules) {
    for (int id = 0; id <= 65535; ++id) {
      const std::string text = m->Text(id);
      if (text.empty()) continue;
      ++texts;
      const z8::archive::TextCheck check = z8::archive::CheckArchiveText(text);
      EXPECT_EQ(check.fault, z8::archive::TextFault::None)
          << "text " << id << " \"" << text << "\" has U+" << std::hex << std::uppercase
          << static_cast<unsigned>(check.character);
    }
  }
  EXPECT_GT(texts, 2 * 400);
}

TEST_F(EnglishModule, CarriesEveryArchiveMessage) {
  for (int id = ArchiveText::NotStorableChar; id <= ArchiveText::FieldCountry; ++id) {
    const std::string russian = ProgramStringTable().Text(id);
    if (russian.empty()) continue;
    SCOPED_TRACE(id);
    const QString english = QString::fromStdString(module_->Text(id));
    EXPECT_FALSE(english.isEmpty());
    EXPECT_EQ(Placeholders(english), Placeholders(QString::fromStdString(russian)));
  }
}

}  // namespace
