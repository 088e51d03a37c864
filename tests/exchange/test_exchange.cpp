// The exchange file against real archives of the embedded engine: the bytes
// the export writes, a round trip archive -> file -> fresh archive compared
// field by field (recordings measured by the measurement library), the
// duplicate check, what a failing or killed import leaves stored, examinations
// already in the archive, whitespace between elements, replaced values, a
// table of hostile files, and a bounded fuzz run over the import.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "archive/rowread.h"
#include "exchange/exchangeformat.h"
#include "exchange/z8export.h"
#include "exchange/z8import.h"
#include "model/datetime.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/exchange/exchangesamples.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;
using namespace z8::exchange;
namespace Txt = FormText::Exchange;

namespace {

// Takes the place of the dialogs. Messages are formatted as they arrive and summaries are copied,
// so a test can read them after the exporter or importer is gone. The vectors grow over a whole
// test; those that compare exact counts after several runs clear them in between.
class FakeExchangeUi : public ExchangeUi {
 public:
  void ProcessMessages() override { ++processed; }
  void ShowExportNotWritten(const ExchangeText& message) override { exportMessages.push_back(Format(message)); }
  void ShowImportSummary(const ImportSummary& summary) override { summaries.push_back(summary); }
  int processed = 0;
  std::vector<std::string> exportMessages;
  std::vector<ImportSummary> summaries;
};

// Opened as binary so that CR LF pairs arrive as they stand in the file. A file that cannot be
// opened gives an empty string and no failure of its own, so it shows up in the caller's
// comparison.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Three bytes of room for each input byte are enough, as a windows-1251 character takes at most
// three in UTF-8. iconv moves `dst` and lowers `outLeft`, so what is left gives the length: ten
// Cyrillic letters get 30 bytes, leave 10 unused and are cut to 20.
std::string Cp1251ToUtf8(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1251");
  std::string out(bytes.size() * 3, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size(), outLeft = out.size();
  char* dst = out.data();
  iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// An existing file is replaced, and binary mode keeps line ends as given. The stream closes on
// return, so the bytes can be read by name straight afterwards.
void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Counts occurrences that do not overlap, since the search goes on behind each match: "\r\r" is
// found once in "\r\r\r". `what` must not be empty, because its length is what moves the search
// forward.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The text with the first occurrence of `from` replaced; fails the test when absent.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE records the failure but does not leave the function, and std::string::replace throws
  // at npos. Without a match the text goes back unchanged.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The line of the file on which the byte at `pos` stands.
int LineAt(const std::string& bytes, std::size_t pos) {
  // Counts the line feeds before `pos`, so the first line is 1 and CR LF counts once. A line feed
  // itself belongs to the line it ends. `pos` has to be a position that was found, not npos.
  return 1 + int(std::count(bytes.begin(), bytes.begin() + long(pos), '\n'));
}

// The day number plus the time as a fraction of a day, so 12:00:00 adds 0.5. The tests compare
// such values for exact equality with what an archive returns.
double At(int y, int mo, int d, int h, int mi, int s) { return z8::EncodeDate(y, mo, d) + z8::EncodeTime(h, mi, s); }

using z8test::WholeSeconds;  // whole seconds: the file carries no milliseconds

// The base fixture brings the source archive, reached through module_, and the folder dir_. This
// class adds a target archive that is created on the first call of Target(), so tests that only
// export go without one. xui_ serves every exporter and importer of a test.
class ExchangeTest : public z8test::ArchiveApiTest {
 protected:
  // The target is closed first because its database file lies in dir_, which belongs to the base
  // fixture. The datasets are closed before the connection they read through.
  void TearDown() override {
    if (target_) {
      target_->CloseDataSets();
      target_->Disconnect();
      target_.reset();
    }
    ArchiveApiTest::TearDown();
  }

  // A second, empty archive that the files are imported into.
  TZ8DataModule& Target() {
    // Later calls return the same connected module, so what one import stored is still there for
    // the next. Tests with several imports therefore compare counts with those taken just before,
    // or with running totals.
    if (!target_) {
      const fs::path path = dir_ / "target.fdb";
      z8test::CreateArchive(path);
      target_ = std::make_unique<TZ8DataModule>(dir_, &targetUi_);
      target_->SetPrecheckDialog(&targetPrecheck_);
      target_->SetDisplayLocale(QLocale::c());
      // Connect returns the error's text, and an empty string stands for success.
      EXPECT_EQ(target_->Connect(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey")), "");
    }
    return *target_;
  }

  // Stores the examination with all its entries in the source archive.
  void Store(Examination& exam) {
    // The examination goes in before its entries. The test of short reads relies on exam.id being
    // the archive's id after this, since it expects that number in the export's message.
    module_->AddExamination(exam);
    for (std::size_t i = 0; i < exam.entries.size(); ++i) module_->AddExaminationEntry(exam, int(i));
  }

  // No call tells the exporter which patient is the last, so the closing root element can only be
  // written when the exporter is destroyed at the end of this function. Read the file after the
  // return, not while an exporter is alive.
  fs::path Export(const std::vector<int>& ids, const fs::path& file) {
    Z8Export exporter(module_.get(), file.string(), &xui_);
    for (int id : ids) exporter.ExportPatient(id);
    return file;
  }

  // A small, valid file of one patient with a 12-lead ('S') and a single-lead entry.
  std::string SmallFile(const std::string& name = "Малов Марк") {
    // Every call also adds a patient and an examination to the source archive. The leads of the
    // 12-lead entry get 500 samples and the single lead 800, so the text <size>800</size> picks
    // out the single-lead signal.
    Patient p = StorePatient(name, 'M', 1950);
    auto exam = z8test::SyntheticExamination('S', p.id, 500, 800);
    WholeSeconds(*exam, At(2024, 3, 1, 10, 0, 0));
    Store(*exam);
    // The counter gives each call a file name of its own, so a test can make several small files
    // without one replacing another.
    return ReadBytes(Export({p.id}, dir_ / ("small" + std::to_string(++files_) + ".xml")));
  }

  // The one examination of `patientId` in the target archive, loaded; null,
  // with a failure, when the patient has none or several.
  std::unique_ptr<Examination> OnlyExamination(int patientId) {
    std::vector<int> ids;
    Target().GetExaminationIds(patientId, ids);
    EXPECT_EQ(ids.size(), 1u) << "examinations of patient " << patientId;
    // Checked again because EXPECT_EQ goes on after a failure, and ASSERT_EQ cannot be used in a
    // function that returns a value. Callers have to test the pointer before they use it.
    if (ids.size() != 1) return nullptr;
    return std::unique_ptr<Examination>(Target().LoadExamination(ids[0], nullptr));
  }

  // Each call opens a transaction of its own, so it sees what imports have committed up to that
  // moment. `table` is pasted into the statement as it stands, so pass only literal table names.
  int TargetCount(const char* table) {
    FbTransaction tr(Target().Z8DataBase, FbTransactionKind::ReadCommitted, true);
    FbStatement q(Target().Z8DataBase, tr, std::string("select count(*) from ") + table);
    q.Open();
    int n = q.GetInt(0);
    q.Close();
    return n;
  }

  // Shared by exports from the source and imports into the target: exportMessages fills from the
  // former, summaries from the latter.
  FakeExchangeUi xui_;
  z8test::FakeUi targetUi_;
  z8test::FakePrecheckDialog targetPrecheck_;
  // Declared after targetUi_ and targetPrecheck_, whose addresses the module is given. Members are
  // destroyed in reverse order, so a module still alive at that point goes before the two fakes it
  // points to.
  std::unique_ptr<TZ8DataModule> target_;
  int files_ = 0;
};

}  // namespace

// ---- Export ---------------------------------------------------------------------

TEST_F(ExchangeTest, ExportWritesTheExchangeFileByteForByte) {
  // This patient gets no examination, which covers the form <Examinations/>. The second patient
  // has an 'S' and an 'A' examination, and only the 'S' one is given the texts and samples that
  // need special treatment in the file.
  Patient empty = StorePatient("Пустов Павел");
  Patient p = StorePatient("Байтов Борис");
  auto s = z8test::SyntheticExamination('S', p.id, 100, 3);
  s->comment = "<b> & \"x\"";
  s->conclusion = "a\r\nb";
  // Two things are covered at once: a line feed without a carriage return, and the character 7,
  // which the file must not carry because the import refuses it as a parse error.
  s->entries[0]->data7.SetConclusion7("первая\n\x07вторая");
  // Samples are written as 32-bit numbers, lowest byte first, eight digits each: 1 gives 01000000,
  // 258 (0x102) gives 02010000 and -1 gives FFFFFFFF. That makes the 24 digits expected below for
  // a size of 3.
  s->entries[1]->GetSignal(0)->samples = {1, 258, -1};
  Store(*s);
  auto a = z8test::SyntheticExamination('A', p.id, 100, 3);
  Store(*a);

  const fs::path file = dir_ / "bytes.xml";
  Export({empty.id, p.id}, file);
  const std::string bytes = ReadBytes(file);

  const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<Zelmora8Win32v8ExportData>";
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  // Equal counts mean that no line feed stands alone; the next check rules out a carriage return
  // doubled by converting a line end that already had one.
  EXPECT_EQ(Count(bytes, "\n"), Count(bytes, "\r\n")) << "every line feed as CR LF";
  EXPECT_EQ(Count(bytes, "\r\r"), 0u);
  EXPECT_NE(bytes.find("<Patient><MedicalCard><name>" + Utf8ToCp1251("Пустов Павел") + "</name><privateCode>"
                       "</privateCode><sex>M</sex><birthDate>1960-05-17</birthDate><phone1></phone1><phone2></phone2>"),
            std::string::npos);
  EXPECT_NE(bytes.find("</MedicalCard><Examinations/></Patient>"), std::string::npos);
  EXPECT_NE(bytes.find("<comment>&lt;b&gt; &amp; &quot;x&quot;</comment>"), std::string::npos);
  // An XML parser turns CR LF into a single LF, so the carriage return of the text is written as a
  // character reference to survive. Read back, &#13; gives CR and the line end gives LF, which
  // restores "a\r\nb".
  EXPECT_NE(bytes.find("<conclusion>a&#13;\r\nb</conclusion>"), std::string::npos);
  // The lone line feed of the source appears as CR LF, which a parser reduces to LF again, and the
  // character 7 before the second word is gone.
  EXPECT_NE(bytes.find("<conclusion7>" + Utf8ToCp1251("первая") + "\r\n" + Utf8ToCp1251("вторая") + "</conclusion7>"),
            std::string::npos);
  EXPECT_NE(bytes.find("<Signal><name>0</name><size>3</size><status>2</status><sampling>1000</sampling>"
                       "<data>0100000002010000FFFFFFFF</data></Signal>"),
            std::string::npos);
  EXPECT_NE(bytes.find("<P_Waves><name>0</name><P_AMP_1>90</P_AMP_1><P_DUR_1>50</P_DUR_1><P_AMP_2>999999999"
                       "</P_AMP_2><P_DUR_2>999999999</P_DUR_2></P_Waves>"),
            std::string::npos);
  EXPECT_NE(bytes.find("<T_slope>999999999</T_slope>"), std::string::npos);
  EXPECT_TRUE(bytes.ends_with("</Patient></Zelmora8Win32v8ExportData>")) << "the root closes the file";

  // Per entry: the signals of the leads the archive keeps, every lead's P waves and marks.
  std::vector<std::size_t> signals;
  // Each turn cuts out one entry and continues behind its end, so the counts inside belong to that
  // entry alone.
  for (std::size_t at = bytes.find("<Entry>"); at != std::string::npos;) {
    const std::size_t end = bytes.find("</Entry>", at);
    const std::string entry = bytes.substr(at, end - at);
    signals.push_back(Count(entry, "<Signal>"));
    EXPECT_EQ(Count(entry, "<P_Waves>"), Count(entry, "<RefPoints>"));
    const std::size_t p0 = entry.find("<Parameters>"), p1 = entry.find("</Parameters>");
    // The piece stops before </Parameters>, so the closing tag of the group itself is not among
    // those counted.
    EXPECT_EQ(Count(entry.substr(p0, p1 - p0), "</"), 28u) << "28 leaves of both measurement sets";
    at = bytes.find("<Entry>", end);
  }
  // Sorted because the check is about the set of counts, not about the order in which the file
  // holds the entries.
  std::sort(signals.begin(), signals.end());
  EXPECT_EQ(signals, std::vector<std::size_t>({1, 1, 8, 11})) << "'S' 8 signals, 'A' 11, single-lead 1";
  // Both examinations have P waves for 12 leads and for the single lead, 26 in all, although only
  // 8 and 11 signals of the 12-lead entries are in the file.
  EXPECT_EQ(Count(bytes, "<P_Waves>"), 12u + 1 + 12 + 1);
  EXPECT_TRUE(xui_.exportMessages.empty());
  EXPECT_GT(xui_.processed, 0);
  // An export in progress keeps its data in a .part file in the same folder; a finished one must
  // leave none behind.
  for (const auto& f : fs::directory_iterator(dir_)) EXPECT_NE(f.path().extension(), ".part") << f.path();
}

TEST_F(ExchangeTest, ACancelledOrFailedExportLeavesNoFileAndSaysSo) {
  Patient p = StorePatient("Отменов Олег");
  Store(*z8test::SyntheticExamination('S', p.id, 100, 100));
  const fs::path file = dir_ / "kept.xml";
  // Stands for an earlier export under the same name. The tests below check that neither a
  // cancelled nor a failed run touches it.
  WriteBytes(file, "old");
  // Counts the unfinished export files in the folder; the comparison adds 1 for each match.
  auto parts = [&] {
    int n = 0;
    for (const auto& f : fs::directory_iterator(dir_)) n += f.path().extension() == ".part";
    return n;
  };
  {
    Z8Export exporter(module_.get(), file.string(), &xui_);
    exporter.ExportPatient(p.id);
    // While the exporter is alive its output goes to the .part file, which is why the old file can
    // still be intact after a cancellation.
    EXPECT_EQ(parts(), 1);
    // The block ends right after this, so the file checks that follow see the state after the
    // exporter's destructor.
    exporter.Cancel();
  }
  EXPECT_EQ(ReadBytes(file), "old") << "an existing file stays as it was";
  EXPECT_EQ(parts(), 0);
  // ASSERT rather than EXPECT, because the next line indexes the vector and would read past its
  // end if the message were absent.
  ASSERT_EQ(xui_.exportMessages.size(), 1u);
  EXPECT_EQ(xui_.exportMessages[0], "Файл " + file.string() + " не записан: экспорт прерван пользователем");

  // A folder that does not exist: refused at once.
  const std::string nowhere = (dir_ / "no-such-folder" / "x.xml").string();
  // The refusal comes from the constructor, before a patient is exported, and it reaches the user
  // interface as well as the caller.
  EXPECT_THROW(Z8Export(module_.get(), nowhere, &xui_), ExportError);
  ASSERT_EQ(xui_.exportMessages.size(), 2u);
  // rfind with position 0 matches only at the start of the text, so this tests a prefix. What
  // follows the bracket is not compared.
  EXPECT_EQ(xui_.exportMessages[1].rfind("Файл " + nowhere + " не записан: не удалось создать файл (", 0), 0u);

  // The archive fails in the middle of the export.
  {
    Z8Export exporter(module_.get(), file.string(), &xui_);
    exporter.ExportPatient(p.id);
    // The archive is closed under a live exporter that has already written one patient. The second
    // ExportPatient then has to throw and mark the exporter as failed, and the end of the block
    // has to clear away the .part file with the first patient in it.
    module_->CloseDataSets();
    module_->Disconnect();
    EXPECT_ANY_THROW(exporter.ExportPatient(p.id));
    EXPECT_TRUE(exporter.Failed());
  }
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(parts(), 0);
  ASSERT_EQ(xui_.exportMessages.size(), 3u);
  EXPECT_EQ(xui_.exportMessages[2].rfind("Файл " + file.string() + " не записан: ошибка архива: ", 0), 0u);
}

// The archive gives an examination short of an entry (a snapshot passes over
// a row now and then while other connections commit): once, the load reads
// it again and the file holds both entries; in every read of the load, the
// examination is never written as whole: the export fails, says which
// examination, and leaves no file.
TEST_F(ExchangeTest, AnExaminationReadShortIsNeverExportedAsWhole) {
  Patient p = StorePatient("Неполнов Нил");
  auto exam = z8test::SyntheticExamination('S', p.id, 100, 100);
  Store(*exam);
  // One miss is made good by the next read of the same load. With kReadsOfAShortLoad misses every
  // read of the load comes up short, so no retry can help.
  for (int misses : {1, z8::archive::kReadsOfAShortLoad}) {
    SCOPED_TRACE(std::to_string(misses) + " loads short of an entry");
    const fs::path file = dir_ / ("short" + std::to_string(misses) + ".xml");
    xui_.exportMessages.clear();
    // Arms the database layer: reads through the named procedure pass over a row until `misses` of
    // them have done so.
    FbMissSnapshotRowsForTests({"\"spGetExaminationEntries\"("}, misses);
    bool thrown = false;
    {
      Z8Export exporter(module_.get(), file.string(), &xui_);
      // The throw is caught inside the exporter's block, so its destructor runs after the failure
      // and before the checks on the file.
      try {
        exporter.ExportPatient(p.id);
      } catch (const ExportError&) {
        thrown = true;
      }
    }
    // Disarms the setting and returns the misses not used up. Zero shows that the load really ran
    // into all of them; otherwise the outcome below would say nothing about retries.
    EXPECT_EQ(FbMissSnapshotRowsForTests({}, 0), 0) << "the loads passed over fewer rows";
    if (misses == 1) {
      EXPECT_FALSE(thrown);
      // Both the 12-lead and the single-lead entry are there, so the retry took the place of the
      // short read and did not add to it.
      EXPECT_EQ(Count(ReadBytes(file), "<Entry>"), 2u);
      EXPECT_TRUE(xui_.exportMessages.empty());
      EXPECT_TRUE(ui_.errors.empty());
    } else {
      EXPECT_TRUE(thrown);
      EXPECT_FALSE(fs::exists(file));
      ASSERT_EQ(xui_.exportMessages.size(), 1u);
      EXPECT_EQ(xui_.exportMessages[0], "Файл " + file.string() + " не записан: обследование " +
                                            std::to_string(exam->id) + " не удалось прочитать из архива");
      // The list of the source's own interface is not cleared between the two rounds. One message
      // in total is right only because the first round, whose retry succeeded, showed none.
      ASSERT_EQ(ui_.errors.size(), 1u);
      EXPECT_EQ(ui_.errors[0].rfind("Не удалось полностью прочитать исследование из архива.", 0), 0u) << ui_.errors[0];
    }
  }
}

// ---- Round trip -------------------------------------------------------------------

namespace {

// The export leaves the character 7 out of conclusions, so the source's text is stripped in the
// same way before it is compared with the imported one.
std::string WithoutBold(std::string t) {
  std::erase(t, '\x07');
  return t;
}

// `a` is the expected side and `b` the imported one. Ids are not compared, since each archive
// gives its own.
void ExpectSamePatient(const Patient& a, const Patient& b) {
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.privateCode, a.privateCode);
  EXPECT_EQ(b.sex, a.sex);
  EXPECT_EQ(b.birthDate, a.birthDate);
  EXPECT_EQ(b.address.countryCode, a.address.countryCode);
  EXPECT_EQ(b.address.city, a.address.city);
  EXPECT_EQ(b.address.addressLine1, a.address.addressLine1);
  EXPECT_EQ(b.address.addressLine2, a.address.addressLine2);
  EXPECT_EQ(b.address.postalCode, a.address.postalCode);
  EXPECT_EQ(b.contact.phone1, a.contact.phone1);
  EXPECT_EQ(b.contact.phone2, a.contact.phone2);
  EXPECT_EQ(b.contact.mobile, a.contact.mobile);
  EXPECT_EQ(b.contact.email, a.contact.email);
}

// Looks only at the first complex of the lead. It returns -1 for a lead without an entry, a lead
// without complexes and a missing kind alike, so two sides that both lack a mark compare as equal.
int Mark(const ExaminationEntry& e, int lead, int kind) {
  auto it = e.qrsData.find(lead);
  if (it == e.qrsData.end() || it->second->complexes.empty()) return -1;
  for (const RefPoint& r : it->second->complexes.front())
    if (r.kind == kind) return r.position;
  return -1;
}

// Every field the file carries, as the archive gives it back on both sides.
void ExpectSameExamination(const Examination& a, const Examination& b) {
  // Exact equality of doubles holds only for times in whole seconds, so examinations compared here
  // have to pass through WholeSeconds before they are stored.
  EXPECT_EQ(b.creationDate, a.creationDate);
  EXPECT_EQ(b.diagnose, a.diagnose);
  EXPECT_EQ(b.comment, a.comment);
  EXPECT_EQ(b.conclusion, a.conclusion);
  EXPECT_EQ(b.leadSystem, a.leadSystem);
  // Compared with 0 and not with the source: an imported examination must come without a doctor.
  EXPECT_EQ(b.doctor.id, 0);
  // Both entry lists are indexed by the same i below, so a difference in length has to end the
  // function here.
  ASSERT_EQ(b.entries.size(), a.entries.size());
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const ExaminationEntry &x = *a.entries[i], &y = *b.entries[i];
    EXPECT_EQ(y.kind, x.kind);
    EXPECT_EQ(y.creationDate, x.creationDate);
    EXPECT_EQ(y.systPressure, x.systPressure);
    EXPECT_EQ(y.diastPressure, x.diastPressure);
    const EntryData7 &x7 = x.data7, &y7 = y.data7;
    // Each pair holds the source's value first and the imported one second, so v[1] is the actual
    // value and v[0] the expected one. A new integer field needs only one more pair.
    const int ints7[][2] = {{x7.HR7, y7.HR7},         {x7.QT_T, y7.QT_T},         {x7.DQT_TIME_T, y7.DQT_TIME_T},
                            {x7.DQT_T, y7.DQT_T},     {x7.DJT_T, y7.DJT_T},       {x7.DTPTE_T, y7.DTPTE_T},
                            {x7.DQRS_T, y7.DQRS_T},   {x7.VAR_T_AMP, y7.VAR_T_AMP}, {x7.VAR_T_DUR, y7.VAR_T_DUR},
                            {x7.FQRS, y7.FQRS},       {x7.ALPHAQRS_T, y7.ALPHAQRS_T}};
    for (const auto& v : ints7) EXPECT_EQ(v[1], v[0]);
    EXPECT_EQ(y7.DC, x7.DC);
    EXPECT_EQ(y7.AC, x7.AC);
    EXPECT_EQ(y7.T_ONSET, x7.T_ONSET);
    EXPECT_EQ(y7.T_SLOPE, x7.T_SLOPE);
    EXPECT_EQ(y7.CONCLUSION7, WithoutBold(x7.CONCLUSION7));
    const EntryData8 &x8 = x.data8, &y8 = y.data8;
    const int ints8[][2] = {{x8.HR8, y8.HR8},     {x8.P_AMP_2, y8.P_AMP_2}, {x8.IAB, y8.IAB},
                            {x8.P_DISP, y8.P_DISP}, {x8.P_ALPHA, y8.P_ALPHA}, {x8.PR_T, y8.PR_T},
                            {x8.MVP_SCORE, y8.MVP_SCORE}, {x8.VAR_PR, y8.VAR_PR}};
    for (const auto& v : ints8) EXPECT_EQ(v[1], v[0]);
    EXPECT_EQ(y8.P_TFV_V1, x8.P_TFV_V1);
    EXPECT_EQ(y8.POINCARE, x8.POINCARE);
    EXPECT_EQ(y8.CONCLUSION8, WithoutBold(x8.CONCLUSION8));

    // P waves and marks are compared for all 12 leads of a 12-lead entry, also for those whose
    // signals are not in the file, and for lead 0 alone otherwise.
    const int leads = x.Is12Lead() ? 12 : 1;
    for (int lead = 0; lead < leads; ++lead) {
      SCOPED_TRACE("lead " + std::to_string(lead));
      for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(Mark(y, lead, kind), Mark(x, lead, kind)) << "kind " << kind;
      auto xw = x.data8.pWaves.find(lead);
      auto yw = y.data8.pWaves.find(lead);
      // The iterators are dereferenced right below, so a lead without P waves on either side must
      // stop the comparison.
      ASSERT_NE(xw, x.data8.pWaves.end());
      ASSERT_NE(yw, y.data8.pWaves.end());
      EXPECT_EQ(yw->second->amp1, xw->second->amp1);
      EXPECT_EQ(yw->second->dur1, xw->second->dur1);
      EXPECT_EQ(yw->second->amp2, xw->second->amp2);
      EXPECT_EQ(yw->second->dur2, xw->second->dur2);
    }
    // Equal sizes together with the lookup of every source lead below prove that both sides hold
    // the same set of leads, so one loop over the source is enough.
    ASSERT_EQ(y.signals.size(), x.signals.size());
    for (const auto& [lead, xs] : x.signals) {
      SCOPED_TRACE("signal " + std::to_string(lead));
      ASSERT_TRUE(y.signals.count(lead));
      const Signal& ys = *y.signals.at(lead);
      EXPECT_EQ(ys.name, xs->name);
      EXPECT_EQ(ys.sampling, xs->sampling);
      EXPECT_EQ(ys.status, xs->status);
      // Compared through EXPECT_TRUE so that a mismatch prints the two lengths and not tens of
      // thousands of samples.
      EXPECT_TRUE(ys.samples == xs->samples) << ys.samples.size() << " vs " << xs->samples.size();
    }
  }
}

}  // namespace

TEST_F(ExchangeTest, RoundTripThroughAFreshArchiveKeepsEveryField) {
  const fs::path data(Z8_DATA_DIR);
  // The test is skipped, not failed, on a machine that does not have the recordings.
  if (!z8test::ExchangeRecordingsPresent(data)) GTEST_SKIP() << "recordings not found in " << data;
  z8test::ExchangeSamples samples = z8test::MakeExchangeSamples(data);
  std::cout << samples.measurement << "\n";
  z8test::StoreExchangeSamples(*module_, samples);
  const Patient& first = samples.patients[0];
  const Patient& second = samples.patients[1];

  // Written to the test output folder instead of dir_, next to the summary in import.txt, so both
  // can be looked at after the run.
  const fs::path file = Export({first.id, second.id}, z8test::TestOutputFolder("exchange") / "export.xml");
  Z8Import import(&Target(), &xui_);
  const int last = import.Import(file.string());
  const ImportSummary& summary = import.Summary();
  WriteBytes(z8test::TestOutputFolder("exchange") / "import.txt", SummaryText(summary) + "\n");

  EXPECT_TRUE(summary.complete) << SummaryText(summary);
  EXPECT_EQ(summary.patientsStored, 2);
  EXPECT_EQ(summary.examinationsStored, 2);
  // The interface hears about an import only when something was left out, replaced or not read,
  // and none of that happens here.
  EXPECT_TRUE(xui_.summaries.empty()) << "a complete import is not reported";
  EXPECT_TRUE(import.FatalErrors().empty());
  ASSERT_EQ(import.ImportedIds().size(), 2u);
  EXPECT_EQ(last, import.ImportedIds()[1]);

  const int sourceIds[] = {first.id, second.id};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("patient " + std::to_string(k));
    // Both sides are read back from an archive, so whatever storing does to a value affects source
    // and target alike and only the file's part can make a difference.
    ExpectSamePatient(module_->GetPatient(sourceIds[k]), Target().GetPatient(import.ImportedIds()[k]));
    std::vector<int> a, b;
    module_->GetExaminationIds(sourceIds[k], a);
    Target().GetExaminationIds(import.ImportedIds()[k], b);
    // The first elements are used next, so a missing examination has to end the test here.
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    std::unique_ptr<Examination> x(module_->LoadExamination(a[0], nullptr));
    std::unique_ptr<Examination> y(Target().LoadExamination(b[0], nullptr));
    ASSERT_TRUE(x && y);
    ExpectSameExamination(*x, *y);
  }
}

// ---- Import: duplicates and what a failure leaves ----------------------------------

TEST_F(ExchangeTest, TheDuplicateCheckDecidesForEveryPatient) {
  Patient dup = StorePatient("Дублев Денис", 'M', 1966);
  Patient other = StorePatient("Новиков Нил", 'M', 1980);
  for (int id : {dup.id, other.id}) {
    auto exam = z8test::SyntheticExamination('S', id, 500, 800);
    WholeSeconds(*exam, At(2024, 1, 2, 3, 4, 5));
    Store(*exam);
  }
  const fs::path file = Export({dup.id, other.id}, dir_ / "dups.xml");
  // Same name, sex and birth date as the first patient of the file, which is what makes the
  // duplicate check find a match.
  Patient archived;
  archived.name = "Дублев Денис";
  archived.sex = 'M';
  archived.birthDate = dup.birthDate;
  Target().AddPatient(archived, false);

  // Cancelled for the first: only the second patient and its examination are stored.
  targetPrecheck_.answer = -1;
  Z8Import import(&Target(), &xui_);
  const int last = import.Import(file.string());
  // The dialog came up once for two patients: only the one with a match in the archive is asked
  // about.
  EXPECT_EQ(targetPrecheck_.shown.size(), 1u);
  EXPECT_EQ(import.Summary().patientsStored, 1);
  EXPECT_EQ(import.Summary().patientsSkipped, 1);
  // Skipping a patient by choice does not make the import incomplete; it is still reported through
  // the summary below.
  EXPECT_TRUE(import.Summary().complete);
  EXPECT_EQ(last, import.ImportedIds().back());
  EXPECT_EQ(Target().GetPatient(last).name, "Новиков Нил");
  // The archived patient and the second one of the file.
  EXPECT_EQ(TargetCount("PATIENT"), 2);
  EXPECT_EQ(TargetCount("EXAMINATION"), 1);
  ASSERT_EQ(xui_.summaries.size(), 1u) << "patients left out are reported";

  // The archived patient chosen: the file's examination is added to it.
  targetPrecheck_.answer = z8test::FakePrecheckDialog::kChooseFirstRow;
  Z8Import again(&Target(), &xui_);
  again.Import(file.string());
  EXPECT_EQ(again.Summary().patientsMatched, 2) << "both are in the archive by now";
  EXPECT_EQ(again.ImportedIds().front(), archived.id);
  std::vector<int> ids;
  Target().GetExaminationIds(archived.id, ids);
  // One examination, because the cancelled first run had stored none for this patient.
  EXPECT_EQ(ids.size(), 1u);
}

TEST_F(ExchangeTest, AFailureKeepsWhatWasStoredAndTheSummarySaysWhereItStopped) {
  Patient first = StorePatient("Первов Пётр", 'M', 1950);
  Patient second = StorePatient("Вторых Виктор", 'M', 1951);
  int minute = 0;
  // The first patient gets one examination and the second two. `minute` sets them apart: 03:04:05,
  // 03:05:05 and 03:06:05. The middle one is the examination that must survive for the second
  // patient.
  for (int id : {first.id, second.id, second.id}) {
    auto exam = z8test::SyntheticExamination('S', id, 500, 800);
    WholeSeconds(*exam, At(2024, 1, 2, 3, 4 + minute++, 5));
    Store(*exam);
  }
  std::string bytes = ReadBytes(Export({first.id, second.id}, dir_ / "two.xml"));
  // The second examination of the second patient holds "abc" as its pressure.
  const std::size_t at = bytes.rfind("<systPressure>");
  // Replaces the opening tag and its text up to the closing tag, so the file stays well-formed and
  // only the number is wrong. Everything before `at` keeps its position, which lets LineAt work on
  // the changed bytes.
  bytes.replace(at, bytes.find("</systPressure>", at) - at, "<systPressure>abc");

  Z8Import import(&Target(), &xui_);
  const int last = import.ImportBytes(bytes, "two.xml");
  const ImportSummary& s = import.Summary();
  EXPECT_FALSE(s.complete);
  EXPECT_EQ(s.firstError.id, Txt::ErrNotNumber);
  EXPECT_EQ(s.firstErrorLine, LineAt(bytes, at));
  EXPECT_EQ(s.patientsStored, 2);
  EXPECT_EQ(s.examinationsStored, 2);
  EXPECT_TRUE(s.stoppedInPatient);
  // The second patient's card had been read to its end when the error came, which is why that
  // patient counts as stored although the run stopped inside it.
  EXPECT_TRUE(s.stoppedAfterCard);
  EXPECT_EQ(s.stoppedPatient, "Вторых Виктор");
  EXPECT_EQ(s.stoppedPatientExaminations, 1);
  // The patient stored at the end of its card, and its examination before the
  // failing one, stay in the archive, each examination whole.
  EXPECT_EQ(TargetCount("PATIENT"), 2);
  EXPECT_EQ(TargetCount("EXAMINATION"), 2);
  // Two examinations of two entries each. An entry left over from the failing third examination
  // would show as a fifth.
  EXPECT_EQ(TargetCount("EXAMINATION_ENTRY"), 4);
  EXPECT_EQ(Target().GetPatient(last).name, "Вторых Виктор") << "the list stands on the last patient stored";
  const std::unique_ptr<Examination> kept = OnlyExamination(last);
  ASSERT_TRUE(kept);
  // The minute 5 identifies the examination before the failing one.
  EXPECT_EQ(kept->creationDate, At(2024, 1, 2, 3, 5, 5));
  ASSERT_EQ(xui_.summaries.size(), 1u);
  const std::string text = SummaryText(xui_.summaries[0]);
  const std::string where = "Первая ошибка (строка " + std::to_string(LineAt(bytes, at)) +
                           "): в элементе systPressure ожидается число, а стоит «abc»";
  for (const std::string& said : {std::string("Пациентов записано в архив: 2, найдено в архиве: 0, пропущено: 0. "
                                              "Обследований записано: 2."),
                                  std::string("Импорт прерван: файл прочитан не полностью."), where,
                                  std::string("Пациент «Вторых Виктор»: до ошибки записано его обследований: 1; "
                                              "обследование, на котором произошла ошибка, и всё, что следует за ним "
                                              "в файле, не записаны.")})
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;

  // A failure in a card: that patient is not stored, the one before it is.
  std::string card = ReadBytes(dir_ / "two.xml");
  // The last card of the file is the second patient's; 30 February makes its date impossible while
  // the XML stays well-formed.
  const std::size_t birth = card.rfind("<birthDate>");
  card.replace(birth, card.find("</birthDate>", birth) - birth, "<birthDate>1951-02-30");
  xui_.summaries.clear();
  Z8Import again(&Target(), &xui_);
  again.ImportBytes(card, "card.xml");
  EXPECT_EQ(again.Summary().patientsStored, 1);
  EXPECT_EQ(again.Summary().examinationsStored, 1);
  // Two patients from the first import and the first patient stored once more by this one; the
  // second patient is not added.
  EXPECT_EQ(TargetCount("PATIENT"), 3);
  ASSERT_EQ(xui_.summaries.size(), 1u);
  const std::string cardText = SummaryText(xui_.summaries[0]);
  EXPECT_NE(cardText.find("Пациент «Вторых Виктор» не записан: импорт остановлен на его карточке."),
            std::string::npos)
      << cardText;
}

// A child process imports a file of several patients into one archive and is
// killed (SIGKILL) at a moment drawn from the length of a whole import. Whatever
// the moment, every examination in the archive must be whole, with all its
// entries and their signals, and load: the check does not depend on when the
// kill came, only the number of examinations stored does. Each importer runs
// with an engine lock folder of its own, as a start after a crash does, and
// must connect within the engine's bound: a round whose importer never
// reached the archive fails, its kill would have tested nothing. The kills
// are followed by one import that nothing kills, done within that bound.
// Z8_IMPORT_KILLS sets the number of kills for a longer run by hand.
TEST_F(ExchangeTest, AnImportKilledAtAnyMomentLeavesOnlyWholeExaminations) {
  const char* wanted = std::getenv("Z8_IMPORT_KILLS");
  // Never fewer than one kill: a value that is not a number gives 0 from atoi and is raised to 1.
  // Without the variable there are 20.
  const int kills = wanted ? std::max(1, std::atoi(wanted)) : 20;
  std::vector<int> ids;
  for (int k = 0; k < 4; ++k) {
    Patient p = StorePatient("Прерванов Пётр " + std::to_string(k), 'M', 1950 + k);
    ids.push_back(p.id);
    for (int e = 0; e < 2; ++e) {
      auto exam = z8test::SyntheticExamination('S', p.id, 5000, 20000);
      WholeSeconds(*exam, At(2024, 5, 1 + e, 9, k, 0));
      Store(*exam);
    }
  }
  const fs::path file = Export(ids, dir_ / "killed.xml");
  const fs::path archive = dir_ / "killed.fdb";
  z8test::CreateArchive(archive);
  // The order follows the child's usage: archive, exchange file, settings folder, program folder.
  const std::vector<std::string> args = {Z8_IMPORT_CHILD, archive.string(), file.string(),
                                         (dir_ / "settings").string(), dir_.string()};
  // An import that nothing kills: it connects and ends within the bound,
  // having read the whole file and stored its 8 examinations. Its time.
  auto wholeImport = [&](const std::string& which, std::chrono::steady_clock::duration& span) {
    z8test::ChildProcess whole = z8test::StartChildProcess(args);
    const std::optional<std::string> ready = z8test::NextLine(whole, z8test::kEngineBound);
    // The clock starts once the child has said "ready", so the span covers the import without the
    // time needed to connect. The kills are also timed from "ready".
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::string> done = z8test::NextLine(whole, z8test::kEngineBound);
    span = std::chrono::steady_clock::now() - start;
    const bool silent = whole.silent;
    const int status = z8test::EndChildProcess(whole);
    // The child has been ended before any ASSERT can leave the lambda, so a failure here leaves no
    // process running.
    ASSERT_FALSE(silent) << "the engine stopped answering: " << which << " import said nothing for "
                         << z8test::kEngineBound.count() << " s";
    ASSERT_EQ(ready, "ready") << which;
    // The 1 says that the file was read whole, the 8 comes from four patients with two
    // examinations each.
    EXPECT_EQ(done, "done 1 8") << which;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << which << ": status " << status;
  };

  // One whole import gives the span the kills are drawn from.
  std::chrono::steady_clock::duration span{};
  wholeImport("an unkilled", span);
  if (HasFatalFailure()) return;

  // A fixed seed gives the same sequence of random numbers in every run. The moments still vary
  // with the measured span and the machine's load.
  std::mt19937 random(20261213);
  // At least 1 ms, so that the range of delays is not empty when the import is faster than the
  // clock's rounding.
  const long long spanMs = std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
  // Both ends are included: 0 kills right after the connection, and spanMs at about the time the
  // import ends, so some children may finish before their kill.
  std::uniform_int_distribution<long long> delayMs(0, spanMs);
  // Starts at 1 for the import that gave the span.
  int completed = 1;
  for (int round = 0; round < kills; ++round) {
    z8test::ChildProcess c = z8test::StartChildProcess(args);
    const std::optional<std::string> first = z8test::NextLine(c, z8test::kEngineBound);
    const bool ready = first == "ready";
    // Waits only if the child connected; otherwise it is killed at once and the round fails below.
    if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(c.pid, SIGKILL);
    // Reads what the child had written before it died. A "done" among it means that the import
    // ended before the kill, so its examinations count as a whole import.
    while (const std::optional<std::string> line = z8test::NextLine(c, z8test::kEngineBound))
      completed += line->starts_with("done") ? 1 : 0;
    const bool silent = c.silent;
    // The child is ended before the ASSERT below, which may leave the test.
    z8test::EndChildProcess(c);
    ASSERT_TRUE(ready) << (silent ? "the engine stopped answering: the importer did not connect within " +
                                        std::to_string(z8test::kEngineBound.count()) + " s"
                                  : "the importer did not connect: " + first.value_or("nothing said"))
                       << " (round " << round << ")";
  }
  // The kills left the engine as it was: an import still runs to its end.
  std::chrono::steady_clock::duration last{};
  wholeImport("the last, unkilled,", last);
  if (HasFatalFailure()) return;
  ++completed;

  // module_ is moved from the source archive to the one the children wrote to, so that the
  // fixture's One and Query work on it.
  module_->CloseDataSets();
  module_->Disconnect();
  // Held in an optional so that reset() can end this step before the steps for the single
  // examinations begin.
  std::optional<z8test::EngineStep> step(std::in_place, "the check of the archive after the importers' kills");
  ASSERT_EQ(module_->Connect(FBSettings("", 3050, archive.string(), "SYSDBA", "masterkey")), "");
  // Counts examinations with a number of entries other than the two each was exported with; a kill
  // between two entries would show here.
  EXPECT_EQ(One("select count(*) from EXAMINATION EX where (select count(*) from EXAMINATION_ENTRY EN "
                "where EN.EXAMINATION_ID = EX.EXAMINATION_ID) <> 2"),
            "0");
  EXPECT_EQ(One(z8test::kIncompleteEntriesSql), "0");
  const int exams = std::stoi(One("select count(*) from EXAMINATION"));
  // Without a dialog each import stores new patients, so every whole one adds 8 examinations.
  // Killed ones may add a few more, hence at least and not exactly.
  EXPECT_GE(exams, 8 * completed);
  const auto rows = Query("select EXAMINATION_ID from EXAMINATION");
  step.reset();
  for (const auto& row : rows) {
    z8test::EngineStep load("the load of examination " + row[0] + " after the importers' kills");
    std::unique_ptr<Examination> loaded(module_->LoadExamination(std::stoi(row[0]), nullptr));
    ASSERT_NE(loaded, nullptr) << row[0];
    ASSERT_EQ(loaded->entries.size(), 2u);
    EXPECT_EQ(loaded->entries[0]->signals.size(), 12u) << "the recorded leads and those derived from them";
    // The lengths are those the source was made with, 5000 for each of the 12 leads and 20000 for
    // the single lead, so a signal cut off by a kill would not match.
    for (const auto& [lead, signal] : loaded->entries[0]->signals) EXPECT_EQ(signal->samples.size(), 5000u) << lead;
    EXPECT_EQ(loaded->entries[1]->GetSignal(0)->samples.size(), 20000u);
  }
  // The total of imports is the kills and the two that ran undisturbed, one before and one after
  // them.
  std::printf("%d examinations stored by %d imports, %d of them whole (%lld ms each)\n", exams, kills + 2,
              completed, spanMs);
}

// ---- Import: hostile files -----------------------------------------------------------

namespace {

// A loopback port that counts who knocks.
class Listener {
 public:
  // The port is left at zero, so the system picks a free one, and getsockname tells which it was.
  // It is bound to the loopback address only.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // The socket does not block, so accept returns -1 at once when nobody has connected. The system
  // completes connections by itself and queues them, so an attempt made during an import is still
  // found when this is asked afterwards.
  bool Knocked() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }

 private:
  int fd_;
  int port_;
};

}  // namespace

TEST_F(ExchangeTest, HostileFilesAreRefusedAndTouchNothingOutside) {
  const std::string good = SmallFile();
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
  // Relies on the export beginning with exactly this prolog, which the byte-for-byte test checks.
  // The cases put a document type between the two parts.
  const std::string body = good.substr(prolog.size());
  const fs::path secret = dir_ / "secret.txt";
  WriteBytes(secret, "SECRET-CONTENT");
  Listener listener;
  const std::string http = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.dtd";
  const std::string name = "<name>" + Utf8ToCp1251("Малов Марк") + "</name>";
  // Entity a is 10 characters long, and each letter up to j repeats the one before it ten times: b
  // gives 100 characters, c 1000 and j 10,000,000,000. The document type must be refused before
  // anything is expanded.
  std::string bomb = "<!DOCTYPE Zelmora8Win32v8ExportData [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) bomb += std::string("&") + char(c - 1) + ";";
    bomb += "\">";
  }
  bomb += "]>";

  struct Case {
    const char* what;
    std::string bytes;
    int refusal;  // the first error's text
  };
  // Each case spoils one thing in a file that is otherwise valid, so the expected error can have
  // only that cause. Replaced changes the first match: for signals and marks that is in the
  // 12-lead entry, while <size>800 exists only in the single-lead one.
  const std::vector<Case> cases = {
      {"external file entity",
       prolog + "<!DOCTYPE Zelmora8Win32v8ExportData [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]>" +
           Replaced(body, name, "<name>&x;</name>"),
       Txt::ErrDoctype},
      {"http entity",
       prolog + "<!DOCTYPE Zelmora8Win32v8ExportData [<!ENTITY x SYSTEM \"" + http + "\">]>" +
           Replaced(body, name, "<name>&x;</name>"),
       Txt::ErrDoctype},
      {"external DTD", prolog + "<!DOCTYPE Zelmora8Win32v8ExportData SYSTEM \"" + http + "\">" + body, Txt::ErrDoctype},
      {"entity bomb", prolog + bomb + Replaced(body, name, "<name>&j;</name>"), Txt::ErrDoctype},
      {"negative size", Replaced(good, "<size>800</size>", "<size>-800</size>"), Txt::ErrBadValue},
      {"size beyond the samples", Replaced(good, "<size>800</size>", "<size>801</size>"), Txt::ErrSizeMismatch},
      {"sampling 0", Replaced(good, "<sampling>1000</sampling>", "<sampling>0</sampling>"), Txt::ErrBadValue},
      {"signal named 99", Replaced(good, "<Signal><name>0</name>", "<Signal><name>99</name>"), Txt::ErrBadValue},
      {"marks of a lead 12", Replaced(good, "<RefPoints><name>11</name>", "<RefPoints><name>12</name>"),
       Txt::ErrBadValue},
      {"missing RefPoints", [&] {
         std::string b = good;
         // Cuts the marks of lead 5 out, closing tag included; 12 is the length of "</RefPoints>".
         const std::size_t at = b.find("<RefPoints><name>5</name>");
         b.erase(at, b.find("</RefPoints>", at) + 12 - at);
         return b;
       }(),
       Txt::ErrMissingMarks},
      {"marks out of order", Replaced(good, "<PBeg>", "<QWave>1</QWave><PBeg>"), Txt::ErrOutOfOrder},
      {"mark beyond the samples", Replaced(good, "<TEnd>", "<TEnd>99999"), Txt::ErrMarkOutside},
      {"a 12-lead lead missing", Replaced(good, "<Signal><name>7</name>", "<Signal><name>2</name>"),
       Txt::ErrMissingSignal},
      {"samples not hexadecimal", Replaced(good, "<data>", "<data>ZZZZZZZZ"), Txt::ErrBadSamples},
      {"70-character name", Replaced(good, name, "<name>" + std::string(70, 'A') + "</name>"), Txt::ErrTextTooLong},
      {"unknown country", Replaced(good, "<countryCode></countryCode>", "<countryCode>QQ</countryCode>"),
       Txt::ErrBadValue},
      {"not a number", Replaced(good, "<HR7>", "<HR7>6O"), Txt::ErrNotNumber},
      {"impossible date", Replaced(good, "<birthDate>1950-05-17", "<birthDate>1950-02-30"), Txt::ErrBadDate},
      {"empty sex", Replaced(good, "<sex>M</sex>", "<sex></sex>"), Txt::ErrBadValue},
      {"truncated", good.substr(0, good.size() / 2), Txt::ErrParse},
      {"character 7", Replaced(good, "<diagnose>", "<diagnose>\x07"), Txt::ErrParse},
      {"character 7 as a reference", Replaced(good, "<diagnose>", "<diagnose>&#7;"), Txt::ErrParse},
      {"a character windows-1251 lacks",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Replaced(Cp1251ToUtf8(body), Cp1251ToUtf8(name), "<name>\xE4\xB8\xAD</name>"),
       Txt::ErrBadCharacter},
      {"another root", prolog + "<Other>" + body + "</Other>", Txt::ErrOutOfOrder},
      {"examination before the card",
       Replaced(good, "<Patient><MedicalCard>", "<Patient><Examination></Examination><MedicalCard>"),
       Txt::ErrOutOfOrder},
      {"signal field before its name", Replaced(good, "<Signal><name>0</name>", "<Signal><status>1</status><name>0</name>"),
       Txt::ErrOutOfOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that fail after the card leave their patient in the shared target, so the count is
    // taken anew for each case.
    const int patientsBefore = TargetCount("PATIENT");
    Z8Import import(&Target(), &xui_);
    const int last = import.ImportBytes(c.bytes, c.what);
    const ImportSummary& s = import.Summary();
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.firstError.id, c.refusal) << SummaryText(s);
    // A patient whose card was read whole is stored; no examination is.
    EXPECT_EQ(TargetCount("PATIENT"), patientsBefore + s.patientsStored) << SummaryText(s);
    // The import returns a patient's id exactly when it stored one, and 0 when it stored none.
    EXPECT_EQ(last != 0, s.patientsStored == 1);
    EXPECT_EQ(TargetCount("EXAMINATION"), 0);
    // The content of the secret file must not reach the user through an error text either.
    EXPECT_EQ(SummaryText(s).find("SECRET"), std::string::npos);
  }
  // Asked after all cases, so it covers the entity and the external document type that name this
  // port.
  EXPECT_FALSE(listener.Knocked()) << "no request left the program";
  EXPECT_EQ(xui_.summaries.size(), cases.size()) << "every refusal is reported";

  // The same file unchanged is stored.
  const int patientsBefore = TargetCount("PATIENT");
  // Shows that the refusals came from the changes and not from the sample file itself.
  Z8Import import(&Target(), &xui_);
  EXPECT_NE(import.ImportBytes(good, "good"), 0);
  EXPECT_TRUE(import.Summary().complete) << SummaryText(import.Summary());
  EXPECT_EQ(TargetCount("PATIENT"), patientsBefore + 1);
  EXPECT_EQ(TargetCount("EXAMINATION"), 1);
}

// Markup inside a value is not the format: the examination or the patient card
// it stands in is refused with the element and its line, nothing of it is
// stored, and the rest of the file is.
TEST_F(ExchangeTest, MarkupInsideAValueRefusesItsExaminationOrPatientAndTheRestIsStored) {
  Patient first = StorePatient("Первов Пётр", 'M', 1950);
  Patient second = StorePatient("Второва Вера", 'F', 1962);
  // The examinations get 04:05:06 and 04:06:06, so the time alone tells whose examination was
  // kept.
  int minute = 0;
  for (int id : {first.id, second.id}) {
    auto exam = z8test::SyntheticExamination('S', id, 500, 800);
    WholeSeconds(*exam, At(2024, 2, 3, 4, 5 + minute++, 6));
    Store(*exam);
  }
  const std::string good = ReadBytes(Export({first.id, second.id}, dir_ / "markup.xml"));
  std::string summaries;  // what the user reads, left for a person to look at

  struct Case {
    const char* what;
    std::string from, to;  // the first `from` of the file becomes `to`
    std::string inner;     // the element inside the value, on a line of its own
    const char* value;
    bool patientRefused;   // else its examination
  };
  // Most changes put a line feed before the inner element. Its line then differs from that of the
  // value's opening tag, and the test can tell that the reported line is the inner element's.
  // Every first match lies in the first patient, so the second must come through untouched.
  const std::vector<Case> cases = {
      {"conclusion", "<conclusion>", "<conclusion>" + Utf8ToCp1251("Заключение \n<b>врача</b> итог"), "<b>",
       "conclusion", false},
      {"city", "<city>", "<city>" + Utf8ToCp1251("Ниж\n<i>ний</i> Новгород"), "<i>", "city", true},
      {"name", "<name>", "<name>" + Utf8ToCp1251("Первов \n<b>Пётр</b> "), "<b>", "name", true},
      {"a value of an entry", "<systPressure>", "<systPressure>1\n<sup>2</sup>0", "<sup>", "systPressure", false},
      {"nested deeper", "<diagnose>", "<diagnose>" + Utf8ToCp1251("ИБС\n<span><b>II</b></span> ФК"), "<span>",
       "diagnose", false},
      {"a mark of a lead", "<RefPoints><name>5</name><PBeg>", "<RefPoints><name>5</name><PBeg>\n<v/>", "<v/>", "PBeg",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Replaced(good, c.from, c.to);
    const int line = LineAt(bytes, bytes.find(c.inner));
    // Takes the bare name out of the tag, up to the first '/' or '>': "<b>" gives b and "<v/>"
    // gives v.
    const std::string inner = c.inner.substr(1, c.inner.find_first_of("/>") - 1);
    const int patientsBefore = TargetCount("PATIENT");
    const int examsBefore = TargetCount("EXAMINATION");
    xui_.summaries.clear();
    Z8Import import(&Target(), &xui_);
    const int last = import.ImportBytes(bytes, c.what);
    const ImportSummary& s = import.Summary();
    const std::string text = SummaryText(s);
    summaries += text + "\n\n";

    EXPECT_FALSE(s.complete) << text;
    // Not complete and yet not stopped: the run went on to the end of the file past what it
    // refused.
    EXPECT_FALSE(s.stopped) << text;
    EXPECT_EQ(s.firstError.id, Txt::ErrMarkupInValue) << text;
    EXPECT_EQ(s.firstError.args, (std::vector<std::string>{inner, c.value})) << text;
    EXPECT_EQ(s.firstErrorLine, line) << text;
    const std::string said = "Первая ошибка (строка " + std::to_string(line) + "): элемент " + inner +
                             " стоит внутри значения элемента " + c.value;
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    ASSERT_EQ(s.leftOut.size(), 1u) << text;
    // The flag tells an examination left out from a patient left out.
    EXPECT_EQ(s.leftOut[0].examination, !c.patientRefused);
    EXPECT_EQ(s.leftOut[0].line, line);
    ASSERT_EQ(xui_.summaries.size(), 1u) << "a file not stored whole is reported";

    // Nothing of what was refused is in the archive; the rest of the file is.
    EXPECT_EQ(s.patientsStored, c.patientRefused ? 1 : 2);
    EXPECT_EQ(s.patientsSkipped, c.patientRefused ? 1 : 0);
    // One examination in either case, the second patient's. A refused card takes its examination
    // with it, and that one is not counted as refused on its own.
    EXPECT_EQ(s.examinationsStored, 1);
    EXPECT_EQ(s.examinationsRefused, c.patientRefused ? 0 : 1);
    EXPECT_EQ(TargetCount("PATIENT"), patientsBefore + s.patientsStored);
    EXPECT_EQ(TargetCount("EXAMINATION"), examsBefore + 1);
    ASSERT_EQ(import.ImportedIds().size(), std::size_t(s.patientsStored));
    // The id returned belongs to the last patient stored, which shows that reading continued
    // behind the refused part.
    EXPECT_EQ(Target().GetPatient(last).name, "Второва Вера");
    const std::unique_ptr<Examination> kept = OnlyExamination(last);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->creationDate, At(2024, 2, 3, 4, 6, 6));
    EXPECT_EQ(kept->entries.size(), 2u);
    if (c.patientRefused) {
      EXPECT_NE(text.find("не записан (строка " + std::to_string(line) + "): элемент " + inner +
                          " стоит внутри значения элемента " + c.value),
                std::string::npos)
          << text;
    } else {
      // Only the examination was refused here, so its patient is stored and must be left without
      // any.
      const int firstId = import.ImportedIds().front();
      EXPECT_EQ(Target().GetPatient(firstId).name, "Первов Пётр");
      std::vector<int> ids;
      Target().GetExaminationIds(firstId, ids);
      EXPECT_TRUE(ids.empty()) << "the refused examination is not stored";
      EXPECT_NE(text.find("Обследование пациента «Первов Пётр» не записано (строка " + std::to_string(line) + ")"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("Обследований не записано из-за ошибок в файле: 1."), std::string::npos) << text;
    }
    EXPECT_NE(text.find("Файл прочитан до конца, но не всё из него записано в архив."), std::string::npos) << text;
    // The same target archive runs every case: the patients stored are taken away again.
    for (int id : import.ImportedIds()) Target().DeletePatient(id);
  }

  // A refusal and, later in the file, an error that stops the run: the summary gives both.
  std::string both = Replaced(good, "<conclusion>", "<conclusion><b/>");
  // The last pressure of the file belongs to the second patient, so this error comes after the
  // refused conclusion of the first.
  const std::size_t pressure = both.rfind("<systPressure>");
  both.replace(pressure, both.find("</systPressure>", pressure) - pressure, "<systPressure>abc");
  Z8Import import(&Target(), &xui_);
  import.ImportBytes(both, "both");
  const ImportSummary& s = import.Summary();
  const std::string text = SummaryText(s);
  summaries += text + "\n";
  EXPECT_TRUE(s.stopped);
  EXPECT_FALSE(s.complete);
  // The two are kept apart: firstError is the earliest problem of the file, stopError the one that
  // ended the run.
  EXPECT_EQ(s.firstError.id, Txt::ErrMarkupInValue);
  EXPECT_EQ(s.stopError.id, Txt::ErrNotNumber);
  EXPECT_NE(text.find("Импорт прерван: файл прочитан не полностью."), std::string::npos) << text;
  EXPECT_NE(text.find("Импорт остановлен (строка " + std::to_string(LineAt(both, pressure)) +
                      "): в элементе systPressure ожидается число, а стоит «abc»"),
            std::string::npos)
      << text;
  WriteBytes(z8test::TestOutputFolder("exchange") / "markup-summaries.txt", summaries);
}

// Every patient the summary counts as skipped is named there with why and the
// line of the end of its card.
TEST_F(ExchangeTest, EverySkippedPatientHasItsReasonAndLineInTheSummary) {
  Patient dup = StorePatient("Дублев Денис", 'M', 1966);
  Patient other = StorePatient("Новиков Нил", 'M', 1980);
  const std::string good = ReadBytes(Export({dup.id, other.id}, dir_ / "skipped.xml"));
  // Makes the first patient of the file a duplicate; the second has no match in the target.
  Patient archived;
  archived.name = "Дублев Денис";
  archived.sex = 'M';
  archived.birthDate = dup.birthDate;
  Target().AddPatient(archived, false);
  const std::string otherName = "<name>" + Utf8ToCp1251("Новиков Нил") + "</name>";

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> said;  // one line per patient skipped, without the line number's value
  };
  // A birth date of 1899-12-30, day zero of the date count, is treated as no date, and an empty
  // name as no name. Both leave the file valid, so the patients are skipped and the run is still
  // complete.
  const std::vector<Case> cases = {
      {"duplicate check cancelled", good, {"Пациент «Дублев Денис» не записан (строка %): проверка на повтор отменена"}},
      {"no name, no birth date",
       Replaced(Replaced(good, otherName, "<name></name>"), "<birthDate>1966-05-17</birthDate>",
                "<birthDate>1899-12-30</birthDate>"),
       {"Пациент «Дублев Денис» не записан (строка %): в карточке нет даты рождения",
        "Пациент «» не записан (строка %): в карточке нет имени пациента"}},
  };
  // -1 is the answer of a user who cancels the duplicate check.
  targetPrecheck_.answer = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& bytes = c.bytes;
    Z8Import import(&Target(), &xui_);
    import.ImportBytes(bytes, c.what);
    const ImportSummary& s = import.Summary();
    const std::string text = SummaryText(s);
    EXPECT_TRUE(s.complete) << text;
    EXPECT_EQ(s.patientsSkipped, int(c.said.size())) << text;
    ASSERT_EQ(s.leftOut.size(), c.said.size()) << text;
    std::vector<std::size_t> cardEnds;
    // Collects where each card ends; position i belongs to patient i of the file, and the expected
    // line is taken from there.
    for (std::size_t at = bytes.find("</MedicalCard>"); at != std::string::npos; at = bytes.find("</MedicalCard>", at + 1))
      cardEnds.push_back(at);
    for (std::size_t i = 0; i < c.said.size(); ++i) {
      const std::size_t card = c.said.size() == 1 ? 0 : i;
      std::string line = c.said[i];
      // The expected text has % in place of the line, as the number depends on the bytes of the
      // export.
      line.replace(line.find('%'), 1, std::to_string(LineAt(bytes, cardEnds[card])));
      EXPECT_EQ(s.leftOut[i].line, LineAt(bytes, cardEnds[card]));
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
  }
}

// A file that leaves out far more than the summary lists: the summary keeps
// the first ten with why and where and counts the rest, so that a run holds no
// more for a million refusals than for eleven; the file's first error is its
// first refused examination even when skipped patients fill the list before it.
TEST_F(ExchangeTest, ManyLeftOutKeepOnlyTheListedOnesAndCountTheRest) {
  const std::string good = SmallFile("Отказов Олег");
  // Cuts out the one patient element with both its tags, so it can be repeated between the
  // original head and tail of the file.
  const std::size_t from = good.find("<Patient>"), to = good.rfind("</Patient>") + std::strlen("</Patient>");
  const std::string patient = good.substr(from, to - from);
  const std::string nameless = Replaced(patient, "<name>" + Utf8ToCp1251("Отказов Олег") + "</name>", "<name></name>");
  const int skipped = 12, refused = 30;
  std::string refusedExams;
  // Markup inside the comment is enough to have each of these refused, although they carry nothing
  // else.
  for (int i = 0; i < refused; ++i) refusedExams += "<Examination><comment><b/></comment></Examination>";
  std::string body;
  for (int i = 0; i < skipped; ++i) body += nameless;
  // The 12 nameless patients come first and fill the list of ten. The 30 refused examinations
  // follow inside a patient that is valid, ahead of its one good examination.
  body += Replaced(patient, "<Examination>", refusedExams + "<Examination>");
  const std::string bytes = good.substr(0, from) + body + good.substr(to);

  Z8Import import(&Target(), &xui_);
  import.ImportBytes(bytes, "many");
  const ImportSummary& s = import.Summary();
  const std::string text = SummaryText(s);
  EXPECT_FALSE(s.complete) << text;
  EXPECT_FALSE(s.stopped) << text;
  EXPECT_EQ(s.patientsSkipped, skipped);
  EXPECT_EQ(s.examinationsRefused, refused);
  EXPECT_EQ(s.patientsStored, 1);
  EXPECT_EQ(s.examinationsStored, 1);
  // 12 patients and 30 examinations make 42 in the count, while the list stops at kListedLeftOut.
  EXPECT_EQ(s.leftOutCount, skipped + refused);
  ASSERT_EQ(s.leftOut.size(), kListedLeftOut) << text;
  for (const LeftOut& l : s.leftOut) {
    EXPECT_FALSE(l.examination);
    EXPECT_EQ(l.why.id, Txt::SkipNoName);
  }
  // A skipped patient is not an error of the file, so the first error is a refused examination
  // even though none of those made it into the list.
  EXPECT_EQ(s.firstError.id, Txt::ErrMarkupInValue) << text;
  EXPECT_EQ(s.firstError.args, (std::vector<std::string>{"b", "comment"})) << text;
  EXPECT_EQ(Count(text, "Пациент «» не записан (строка"), kListedLeftOut) << text;
  EXPECT_EQ(Count(text, "Обследование пациента «Отказов Олег» не записано"), 0u) << text;
  // 42 left out less the ten listed gives 32.
  EXPECT_NE(text.find("Не записано ещё: " + std::to_string(skipped + refused - 10) + "."), std::string::npos)
      << text;
  EXPECT_NE(text.find("Обследований не записано из-за ошибок в файле: " + std::to_string(refused) + "."),
            std::string::npos)
      << text;
  ASSERT_EQ(xui_.summaries.size(), 1u);
  EXPECT_EQ(xui_.summaries[0].leftOut.size(), kListedLeftOut);
}

TEST_F(ExchangeTest, OversizedTextsAndFilesAreRefusedBeforeTheyAreHeld) {
  const std::string good = SmallFile();
  // A 200-MB comment: refused once the element's cap is passed, long before its end.
  const fs::path huge = dir_ / "huge.xml";
  {
    std::ofstream out(huge, std::ios::binary);
    // 9 is the length of "<comment>", so the long text starts right behind the opening tag.
    const std::size_t at = good.find("<comment>") + 9;
    out << good.substr(0, at);
    // One block of 1 MiB is written 200 times, so the test itself does not hold the text in
    // memory.
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) out << chunk;
    out << good.substr(at);
  }
  Z8Import import(&Target(), &xui_);
  import.Import(huge.string());
  EXPECT_EQ(import.Summary().firstError.id, Txt::ErrTextTooLong);
  EXPECT_EQ(Format(import.Summary().firstError), "текст элемента comment длиннее 65536 знаков");
  EXPECT_EQ(TargetCount("EXAMINATION"), 0);
  // Taken after the first import, since the card before the long comment may have been stored. The
  // two refused imports below must not change it.
  const int patients = TargetCount("PATIENT");

  ImportLimits small;
  // One byte less than the file has, so the limit is passed by the smallest amount.
  small.maxFileBytes = good.size() - 1;
  Z8Import capped(&Target(), &xui_, small);
  const fs::path file = dir_ / "good.xml";
  WriteBytes(file, good);
  EXPECT_EQ(capped.Import(file.string()), 0);
  EXPECT_EQ(capped.Summary().firstError.id, Txt::ErrFileTooLarge);
  // The same importer is used again, and its summary must then describe this run and not the one
  // before.
  EXPECT_EQ(capped.Import((dir_ / "missing.xml").string()), 0);
  EXPECT_EQ(capped.Summary().firstError.id, Txt::ErrFileOpen);
  EXPECT_EQ(TargetCount("PATIENT"), patients);
}

TEST_F(ExchangeTest, ImportReadsWhatTheFormatAllows) {
  // A single-lead entry: the signal keeps its name; CR LF and the date come back as written.
  Patient p = StorePatient("Форматов Фёдор", 'M', 1970);
  auto exam = z8test::SyntheticExamination('S', p.id, 500, 800);
  // A name other than the one the entry had shows that the file's name is what comes back.
  exam->entries[1]->GetSignal(0)->SetName("V1");
  WholeSeconds(*exam, At(2009, 3, 7, 14, 5, 9));
  Store(*exam);
  std::string bytes = ReadBytes(Export({p.id}, dir_ / "format.xml"));
  // Samples in lower case digits are read as well.
  const std::size_t data = bytes.rfind("<data>") + 6;
  std::transform(bytes.begin() + long(data), bytes.begin() + long(bytes.find("</data>", data)),
                 bytes.begin() + long(data), [](char c) { return char(std::tolower(c)); });
  Z8Import import(&Target(), &xui_);
  const int id = import.ImportBytes(bytes, "format.xml");
  ASSERT_TRUE(import.Summary().complete) << SummaryText(import.Summary());
  const std::unique_ptr<Examination> loaded = OnlyExamination(id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->creationDate, At(2009, 3, 7, 14, 5, 9));
  EXPECT_EQ(loaded->entries[1]->GetSignal(0)->name, "V1");
  // Compared with the examination in memory, so the digits changed to lower case must give the
  // very same numbers.
  EXPECT_EQ(loaded->entries[1]->GetSignal(0)->samples, exam->entries[1]->GetSignal(0)->samples);
  EXPECT_EQ(loaded->conclusion, exam->conclusion);
}

namespace {

// Every patient of `ids` (in `module`) with its examinations, loaded.
struct LoadedPatient {
  Patient patient;
  // An examination that cannot be loaded stays in the list as a null pointer, so the count is kept
  // and the caller has to test each one.
  std::vector<std::shared_ptr<Examination>> examinations;
};
std::vector<LoadedPatient> LoadPatients(TZ8DataModule& module, const std::vector<int>& ids) {
  std::vector<LoadedPatient> out;
  for (int id : ids) {
    LoadedPatient p{module.GetPatient(id), {}};
    std::vector<int> exams;
    module.GetExaminationIds(id, exams);
    // Sorted by id, so the order does not depend on how the archive lists them and two results can
    // be compared by position.
    std::sort(exams.begin(), exams.end());
    for (int e : exams) p.examinations.emplace_back(module.LoadExamination(e, nullptr));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

TEST_F(ExchangeTest, WhitespaceBetweenElementsChangesNothing) {
  // Samples long enough that a signal's text passes the cap of other texts.
  std::vector<int> ids;
  for (int k = 0; k < 2; ++k) {
    Patient p = StorePatient("Отступов Олег " + std::to_string(k), 'M', 1960 + k);
    ids.push_back(p.id);
    // Eight digits for each sample: 10000 samples make 80,000 characters and 30000 make 240,000,
    // both above the 65536 allowed for a text such as the comment.
    auto exam = z8test::SyntheticExamination(k == 0 ? 'S' : 'A', p.id, 10000, 30000);
    WholeSeconds(*exam, At(2024, 6, 1, 8, k, 0));
    Store(*exam);
  }
  const fs::path file = Export(ids, dir_ / "spaces.xml");
  const std::string bytes = ReadBytes(file);

  const fs::path formatted = dir_ / "formatted.xml";
  // Runs through the shell, hence the single quotes around the paths. A missing xmllint gives a
  // result other than 0 and ends the test.
  const std::string command = "xmllint --format '" + file.string() + "' > '" + formatted.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (xmllint comes with libxml2-utils)";
  const std::string indented = ReadBytes(formatted);
  // Makes sure the tool did re-indent: both patients must start on a line of their own, or the
  // comparison would be between two equal files.
  ASSERT_GT(Count(indented, "\n  <Patient>"), 1u) << "re-indented: " << indented.substr(0, 200);
  std::string crlf = bytes;
  // 19 is the length of the two tags together. After a replacement they are no longer adjacent, so
  // searching on from the same place finds the next pair.
  for (std::size_t at = crlf.find("</Patient><Patient>"); at != std::string::npos; at = crlf.find("</Patient><Patient>", at))
    crlf.replace(at, 19, "</Patient>\r\n<Patient>");
  crlf = Replaced(crlf, "</Patient></Zelmora8Win32v8ExportData>", "</Patient>\r\n</Zelmora8Win32v8ExportData>\r\n");

  // The unchanged file is imported first into the same target, and the variants are compared with
  // what that gave and not with the source.
  Z8Import original(&Target(), &xui_);
  original.ImportBytes(bytes, "spaces.xml");
  ASSERT_TRUE(original.Summary().complete) << SummaryText(original.Summary());
  const std::vector<LoadedPatient> expected = LoadPatients(Target(), original.ImportedIds());
  ASSERT_EQ(expected.size(), 2u);

  const std::pair<const char*, std::string> variants[] = {{"xmllint --format", indented},
                                                          {"CR LF between patients", crlf}};
  for (const auto& [what, variant] : variants) {
    SCOPED_TRACE(what);
    Z8Import import(&Target(), &xui_);
    import.ImportBytes(variant, what);
    const ImportSummary& s = import.Summary();
    EXPECT_TRUE(s.complete) << SummaryText(s);
    EXPECT_EQ(s.patientsStored, 2);
    EXPECT_EQ(s.examinationsStored, 2);
    const std::vector<LoadedPatient> got = LoadPatients(Target(), import.ImportedIds());
    // The loop below indexes both lists by k.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      ExpectSamePatient(expected[k].patient, got[k].patient);
      ASSERT_EQ(got[k].examinations.size(), 1u);
      ASSERT_TRUE(got[k].examinations[0]);
      ExpectSameExamination(*expected[k].examinations[0], *got[k].examinations[0]);
    }
  }
}

TEST_F(ExchangeTest, LeadsOfDifferentRatesInOneEntryAreRefused) {
  // The 1000 Hz of the sample file is changed in two ways: in one signal only, which must be
  // refused, and in all of them, which must be accepted.
  const std::string good = SmallFile("Частотов Чеслав");
  // Lead 0 of the 12-lead entry is the file's first signal.
  const std::string mixed = Replaced(good, "<sampling>1000</sampling>", "<sampling>500</sampling>");
  std::string same = good;
  // Each replacement removes the text searched for, so the loop ends although it starts from the
  // front every time. 15 is the length of "<sampling>1000<".
  for (std::size_t at = same.find("<sampling>1000<"); at != std::string::npos; at = same.find("<sampling>1000<"))
    same.replace(at, 15, "<sampling>500<");
  Z8Import refused(&Target(), &xui_);
  refused.ImportBytes(mixed, "mixed.xml");
  const ImportSummary& s = refused.Summary();
  EXPECT_FALSE(s.complete);
  // The message gives entry, time, both leads and both rates, so the user can find the place
  // without opening the file.
  EXPECT_EQ(Format(s.firstError), "запись 1 обследования от 2024-03-01 10:00:00: отведение 0 записано с частотой 500 Гц, "
                                  "а отведение 1 — с частотой 1000 Гц");
  // Found where lead 1 ends, its rate read.
  EXPECT_EQ(s.firstErrorLine, LineAt(mixed, mixed.find("</Signal>", mixed.find("<Signal><name>1</name>"))));
  EXPECT_EQ(TargetCount("EXAMINATION"), 0);

  // One rate other than 1000 for every lead is no reason to refuse.
  Z8Import accepted(&Target(), &xui_);
  const int id = accepted.ImportBytes(same, "same.xml");
  ASSERT_TRUE(accepted.Summary().complete) << SummaryText(accepted.Summary());
  const std::unique_ptr<Examination> loaded = OnlyExamination(id);
  ASSERT_TRUE(loaded);
  for (const auto& entry : loaded->entries)
    for (const auto& [lead, signal] : entry->signals) EXPECT_EQ(signal->sampling, 500) << lead;
}

TEST_F(ExchangeTest, AnExaminationThePatientHoldsAlreadyIsNotStoredAgain) {
  Patient p = StorePatient("Повторов Пров", 'M', 1955);
  // Two examinations a day apart, on 1 and 2 February.
  for (int k = 0; k < 2; ++k) {
    auto exam = z8test::SyntheticExamination('S', p.id, 500, 800);
    // Milliseconds, as a recording has them; the file carries whole seconds.
    exam->creationDate = At(2024, 2, 1 + k, 11, 0, 0) + 0.25 / 86400;
    Store(*exam);
  }
  const std::string bytes = ReadBytes(Export({p.id}, dir_ / "twice.xml"));
  // The quarter of a second does not appear in the file. The comparison with the archive has to
  // allow for that, or the first case would store both examinations again.
  const std::string firstDate = "<creationDate>2024-02-01 11:00:00</creationDate>";
  ASSERT_NE(bytes.find(firstDate), std::string::npos);
  // The first examination without its single-lead entry: other entry kinds.
  std::string fewer = bytes;
  {
    // The second <Entry> of the file is the single-lead one of the first examination; 8 is the
    // length of "</Entry>".
    const std::size_t second = fewer.find("<Entry>", fewer.find("<Entry>") + 1);
    fewer.erase(second, fewer.find("</Entry>", second) + 8 - second);
  }
  struct Case {
    const char* what;
    std::string bytes;
    int stored, alreadyThere;
  };
  // The numbers are examinations stored and examinations found there already. They add up to the
  // two of the file, so a changed time or set of entries makes one examination new while the other
  // is still recognised.
  const Case cases[] = {
      {"the export read back", bytes, 0, 2},
      {"one second later", Replaced(bytes, firstDate, "<creationDate>2024-02-01 11:00:01</creationDate>"), 1, 1},
      {"other entries", fewer, 1, 1},
  };
  // Read back into the archive it came from, onto the same patient.
  precheck_.answer = z8test::FakePrecheckDialog::kChooseFirstRow;
  // A running total, as the cases store into one archive: 2 after the first, 3 after the second
  // and 4 after the third.
  int exams = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xui_.summaries.clear();
    Z8Import import(module_.get(), &xui_);
    EXPECT_EQ(import.ImportBytes(c.bytes, c.what), p.id);
    const ImportSummary& s = import.Summary();
    EXPECT_TRUE(s.complete) << SummaryText(s);
    EXPECT_EQ(s.patientsMatched, 1);
    EXPECT_EQ(s.examinationsStored, c.stored);
    EXPECT_EQ(s.examinationsAlreadyThere, c.alreadyThere);
    exams += c.stored;
    EXPECT_EQ(One("select count(*) from EXAMINATION"), std::to_string(exams));
    // An examination recognised as present must not leave an empty row behind, one without
    // entries.
    EXPECT_EQ(One("select count(*) from EXAMINATION EX where (select count(*) from EXAMINATION_ENTRY EN "
                  "where EN.EXAMINATION_ID = EX.EXAMINATION_ID) = 0"),
              "0");
    ASSERT_EQ(xui_.summaries.size(), 1u) << "examinations left out are reported";
    const std::string text = SummaryText(xui_.summaries[0]);
    EXPECT_NE(text.find("Обследований, которые уже были в архиве (повторно не записаны): " +
                        std::to_string(c.alreadyThere) + "."),
              std::string::npos)
        << text;
  }
  // Twice into another archive: the second run finds both there.
  targetPrecheck_.answer = z8test::FakePrecheckDialog::kChooseFirstRow;
  // The first run stores the patient and both examinations. The second matches the patient and, by
  // the times in whole seconds on both sides, finds both examinations.
  for (int run = 0; run < 2; ++run) {
    Z8Import import(&Target(), &xui_);
    import.ImportBytes(bytes, "twice.xml");
    EXPECT_EQ(import.Summary().examinationsStored, run == 0 ? 2 : 0);
    EXPECT_EQ(import.Summary().examinationsAlreadyThere, run == 0 ? 0 : 2);
  }
  EXPECT_EQ(TargetCount("EXAMINATION"), 2);
}

TEST_F(ExchangeTest, ReplacedValuesAreCountedInTheSummary) {
  std::string bytes = SmallFile("Заменов Захар");
  // An unknown sex and, on the next line, an unknown lead system are two of the three
  // replacements; the lower-case Cyrillic letter of the second patient is the third.
  bytes = Replaced(bytes, "<sex>M</sex>", "<sex>X</sex>");
  // The examination on a line of its own, so its line differs from the card's.
  bytes = Replaced(bytes, "<leadSystem>S</leadSystem>", "\r\n<leadSystem>Q</leadSystem>");
  const std::string second = SmallFile("Заменова Зоя");
  const std::size_t body = second.find("<Patient>");
  // Appends the second file's patient element before the closing root tag, which makes one file of
  // two patients; 10 is the length of "</Patient>".
  bytes = Replaced(bytes, "</Zelmora8Win32v8ExportData>",
                   Replaced(second.substr(body, second.rfind("</Patient>") + 10 - body), "<sex>M</sex>", "<sex>" + Utf8ToCp1251("ж") + "</sex>") +
                       "</Zelmora8Win32v8ExportData>");
  Z8Import import(&Target(), &xui_);
  import.ImportBytes(bytes, "replaced.xml");
  const ImportSummary& s = import.Summary();
  ASSERT_TRUE(s.complete) << SummaryText(s);
  EXPECT_EQ(s.replacements, 3);
  EXPECT_EQ(s.firstReplacementLine, 2);
  ASSERT_EQ(import.ImportedIds().size(), 2u);
  // The values the format gives such texts are kept.
  EXPECT_EQ(Target().GetPatient(import.ImportedIds()[0]).sex, 'F');
  EXPECT_EQ(Target().GetPatient(import.ImportedIds()[1]).sex, 'F');
  const std::unique_ptr<Examination> loaded = OnlyExamination(import.ImportedIds()[0]);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->leadSystem, 'S');
  ASSERT_EQ(xui_.summaries.size(), 1u) << "a complete import with replaced values is reported";
  const std::string text = SummaryText(xui_.summaries[0]);
  EXPECT_NE(text.find("Значений заменено: 3; первое (строка 2): значение «X» элемента sex записано как «F»."),
            std::string::npos)
      << text;

  // The values the format knows are no replacement.
  Z8Import plain(&Target(), &xui_);
  // Guards against counting ordinary values: M and S pass through unchanged and leave the count at
  // 0.
  plain.ImportBytes(SmallFile("Простов Пров"), "plain.xml");
  EXPECT_EQ(plain.Summary().replacements, 0);
}

// ---- Fuzz ------------------------------------------------------------------------------

TEST_F(ExchangeTest, FuzzedFilesNeverCrashAndNeverStoreHalfAnExamination) {
  const std::string good = SmallFile();
  // A fixed seed makes every run edit the file in the same way, so a failing run number can be
  // repeated.
  std::mt19937 random(20261213);
  const char* const tokens[] = {"<", ">", "&", "&amp;", "]]>", "<!--", "999999999", "-1", "</Entry>",
                                "<Entry>", "<RefPoints>", "</Signal>", "\x07", "\xFF", "&#0;", "<!DOCTYPE a>"};
  int stored = 0, refused = 0;
  // Counts how often each error text came first, for the line printed at the end. It shows how
  // widely the edits reach into the import's checks.
  std::map<int, int> reasons;
  constexpr int kRuns = 120;  // bounded: a few seconds, also under the sanitizers
  // Most of the file is sample digits; edits land mostly among the elements.
  std::vector<std::size_t> markup;  // positions outside the sample digits
  // Jumps from <data> to its closing tag, so neither the digits nor the opening tag are listed,
  // while the closing tag is.
  for (std::size_t i = 0; i < good.size();) {
    if (good.compare(i, 6, "<data>") == 0) {
      i = good.find("</data>", i);
      continue;
    }
    markup.push_back(i++);
  }
  // The leaves' texts, for edits that keep the file well-formed.
  struct Leaf {
    std::size_t open, text, close, end;  // "<x>" at open, text from text to close, "</x>" ends at end
  };
  std::vector<Leaf> leaves;
  // Goes through the closing tags and looks back for the tag before each. In "<a><b>1</b></a>" the
  // tag before </b> is <b>, so b is a leaf. The one before </a> is </b>, so a is a parent and is
  // passed over. Sample data is left out as well.
  for (std::size_t close = good.find("</"); close != std::string::npos; close = good.find("</", close + 2)) {
    const std::size_t text = good.rfind('>', close) + 1;
    const std::size_t open = good.rfind('<', text - 1);
    if (good[open + 1] == '/' || good.compare(open, 6, "<data>") == 0) continue;
    leaves.push_back({open, text, close, good.find('>', close) + 1});
  }
  // Limits and near misses of several fields: empty, negative, one above the largest 32-bit
  // number, words, an impossible date, an overlong text, and values that are valid in some other
  // element.
  const std::string values[] = {"", "-1", "0", "999999999", "2147483648", "abc", "12", "99", "1.5E-5",
                                "1899-12-30", "2026-02-29 25:61:61", std::string(300, 'z'), Utf8ToCp1251("Ёж"),
                                "0100000002010000", "M", "A", "3"};
  for (int run = 0; run < kRuns; ++run) {
    std::string bytes = good;
    // Even runs change the content of a well-formed file and so reach the checks behind the
    // parser. Odd runs damage the bytes themselves.
    if (run % 2 == 0) {
      // A leaf's value replaced, or a whole leaf left out: the file stays well-formed.
      const int edits = 1 + int(random() % 3);
      std::vector<Leaf> picked;
      for (int k = 0; k < edits; ++k) picked.push_back(leaves[random() % leaves.size()]);
      // From the back of the file to the front: positions were taken from the unchanged file, and
      // an edit moves only what lies behind it.
      std::sort(picked.begin(), picked.end(), [](const Leaf& a, const Leaf& b) { return a.open > b.open; });
      // A leaf drawn twice must be edited once, as its recorded end no longer fits after the first
      // edit. The sort has put equal ones next to each other, as std::unique needs.
      picked.erase(std::unique(picked.begin(), picked.end(), [](const Leaf& a, const Leaf& b) { return a.open == b.open; }),
                   picked.end());
      for (const Leaf& l : picked) {
        // One time in four the whole leaf goes, tags included; otherwise only its text is
        // exchanged.
        if (random() % 4 == 0)
          bytes.erase(l.open, l.end - l.open);
        else
          bytes.replace(l.text, l.close - l.text, values[random() % std::size(values)]);
      }
    } else {
      const int edits = 1 + int(random() % 3);
      for (int k = 0; k < edits; ++k) {
        // One edit in eight may land anywhere, sample digits included. Listed positions refer to
        // the unchanged file, and earlier edits may have shortened this one, hence the modulo.
        const std::size_t pick = random() % 8 == 0 ? random() : markup[random() % markup.size()];
        const std::size_t at = pick % bytes.size();
        // Of nine draws two overwrite a byte, two delete up to 16 bytes, three insert a token, one
        // cuts the file off and one copies a piece of up to 199 bytes to another place.
        switch (random() % 9) {
          case 0: case 1: bytes[at] = char(random()); break;
          case 2: case 3: bytes.erase(at, 1 + random() % 16); break;
          case 4: case 5: case 6: bytes.insert(at, tokens[random() % std::size(tokens)]); break;
          case 7: bytes.resize(at); break;
          case 8: bytes.insert(at, bytes.substr(random() % bytes.size(), random() % 200)); break;
        }
        // Cutting at position 0 or deleting can leave nothing, and the next edit would divide by a
        // size of zero.
        if (bytes.empty()) bytes = "<";
      }
    }
    // All runs share one target, so each is measured against the counts just before it.
    const int patientsBefore = TargetCount("PATIENT");
    const int examsBefore = TargetCount("EXAMINATION");
    Z8Import import(&Target(), &xui_);
    import.ImportBytes(bytes, "fuzz");
    const ImportSummary& s = import.Summary();
    (s.complete ? stored : refused)++;
    ++reasons[s.firstError.id];
    // What a run reports is what the archive holds, and every examination is whole.
    EXPECT_EQ(TargetCount("PATIENT"), patientsBefore + s.patientsStored) << "run " << run;
    EXPECT_EQ(TargetCount("EXAMINATION"), examsBefore + s.examinationsStored) << "run " << run;
    // The sample's examination has two entries, and so must each one stored; any other number
    // would mean that half an examination was kept.
    EXPECT_EQ(TargetCount("EXAMINATION_ENTRY"), 2 * TargetCount("EXAMINATION")) << "run " << run;
  }
  std::cout << "fuzz: " << stored << " files read whole, " << refused << " refused; first errors by text id:";
  for (const auto& [id, n] : reasons) std::cout << " " << id << "x" << n;
  std::cout << "\n";
  // If no file were refused, the edits would not have reached the import's checks and the test
  // would prove nothing.
  EXPECT_GT(refused, 0);
}
