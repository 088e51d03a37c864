// The English language module: it carries every text the program has, with the
// same placeholders, and the settings and parameter names unchanged.

#include <gtest/gtest.h>

#include <map>

#include <QRegularExpression>
#include <QString>

#include "app/formtexts.h"
#include "archive/archivetext.h"
#include "measure/measz8.h"
#include "model/notdefined.h"
#include "platform/languagemodule.h"
#include "resources/formtextids_archive.h"
#include "resources/stringtable.h"
#include "resources/z8res.h"
#include "tests/support/recording12.h"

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
  for (auto [first, last] : {std::pair{1000, 1109}, std::pair{2000, 2072}}) {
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
  EXPECT_EQ(checked, 110 + 73);
}

// The capacities' norm reads in the conclusion as in the archive window's
// hint over the prognosis table, in each language: a decimal comma in Russian,
// a point in English.
TEST_F(EnglishModule, TheCapacityNormIsSpelledAsTheArchiveHintSpellsIt) {
  const StringModule* modules[] = {&ProgramStringTable(), module_.get()};
  const char* const points[] = {"4,5", "4.5"};
  for (std::size_t m = 0; m < std::size(modules); ++m) {
    const std::string norm = modules[m]->Text(Z8res::_ACDC_Norma);
    ASSERT_NE(norm.find(points[m]), std::string::npos) << norm;
    for (int id : {2049, 2050}) {
      const std::string phrase = modules[m]->Text(id);
      EXPECT_NE(phrase.find(norm), std::string::npos) << id << ": \"" << phrase << "\" lacks \"" << norm << "\"";
    }
  }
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

// Two texts of one identifier show one of them in the other's place, in
// either language, and nothing else tells; nor may a window's identifier be
// one of the resource strings', which the current module gives first.
TEST(WindowTexts, EachHasAnIdentifierOfItsOwn) {
  std::map<int, int> given;
  for (int id : ProgramFormTextIds()) ++given[id];
  for (const auto& [id, times] : given) {
    EXPECT_EQ(times, 1) << "identifier " << id << " is given to " << times << " texts";
    EXPECT_TRUE(ProgramStringTable().Text(id).empty())
        << "identifier " << id << " is also a resource string's: \"" << ProgramStringTable().Text(id) << "\"";
  }
  EXPECT_GT(given.size(), 50u);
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
  std::vector<int> ids;
  for (int id = ArchiveText::NotStorableChar; id <= ArchiveText::NoSuchArchive; ++id) ids.push_back(id);
  for (int id = ArchiveText::FqrsPresent; id <= ArchiveText::MvpHigh; ++id) ids.push_back(id);
  ids.push_back(ArchiveText::ArchiveInUse);
  for (int id : ids) {
    const std::string russian = ProgramStringTable().Text(id);
    if (russian.empty()) continue;
    SCOPED_TRACE(id);
    const QString english = QString::fromStdString(module_->Text(id));
    EXPECT_FALSE(english.isEmpty());
    EXPECT_EQ(Placeholders(english), Placeholders(QString::fromStdString(russian)));
  }
}

// The box of a command the lost server did not carry out says what its
// "Повтор" does, in both languages: it connects to the archive again, and
// the command is the user's to repeat (Повтор does not repeat it).
TEST_F(EnglishModule, TheLostServersCommandBoxSaysThatRetryConnectsAndTheCommandIsRepeatedByTheUser) {
  EXPECT_EQ(ProgramStringTable().Text(ArchiveText::ServerLost),
            "Сервер архива %1 не отвечает: команда не выполнена. Когда сервер заработает, нажмите «Повтор»: "
            "программа снова подключится к архиву; затем повторите команду.");
  EXPECT_EQ(module_->Text(ArchiveText::ServerLost),
            "The archive server %1 does not answer: the command was not carried out. Once the server works again, "
            "press Retry: the program connects to the archive again; then repeat the command.");
}

bool HasCyrillic(const std::string& text) {
  static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
  return QString::fromStdString(text).contains(cyrillic);
}

// A conclusion measured with the English module is English throughout: the
// words, the units after the numbers and the mark of a value not measured.
TEST_F(EnglishModule, MeasuredConclusionsHaveNoRussian) {
  namespace fs = std::filesystem;
  const fs::path folder12 = fs::path(Z8_DATA_DIR) / "ecg12";
  const fs::path file1 = fs::path(Z8_DATA_DIR) / "ecg1" / "mitdb-100-5min";
  if (!fs::exists(folder12) || !fs::exists(file1)) GTEST_SKIP() << "no reference recordings at " << Z8_DATA_DIR;

  // 12-lead recordings, measured end to end.
  int measured = 0;
  for (const char* name : {"ludb-002", "ludb-010", "ludb-088"}) {
    SCOPED_TRACE(name);
    auto exam = z8test::LoadRecording12(folder12 / name);
    ASSERT_NE(exam, nullptr);
    TMeasZ8 m(*exam, 0);
    int status = 0, done = 0;
    m.Z8_ECG_12(module_.get(), nullptr, status, done, MM_Full);
    if (status != MR_Success) continue;
    ++measured;
    const EntryData7& d7 = exam->entries[0]->data7;
    const EntryData8& d8 = exam->entries[0]->data8;
    EXPECT_FALSE(HasCyrillic(d7.CONCLUSION7)) << d7.CONCLUSION7;
    EXPECT_FALSE(HasCyrillic(d8.CONCLUSION8)) << d8.CONCLUSION8;
    EXPECT_NE(d8.CONCLUSION8.find(" mV*ms."), std::string::npos) << d8.CONCLUSION8;
    EXPECT_NE(d8.CONCLUSION8.find(" (points)"), std::string::npos);
  }
  EXPECT_GT(measured, 0);

  // A single-lead recording.
  {
    Examination exam;
    ExaminationEntry* e = exam.AddEntry();
    e->kind = EntryKindSingleLead;
    e->GetSignal(0)->samples = z8test::ReadSampleFile(file1);
    TMeasZ8 m(exam, 0);
    int status = 0, done = 0;
    m.Z8_ECG_1(module_.get(), status, done, MM_Full);
    ASSERT_EQ(status, MR_Success);
    EXPECT_FALSE(HasCyrillic(e->data7.CONCLUSION7)) << e->data7.CONCLUSION7;
    EXPECT_FALSE(HasCyrillic(e->data8.CONCLUSION8)) << e->data8.CONCLUSION8;
  }

  // What no recording above shows: the heart-rate line of a paced rhythm and
  // every value not measured.
  Examination exam;
  ExaminationEntry* e = exam.AddEntry();
  e->kind = EntryKindLeads12;
  for (int k = 0; k < 12; ++k) e->GetSignal(k)->samples.assign(10000, 0);
  for (int meanRR : {800, int(NotDefined)}) {
    TMeasZ8 m(exam, 0);
    m.Filldiagn(module_.get(), 0);
    m.options |= StatusPacemaker;
    m.meanRR = meanRR;
    m.Diagnosis_8_12(MM_Full);
    for (const std::string& line : m.lines7) EXPECT_FALSE(HasCyrillic(line)) << line;
    EXPECT_EQ(m.lines7[1], meanRR == 800 ? "HR - 75 bpm" : "HR -  n/d");
  }
  TMeasZ8 m(exam, 0);
  m.Filldiagn(module_.get(), 0);
  m.dispQT = m.dispJT = m.pDispersion = m.prAvg = NotDefined;
  m.qrsTAngle = z8::NotDefinedF;
  m.ptfV1 = static_cast<float>(z8::NotDefinedF);
  for (int* v : {&e->data7.QT_T, &e->data7.DQRS_T, &e->data7.DTPTE_T, &e->data7.FQRS}) *v = NotDefined;
  for (int k = 0; k < 2; ++k) m.pPhaseAmp[2 * k][0] = NotDefined;
  m.writeVentricularSections();
  m.writeAtrialSections();
  int undefinedLines = 0;
  for (const auto* lines : {&m.lines7, &m.lines8})
    for (const std::string& line : *lines) {
      EXPECT_FALSE(HasCyrillic(line)) << line;
      undefinedLines += line.size() > 4 && line.compare(line.size() - 4, 4, " n/d") == 0;
    }
  EXPECT_EQ(undefinedLines, 12);
}

}  // namespace
