#include "exchange/z8export.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <vector>

#include "archive/z8datamodule.h"
#include "exchange/exchangefields.h"
#include "exchange/exchangeformat.h"
#include "exchange/xmlstream.h"
#include "model/examination.h"

namespace fs = std::filesystem;
using namespace z8::exchange;
using xmlw::chardata;
using xmlw::endtag;
using xmlw::tag;

namespace z8::exchange {

ExportError::ExportError(ExchangeText text)
    : std::runtime_error(Format(text)), text_(std::move(text)) {}

// The exchange file's bytes: every line feed reaches the file as carriage
// return plus line feed, as the format's text mode has it. The first write
// error is kept and everything after it dropped.
class TextFileBuffer : public std::streambuf {
 public:
  explicit TextFileBuffer(int fd) : fd_(fd), buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  ~TextFileBuffer() override { Close(); }

  // Flushes and closes; false when any write failed (`error` then holds errno).
  bool Close() {
    if (fd_ < 0) return error_ == 0;
    Flush();
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
  }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return Flush() ? 0 : -1; }

 private:
  bool Flush() {
    const char* p = pbase();
    const char* end = pptr();
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (error_ != 0 || fd_ < 0) return false;
    out_.clear();
    for (; p != end; ++p) {
      if (*p == '\n') out_ += '\r';
      out_ += *p;
    }
    std::size_t done = 0;
    while (done < out_.size()) {
      ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return false;
      }
      done += std::size_t(n);
    }
    return true;
  }

  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
  std::string out_;
};

}  // namespace z8::exchange

namespace {

// A leaf element: start tag, text, end tag, also for an empty text.
void Leaf(xmlw::XmlStream& xml, const char* name, std::string_view text) {
  xml << tag(name) << chardata() << text << endtag();
}
void IntLeaf(xmlw::XmlStream& xml, const char* name, std::int64_t v) { Leaf(xml, name, IntText(v)); }
void FloatLeaf(xmlw::XmlStream& xml, const char* name, double v) { Leaf(xml, name, FloatText(v)); }
// A text of the program (UTF-8) in the file's code page.
void TextLeaf(xmlw::XmlStream& xml, const char* name, const std::string& utf8) {
  Leaf(xml, name, Utf8ToCp1251(utf8));
}
void CharLeaf(xmlw::XmlStream& xml, const char* name, char c) { Leaf(xml, name, std::string(1, c)); }

std::string WithoutBoldMarks(std::string text) {
  std::erase(text, '\x07');
  return text;
}

// The leads whose samples the archive keeps; the others it derives on loading.
bool WritesSignal(char leadSystem, int lead) {
  switch (leadSystem) {
    case 'S': return lead < 2 || lead > 5;
    case 'A': return lead != 2;
    default: return true;
  }
}

// The position of the lead's averaged-complex mark of that kind, found by
// kind: a single-lead complex holds its marks at other places than a 12-lead one.
int MarkPosition(const ExaminationEntry& e, int lead, RefPointKind kind) {
  auto it = e.qrsData.find(lead);
  if (it == e.qrsData.end() || it->second->complexes.empty()) return NotDefined;
  for (const RefPoint& r : it->second->complexes.front())
    if (r.kind == kind) return r.position;
  return NotDefined;
}

// A file beside the target that no one else uses.
int CreateTemporary(const fs::path& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target;
    candidate += "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".part";
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      name = candidate.string();
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Z8Export::Z8Export(TZ8DataModule* dataModule, const std::string& fileName, ExchangeUi* ui)
    : dataModule_(dataModule), fileName_(fileName), ui_(ui), errorsUnderWay_(std::uncaught_exceptions()) {
  int fd = CreateTemporary(fs::path(fileName), tempName_);
  if (fd < 0) {
    ExchangeText why{FormText::Exchange::ExportCannotCreate, {std::strerror(errno)}};
    tempName_.clear();
    Fail(why);
    // The destructor does not run for a constructor that throws.
    if (ui_) ui_->ShowExportNotWritten({FormText::Exchange::ExportNotWritten, {fileName_, Format(failure_)}});
    throw ExportError(failure_);
  }
  file_ = std::make_unique<TextFileBuffer>(fd);
  stream_ = std::make_unique<std::ostream>(file_.get());
  writer_ = std::make_unique<xmlw::XmlStream>(*stream_, "windows-1251");
  *writer_ << xmlw::prolog() << tag("Zelmora8Win32v8ExportData");
}

Z8Export::~Z8Export() {
  if (std::uncaught_exceptions() > errorsUnderWay_ && !failed_) {
    failed_ = true;
    toldByHandler_ = true;
  }
  const bool complete = !failed_ && !cancelled_;
  // The root after complete patients; after a failure the file is dropped anyway.
  if (complete) *writer_ << endtag();
  writer_.reset();
  stream_->flush();
  stream_.reset();
  if (complete && !file_->Close()) Fail({FormText::Exchange::ExportWriteFailed, {std::strerror(file_->error())}});
  file_.reset();

  std::error_code ec;
  if (!failed_ && !cancelled_) {
    fs::rename(tempName_, fileName_, ec);
    if (!ec) return;
    Fail({FormText::Exchange::ExportWriteFailed, {ec.message()}});
  }
  fs::remove(tempName_, ec);
  if (ui_ && !toldByHandler_) {
    ExchangeText why = cancelled_ && !failed_ ? ExchangeText{FormText::Exchange::ExportCancelled, {}} : failure_;
    ui_->ShowExportNotWritten({FormText::Exchange::ExportNotWritten, {fileName_, Format(why)}});
  }
}

void Z8Export::Cancel() { cancelled_ = true; }

void Z8Export::Fail(ExchangeText why) {
  if (failed_) return;  // the first failure is the one worth reporting
  failed_ = true;
  failure_ = std::move(why);
}

void Z8Export::ProcessMessages() {
  if (ui_) ui_->ProcessMessages();
}

void Z8Export::CheckWritten() {
  if (file_->error() != 0 || !*stream_) {
    ExchangeText why{FormText::Exchange::ExportWriteFailed, {std::strerror(file_->error() ? file_->error() : EIO)}};
    Fail(why);
    throw ExportError(why);
  }
}

void Z8Export::ExportPatient(int patientId) {
  try {
    Patient patient;
    dataModule_->GetPatient(patientId, patient);
    xmlw::XmlStream& xml = *writer_;
    xml << tag("Patient");
    WriteMedicalCard(patient, xml);
    xml << tag("Examinations");
    ProcessMessages();
    std::vector<int> ids;
    dataModule_->GetExaminationIds(patient.id, ids);
    for (int id : ids) {
      ProcessMessages();
      std::unique_ptr<Examination> exam(dataModule_->LoadExamination(id, nullptr));
      // The data module has shown why; an examination left out would be a
      // file reported as complete that is not.
      if (!exam) throw ExportError({FormText::Exchange::ExportExamUnreadable, {std::to_string(id)}});
      WriteExamination(*exam, xml);
      exam.reset();
      CheckWritten();
      ProcessMessages();
    }
    xml << endtag() << endtag();  // Examinations, Patient
    CheckWritten();
  } catch (const ExportError& e) {
    Fail(e.text());
    throw;
  } catch (const std::exception& e) {
    Fail({FormText::Exchange::ErrArchive, {e.what()}});
    // A server that stopped answering is told, with its way back, by the
    // handler of the command; a box of the file's own before it would say
    // the engine's words as the reason.
    if (const auto* engine = dynamic_cast<const FbError*>(&e);
        engine && z8::archive::FaultOf(*engine) == z8::archive::ArchiveFault::ServerLost)
      toldByHandler_ = true;
    throw;
  } catch (...) {
    Fail({FormText::Exchange::ErrArchive, {}});
    throw;
  }
}

void Z8Export::WriteMedicalCard(const Patient& patient, xmlw::XmlStream& xml) {
  Patient card = patient;
  xml << tag("MedicalCard");
  for (const CardLeaf& leaf : CardLeaves()) {
    switch (leaf.kind) {
      case CardKind::Text: TextLeaf(xml, leaf.name, *leaf.text(card)); break;
      case CardKind::Sex: CharLeaf(xml, leaf.name, card.sex == 'M' ? 'M' : 'F'); break;
      case CardKind::BirthDate: Leaf(xml, leaf.name, DateText(card.birthDate)); break;
    }
  }
  xml << endtag();
}

void Z8Export::WriteExamination(Examination& exam, xmlw::XmlStream& xml) {
  xml << tag("Examination");
  Leaf(xml, "creationDate", DateTimeText(exam.creationDate));
  TextLeaf(xml, "diagnose", exam.diagnose);
  TextLeaf(xml, "comment", exam.comment);
  TextLeaf(xml, "conclusion", exam.conclusion);
  CharLeaf(xml, "leadSystem", exam.leadSystem);
  CharLeaf(xml, "examType", exam.examType);
  for (const auto& entryPtr : exam.entries) {
    ExaminationEntry& e = *entryPtr;
    const EntryData8& d8 = e.data8;
    xml << tag("Entry");
    Leaf(xml, "creationDate", DateTimeText(e.creationDate));
    IntLeaf(xml, "method", e.Is12Lead() ? 1 : 2);
    IntLeaf(xml, "systPressure", e.systPressure);
    IntLeaf(xml, "diastPressure", e.diastPressure);

    xml << tag("Parameters");
    for (const ParameterLeaf& leaf : ParameterLeaves()) {
      switch (leaf.kind) {
        case LeafKind::Integer: IntLeaf(xml, leaf.name, *leaf.integer(e)); break;
        case LeafKind::Floating: FloatLeaf(xml, leaf.name, *leaf.floating(e)); break;
        case LeafKind::Text: TextLeaf(xml, leaf.name, WithoutBoldMarks(*leaf.text(e))); break;
      }
    }
    xml << endtag();

    for (const auto& [lead, signal] : e.signals) {
      (void)signal;
      auto it = d8.pWaves.find(lead);
      const PWave none;  // what GetPWave adds for a lead without one
      const PWave& w = it != d8.pWaves.end() && it->second ? *it->second : none;
      xml << tag("P_Waves");
      IntLeaf(xml, "name", lead);
      IntLeaf(xml, "P_AMP_1", w.amp1);
      IntLeaf(xml, "P_DUR_1", w.dur1);
      IntLeaf(xml, "P_AMP_2", w.amp2);
      IntLeaf(xml, "P_DUR_2", w.dur2);
      xml << endtag();
    }
    for (const auto& [lead, signal] : e.signals) {
      (void)signal;
      xml << tag("RefPoints");
      IntLeaf(xml, "name", lead);
      IntLeaf(xml, "PBeg", MarkPosition(e, lead, RP_PBeg));
      IntLeaf(xml, "PEnd", MarkPosition(e, lead, RP_PEnd));
      IntLeaf(xml, "QWave", MarkPosition(e, lead, RP_QRSBeg));
      IntLeaf(xml, "TEnd", MarkPosition(e, lead, RP_TEnd));
      xml << endtag();
    }
    for (const auto& [lead, signal] : e.signals)
      if (WritesSignal(exam.leadSystem, lead)) WriteSignal(*signal, xml);
    xml << endtag();  // Entry
  }
  xml << endtag();  // Examination
}

void Z8Export::WriteSignal(const Signal& signal, xmlw::XmlStream& xml) {
  xml << tag("Signal");
  TextLeaf(xml, "name", signal.name);
  IntLeaf(xml, "size", static_cast<std::int64_t>(signal.samples.size()));
  IntLeaf(xml, "status", signal.status);
  IntLeaf(xml, "sampling", signal.sampling);
  Leaf(xml, "data", SamplesToHex(signal));
  xml << endtag();
}

std::string Z8Export::SamplesToHex(const Signal& signal) {
  std::string digits = SamplesToHexText(signal.samples);
  ProcessMessages();
  return digits;
}
