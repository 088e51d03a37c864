// The exchange file against real archives of the embedded engine: the bytes
// the export writes, a round trip archive -> file -> fresh archive compared
// field by field (recordings measured by the measurement library), the
// duplicate check and the one-unit-per-patient storing of the import, a table
// of hostile files, and a bounded fuzz run over the import.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "exchange/exchangeformat.h"
#include "exchange/z8export.h"
#include "exchange/z8import.h"
#include "model/datetime.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/exchange/exchangesamples.h"

namespace fs = std::filesystem;
using namespace z8::exchange;
namespace Txt = FormText::Exchange;

namespace {

class FakeExchangeUi : public ExchangeUi {
 public:
  void ProcessMessages() override { ++processed; }
  void ShowExportNotWritten(const ExchangeText& message) override { exportMessages.push_back(Format(message)); }
  void ShowImportSummary(const ImportSummary& summary) override { summaries.push_back(summary); }
  int processed = 0;
  std::vector<std::string> exportMessages;
  std::vector<ImportSummary> summaries;
};

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The text with the first occurrence of `from` replaced; fails the test when absent.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

fs::path OutputDir() {
  fs::path dir = fs::path(Z8_TEST_TMP).parent_path() / "test-output" / "exchange";
  fs::create_directories(dir);
  return dir;
}

double At(int y, int mo, int d, int h, int mi, int s) { return z8::EncodeDate(y, mo, d) + z8::EncodeTime(h, mi, s); }

using z8test::WholeSeconds;  // whole seconds: the file carries no milliseconds

class ExchangeTest : public z8test::ArchiveApiTest {
 protected:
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
    if (!target_) {
      const fs::path path = dir_ / "target.fdb";
      z8test::CreateArchive(path);
      target_ = std::make_unique<TZ8DataModule>(dir_, &targetUi_);
      target_->SetPrecheckDialog(&targetPrecheck_);
      target_->SetDisplayLocale(QLocale::c());
      EXPECT_EQ(target_->Connect(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey")), "");
    }
    return *target_;
  }

  // Stores the examination with all its entries in the source archive.
  void Store(Examination& exam) {
    module_->AddExamination(exam);
    for (std::size_t i = 0; i < exam.entries.size(); ++i) module_->AddExaminationEntry(exam, int(i));
  }

  fs::path Export(const std::vector<int>& ids, const fs::path& file) {
    Z8Export exporter(module_.get(), file.string(), &xui_);
    for (int id : ids) exporter.ExportPatient(id);
    return file;
  }

  // A small, valid file of one patient with a 12-lead ('S') and a single-lead entry.
  std::string SmallFile(const std::string& name = "Малов Марк") {
    Patient p = StorePatient(name, 'M', 1950);
    auto exam = z8test::SyntheticExamination('S', p.id, 500, 800);
    WholeSeconds(*exam, At(2024, 3, 1, 10, 0, 0));
    Store(*exam);
    return ReadBytes(Export({p.id}, dir_ / ("small" + std::to_string(++files_) + ".xml")));
  }

  int TargetCount(const char* table) {
    FbTransaction tr(Target().Z8DataBase, FbTransactionKind::ReadCommitted, true);
    FbStatement q(Target().Z8DataBase, tr, std::string("select count(*) from ") + table);
    q.Open();
    int n = q.GetInt(0);
    q.Close();
    return n;
  }

  FakeExchangeUi xui_;
  z8test::FakeUi targetUi_;
  z8test::FakePrecheckDialog targetPrecheck_;
  std::unique_ptr<TZ8DataModule> target_;
  int files_ = 0;
};

}  // namespace

// ---- Export ---------------------------------------------------------------------

TEST_F(ExchangeTest, ExportWritesTheExchangeFileByteForByte) {
  Patient empty = StorePatient("Пустов Павел");
  Patient p = StorePatient("Байтов Борис");
  auto s = z8test::SyntheticExamination('S', p.id, 100, 3);
  s->comment = "<b> & \"x\"";
  s->conclusion = "a\r\nb";
  s->entries[0]->data7.SetConclusion7("первая\n\x07вторая");
  s->entries[1]->GetSignal(0)->samples = {1, 258, -1};
  Store(*s);
  auto a = z8test::SyntheticExamination('A', p.id, 100, 3);
  Store(*a);

  const fs::path file = dir_ / "bytes.xml";
  Export({empty.id, p.id}, file);
  const std::string bytes = ReadBytes(file);

  const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<Zelmora8Win32v8ExportData>";
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  EXPECT_EQ(Count(bytes, "\n"), Count(bytes, "\r\n")) << "every line feed as CR LF";
  EXPECT_EQ(Count(bytes, "\r\r"), 0u);
  EXPECT_NE(bytes.find("<Patient><MedicalCard><name>" + Utf8ToCp1251("Пустов Павел") + "</name><privateCode>"
                       "</privateCode><sex>M</sex><birthDate>1960-05-17</birthDate><phone1></phone1><phone2></phone2>"),
            std::string::npos);
  EXPECT_NE(bytes.find("</MedicalCard><Examinations/></Patient>"), std::string::npos);
  EXPECT_NE(bytes.find("<comment>&lt;b&gt; &amp; &quot;x&quot;</comment>"), std::string::npos);
  EXPECT_NE(bytes.find("<conclusion>a&#13;\r\nb</conclusion>"), std::string::npos);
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
  for (std::size_t at = bytes.find("<Entry>"); at != std::string::npos;) {
    const std::size_t end = bytes.find("</Entry>", at);
    const std::string entry = bytes.substr(at, end - at);
    signals.push_back(Count(entry, "<Signal>"));
    EXPECT_EQ(Count(entry, "<P_Waves>"), Count(entry, "<RefPoints>"));
    const std::size_t p0 = entry.find("<Parameters>"), p1 = entry.find("</Parameters>");
    EXPECT_EQ(Count(entry.substr(p0, p1 - p0), "</"), 28u) << "28 leaves of both measurement sets";
    at = bytes.find("<Entry>", end);
  }
  std::sort(signals.begin(), signals.end());
  EXPECT_EQ(signals, std::vector<std::size_t>({1, 1, 8, 11})) << "'S' 8 signals, 'A' 11, single-lead 1";
  EXPECT_EQ(Count(bytes, "<P_Waves>"), 12u + 1 + 12 + 1);
  EXPECT_TRUE(xui_.exportMessages.empty());
  EXPECT_GT(xui_.processed, 0);
  for (const auto& f : fs::directory_iterator(dir_)) EXPECT_NE(f.path().extension(), ".part") << f.path();
}

TEST_F(ExchangeTest, ACancelledOrFailedExportLeavesNoFileAndSaysSo) {
  Patient p = StorePatient("Отменов Олег");
  Store(*z8test::SyntheticExamination('S', p.id, 100, 100));
  const fs::path file = dir_ / "kept.xml";
  WriteBytes(file, "old");
  auto parts = [&] {
    int n = 0;
    for (const auto& f : fs::directory_iterator(dir_)) n += f.path().extension() == ".part";
    return n;
  };
  {
    Z8Export exporter(module_.get(), file.string(), &xui_);
    exporter.ExportPatient(p.id);
    EXPECT_EQ(parts(), 1);
    exporter.Cancel();
  }
  EXPECT_EQ(ReadBytes(file), "old") << "an existing file stays as it was";
  EXPECT_EQ(parts(), 0);
  ASSERT_EQ(xui_.exportMessages.size(), 1u);
  EXPECT_EQ(xui_.exportMessages[0], "Файл " + file.string() + " не записан: экспорт прерван пользователем");

  // A folder that does not exist: refused at once.
  const std::string nowhere = (dir_ / "no-such-folder" / "x.xml").string();
  EXPECT_THROW(Z8Export(module_.get(), nowhere, &xui_), ExportError);
  ASSERT_EQ(xui_.exportMessages.size(), 2u);
  EXPECT_EQ(xui_.exportMessages[1].rfind("Файл " + nowhere + " не записан: не удалось создать файл (", 0), 0u);

  // The archive fails in the middle of the export.
  {
    Z8Export exporter(module_.get(), file.string(), &xui_);
    exporter.ExportPatient(p.id);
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

// ---- Round trip -------------------------------------------------------------------

namespace {

std::string WithoutBold(std::string t) {
  std::erase(t, '\x07');
  return t;
}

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

int Mark(const ExaminationEntry& e, int lead, int kind) {
  auto it = e.qrsData.find(lead);
  if (it == e.qrsData.end() || it->second->complexes.empty()) return -1;
  for (const RefPoint& r : it->second->complexes.front())
    if (r.kind == kind) return r.position;
  return -1;
}

// Every field the file carries, as the archive gives it back on both sides.
void ExpectSameExamination(const Examination& a, const Examination& b) {
  EXPECT_EQ(b.creationDate, a.creationDate);
  EXPECT_EQ(b.diagnose, a.diagnose);
  EXPECT_EQ(b.comment, a.comment);
  EXPECT_EQ(b.conclusion, a.conclusion);
  EXPECT_EQ(b.leadSystem, a.leadSystem);
  EXPECT_EQ(b.doctor.id, 0);
  ASSERT_EQ(b.entries.size(), a.entries.size());
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const ExaminationEntry &x = *a.entries[i], &y = *b.entries[i];
    EXPECT_EQ(y.kind, x.kind);
    EXPECT_EQ(y.creationDate, x.creationDate);
    EXPECT_EQ(y.systPressure, x.systPressure);
    EXPECT_EQ(y.diastPressure, x.diastPressure);
    const EntryData7 &x7 = x.data7, &y7 = y.data7;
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

    const int leads = x.Is12Lead() ? 12 : 1;
    for (int lead = 0; lead < leads; ++lead) {
      SCOPED_TRACE("lead " + std::to_string(lead));
      for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(Mark(y, lead, kind), Mark(x, lead, kind)) << "kind " << kind;
      auto xw = x.data8.pWaves.find(lead);
      auto yw = y.data8.pWaves.find(lead);
      ASSERT_NE(xw, x.data8.pWaves.end());
      ASSERT_NE(yw, y.data8.pWaves.end());
      EXPECT_EQ(yw->second->amp1, xw->second->amp1);
      EXPECT_EQ(yw->second->dur1, xw->second->dur1);
      EXPECT_EQ(yw->second->amp2, xw->second->amp2);
      EXPECT_EQ(yw->second->dur2, xw->second->dur2);
    }
    ASSERT_EQ(y.signals.size(), x.signals.size());
    for (const auto& [lead, xs] : x.signals) {
      SCOPED_TRACE("signal " + std::to_string(lead));
      ASSERT_TRUE(y.signals.count(lead));
      const Signal& ys = *y.signals.at(lead);
      EXPECT_EQ(ys.name, xs->name);
      EXPECT_EQ(ys.sampling, xs->sampling);
      EXPECT_EQ(ys.status, xs->status);
      EXPECT_TRUE(ys.samples == xs->samples) << ys.samples.size() << " vs " << xs->samples.size();
    }
  }
}

}  // namespace

TEST_F(ExchangeTest, RoundTripThroughAFreshArchiveKeepsEveryField) {
  const fs::path data(Z8_DATA_DIR);
  if (!z8test::ExchangeRecordingsPresent(data)) GTEST_SKIP() << "recordings not found in " << data;
  z8test::ExchangeSamples samples = z8test::MakeExchangeSamples(data);
  std::cout << samples.measurement << "\n";
  z8test::StoreExchangeSamples(*module_, samples);
  const Patient& first = samples.patients[0];
  const Patient& second = samples.patients[1];

  const fs::path file = Export({first.id, second.id}, OutputDir() / "export.xml");
  Z8Import import(&Target(), &xui_);
  const int last = import.Import(file.string());
  const ImportSummary& summary = import.Summary();
  WriteBytes(OutputDir() / "import.txt", SummaryText(summary) + "\n");

  EXPECT_TRUE(summary.complete) << SummaryText(summary);
  EXPECT_EQ(summary.patientsStored, 2);
  EXPECT_EQ(summary.examinationsStored, 2);
  EXPECT_TRUE(xui_.summaries.empty()) << "a complete import is not reported";
  EXPECT_TRUE(import.FatalErrors().empty());
  ASSERT_EQ(import.ImportedIds().size(), 2u);
  EXPECT_EQ(last, import.ImportedIds()[1]);

  const int sourceIds[] = {first.id, second.id};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("patient " + std::to_string(k));
    ExpectSamePatient(module_->GetPatient(sourceIds[k]), Target().GetPatient(import.ImportedIds()[k]));
    std::vector<int> a, b;
    module_->GetExaminationIds(sourceIds[k], a);
    Target().GetExaminationIds(import.ImportedIds()[k], b);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    std::unique_ptr<Examination> x(module_->LoadExamination(a[0], nullptr));
    std::unique_ptr<Examination> y(Target().LoadExamination(b[0], nullptr));
    ASSERT_TRUE(x && y);
    ExpectSameExamination(*x, *y);
  }
}

// ---- Import: duplicates and one unit per patient -----------------------------------

TEST_F(ExchangeTest, TheDuplicateCheckDecidesForEveryPatient) {
  Patient dup = StorePatient("Дублев Денис", 'M', 1966);
  Patient other = StorePatient("Новиков Нил", 'M', 1980);
  for (int id : {dup.id, other.id}) {
    auto exam = z8test::SyntheticExamination('S', id, 500, 800);
    WholeSeconds(*exam, At(2024, 1, 2, 3, 4, 5));
    Store(*exam);
  }
  const fs::path file = Export({dup.id, other.id}, dir_ / "dups.xml");
  Patient archived;
  archived.name = "Дублев Денис";
  archived.sex = 'M';
  archived.birthDate = dup.birthDate;
  Target().AddPatient(archived, false);

  // Cancelled for the first: only the second patient and its examination are stored.
  targetPrecheck_.answer = -1;
  Z8Import import(&Target(), &xui_);
  const int last = import.Import(file.string());
  EXPECT_EQ(targetPrecheck_.shown.size(), 1u);
  EXPECT_EQ(import.Summary().patientsStored, 1);
  EXPECT_EQ(import.Summary().patientsSkipped, 1);
  EXPECT_TRUE(import.Summary().complete);
  EXPECT_EQ(last, import.ImportedIds().back());
  EXPECT_EQ(Target().GetPatient(last).name, "Новиков Нил");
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
  EXPECT_EQ(ids.size(), 1u);
}

TEST_F(ExchangeTest, AFailureInsideAPatientStoresNothingOfThatPatient) {
  Patient first = StorePatient("Первов Пётр", 'M', 1950);
  Patient second = StorePatient("Вторых Виктор", 'M', 1951);
  for (int id : {first.id, second.id, second.id}) {
    auto exam = z8test::SyntheticExamination('S', id, 500, 800);
    WholeSeconds(*exam, At(2024, 1, 2, 3, 4, 5));
    Store(*exam);
  }
  std::string bytes = ReadBytes(Export({first.id, second.id}, dir_ / "two.xml"));
  // The second examination of the second patient holds "abc" as its pressure.
  const std::size_t at = bytes.rfind("<systPressure>");
  bytes.replace(at, bytes.find("</systPressure>", at) - at, "<systPressure>abc");
  // A patient matched to an archived one loses the examinations it got as well.
  for (bool matched : {false, true}) {
    SCOPED_TRACE(matched ? "matched" : "new");
    if (matched) {
      Patient archived;
      archived.name = "Вторых Виктор";
      archived.sex = 'M';
      archived.birthDate = second.birthDate;
      Target().AddPatient(archived, false);
      targetPrecheck_.answer = z8test::FakePrecheckDialog::kChooseFirstRow;
    }
    const int patientsBefore = TargetCount("PATIENT");
    const int examsBefore = TargetCount("EXAMINATION");
    xui_.summaries.clear();
    Z8Import import(&Target(), &xui_);
    const int last = import.ImportBytes(bytes, "two.xml");
    const ImportSummary& s = import.Summary();
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.firstError.id, Txt::ErrNotNumber);
    EXPECT_GT(s.firstErrorLine, 1);
    EXPECT_EQ(s.rolledBackPatient, "Вторых Виктор");
    EXPECT_EQ(s.patientsSkipped, 1);
    EXPECT_EQ(s.examinationsStored, 1);
    EXPECT_EQ(TargetCount("EXAMINATION"), examsBefore + 1) << "the first patient's examination only";
    EXPECT_EQ(TargetCount("PATIENT"), patientsBefore + (matched ? 0 : 1));
    EXPECT_EQ(Target().GetPatient(last).name, "Первов Пётр");
    ASSERT_EQ(xui_.summaries.size(), 1u);
    const std::string text = SummaryText(xui_.summaries[0]);
    EXPECT_NE(text.find("Импорт прерван: файл прочитан не полностью."), std::string::npos) << text;
    EXPECT_NE(text.find("в элементе systPressure ожидается число, а стоит «abc»"), std::string::npos) << text;
  }
}

// ---- Import: hostile files -----------------------------------------------------------

namespace {

// A loopback port that counts who knocks.
class Listener {
 public:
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
  const std::string body = good.substr(prolog.size());
  const fs::path secret = dir_ / "secret.txt";
  WriteBytes(secret, "SECRET-CONTENT");
  Listener listener;
  const std::string http = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.dtd";
  const std::string name = "<name>" + Utf8ToCp1251("Малов Марк") + "</name>";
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
    Z8Import import(&Target(), &xui_);
    EXPECT_EQ(import.ImportBytes(c.bytes, c.what), 0);
    const ImportSummary& s = import.Summary();
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.firstError.id, c.refusal) << SummaryText(s);
    EXPECT_EQ(TargetCount("PATIENT"), 0) << SummaryText(s);
    EXPECT_EQ(TargetCount("EXAMINATION"), 0);
    EXPECT_EQ(SummaryText(s).find("SECRET"), std::string::npos);
  }
  EXPECT_FALSE(listener.Knocked()) << "no request left the program";
  EXPECT_EQ(xui_.summaries.size(), cases.size()) << "every refusal is reported";

  // The same file unchanged is stored.
  Z8Import import(&Target(), &xui_);
  EXPECT_NE(import.ImportBytes(good, "good"), 0);
  EXPECT_TRUE(import.Summary().complete) << SummaryText(import.Summary());
  EXPECT_EQ(TargetCount("PATIENT"), 1);
}

TEST_F(ExchangeTest, OversizedTextsAndFilesAreRefusedBeforeTheyAreHeld) {
  const std::string good = SmallFile();
  // A 200-MB comment: refused once the element's cap is passed, long before its end.
  const fs::path huge = dir_ / "huge.xml";
  {
    std::ofstream out(huge, std::ios::binary);
    const std::size_t at = good.find("<comment>") + 9;
    out << good.substr(0, at);
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) out << chunk;
    out << good.substr(at);
  }
  Z8Import import(&Target(), &xui_);
  EXPECT_EQ(import.Import(huge.string()), 0);
  EXPECT_EQ(import.Summary().firstError.id, Txt::ErrTextTooLong);
  EXPECT_EQ(Format(import.Summary().firstError), "текст элемента comment длиннее 65536 знаков");

  ImportLimits small;
  small.maxFileBytes = good.size() - 1;
  Z8Import capped(&Target(), &xui_, small);
  const fs::path file = dir_ / "good.xml";
  WriteBytes(file, good);
  EXPECT_EQ(capped.Import(file.string()), 0);
  EXPECT_EQ(capped.Summary().firstError.id, Txt::ErrFileTooLarge);
  EXPECT_EQ(capped.Import((dir_ / "missing.xml").string()), 0);
  EXPECT_EQ(capped.Summary().firstError.id, Txt::ErrFileOpen);
  EXPECT_EQ(TargetCount("PATIENT"), 0);
}

TEST_F(ExchangeTest, ImportReadsWhatTheFormatAllows) {
  // A single-lead entry: the signal keeps its name; CR LF and the date come back as written.
  Patient p = StorePatient("Форматов Фёдор", 'M', 1970);
  auto exam = z8test::SyntheticExamination('S', p.id, 500, 800);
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
  std::vector<int> ids;
  Target().GetExaminationIds(id, ids);
  ASSERT_EQ(ids.size(), 1u);
  std::unique_ptr<Examination> loaded(Target().LoadExamination(ids[0], nullptr));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->creationDate, At(2009, 3, 7, 14, 5, 9));
  EXPECT_EQ(loaded->entries[1]->GetSignal(0)->name, "V1");
  EXPECT_EQ(loaded->entries[1]->GetSignal(0)->samples, exam->entries[1]->GetSignal(0)->samples);
  EXPECT_EQ(loaded->conclusion, exam->conclusion);
}

// ---- Fuzz ------------------------------------------------------------------------------

TEST_F(ExchangeTest, FuzzedFilesNeverCrashAndNeverStoreHalfAPatient) {
  const std::string good = SmallFile();
  std::mt19937 random(20261213);
  const char* const tokens[] = {"<", ">", "&", "&amp;", "]]>", "<!--", "999999999", "-1", "</Entry>",
                                "<Entry>", "<RefPoints>", "</Signal>", "\x07", "\xFF", "&#0;", "<!DOCTYPE a>"};
  int stored = 0, refused = 0;
  std::map<int, int> reasons;
  constexpr int kRuns = 120;  // bounded: a few seconds, also under the sanitizers
  // Most of the file is sample digits; edits land mostly among the elements.
  std::vector<std::size_t> markup;  // positions outside the sample digits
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
  for (std::size_t close = good.find("</"); close != std::string::npos; close = good.find("</", close + 2)) {
    const std::size_t text = good.rfind('>', close) + 1;
    const std::size_t open = good.rfind('<', text - 1);
    if (good[open + 1] == '/' || good.compare(open, 6, "<data>") == 0) continue;
    leaves.push_back({open, text, close, good.find('>', close) + 1});
  }
  const std::string values[] = {"", "-1", "0", "999999999", "2147483648", "abc", "12", "99", "1.5E-5",
                                "1899-12-30", "2026-02-29 25:61:61", std::string(300, 'z'), Utf8ToCp1251("Ёж"),
                                "0100000002010000", "M", "A", "3"};
  for (int run = 0; run < kRuns; ++run) {
    std::string bytes = good;
    if (run % 2 == 0) {
      // A leaf's value replaced, or a whole leaf left out: the file stays well-formed.
      const int edits = 1 + int(random() % 3);
      std::vector<Leaf> picked;
      for (int k = 0; k < edits; ++k) picked.push_back(leaves[random() % leaves.size()]);
      std::sort(picked.begin(), picked.end(), [](const Leaf& a, const Leaf& b) { return a.open > b.open; });
      picked.erase(std::unique(picked.begin(), picked.end(), [](const Leaf& a, const Leaf& b) { return a.open == b.open; }),
                   picked.end());
      for (const Leaf& l : picked) {
        if (random() % 4 == 0)
          bytes.erase(l.open, l.end - l.open);
        else
          bytes.replace(l.text, l.close - l.text, values[random() % std::size(values)]);
      }
    } else {
      const int edits = 1 + int(random() % 3);
      for (int k = 0; k < edits; ++k) {
        const std::size_t pick = random() % 8 == 0 ? random() : markup[random() % markup.size()];
        const std::size_t at = pick % bytes.size();
        switch (random() % 9) {
          case 0: case 1: bytes[at] = char(random()); break;
          case 2: case 3: bytes.erase(at, 1 + random() % 16); break;
          case 4: case 5: case 6: bytes.insert(at, tokens[random() % std::size(tokens)]); break;
          case 7: bytes.resize(at); break;
          case 8: bytes.insert(at, bytes.substr(random() % bytes.size(), random() % 200)); break;
        }
        if (bytes.empty()) bytes = "<";
      }
    }
    const int patientsBefore = TargetCount("PATIENT");
    const int examsBefore = TargetCount("EXAMINATION");
    Z8Import import(&Target(), &xui_);
    import.ImportBytes(bytes, "fuzz");
    const ImportSummary& s = import.Summary();
    (s.complete ? stored : refused)++;
    ++reasons[s.firstError.id];
    // What a run reports is what the archive holds: a refused patient leaves nothing.
    EXPECT_EQ(TargetCount("PATIENT"), patientsBefore + s.patientsStored) << "run " << run;
    EXPECT_EQ(TargetCount("EXAMINATION"), examsBefore + s.examinationsStored) << "run " << run;
    EXPECT_EQ(TargetCount("EXAMINATION_ENTRY"), 2 * TargetCount("EXAMINATION")) << "run " << run;
  }
  std::cout << "fuzz: " << stored << " files read whole, " << refused << " refused; first errors by text id:";
  for (const auto& [id, n] : reasons) std::cout << " " << id << "x" << n;
  std::cout << "\n";
  EXPECT_GT(refused, 0);
}
