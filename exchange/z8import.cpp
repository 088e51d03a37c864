/*
 * Reads an exchange XML document with the Xerces SAX parser and hands each patient and examination
 * to the archive writer as its element ends, without building a tree of the document. Both import
 * entry points check the size and go on to Run, which drives the parser; its callbacks collect
 * text, and level_ selects the reader that takes the finished value. A value that cannot be
 * accepted throws ImportRefusal, which ends the run, except for markup inside a card or
 * examination value, where just that patient or examination is passed over. Counts and errors end
 * up in one summary, which Finish completes and may show.
 */
#include "exchange/z8import.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "archive/z8datamodule.h"
#include "exchange/exchangefields.h"
#include "exchange/exchangeformat.h"
#include "exchange/z8saxhandlers.h"

using namespace z8::exchange;
namespace Txt = FormText::Exchange;

namespace {

// The export writes the same name as its root tag, so a change here has to be made there too, or
// exported files are refused at their first element.
constexpr char16_t kRoot[] = u"Zelmora8Win32v8ExportData";

// XMLCh holds UTF-16 units, so the cast changes no data. A null pointer gives an empty view;
// otherwise the view borrows the caller's buffer and must not be kept beyond the callback.
std::u16string_view View(const XMLCh* s) {
  return s ? std::u16string_view(reinterpret_cast<const char16_t*>(s)) : std::u16string_view();
}

std::string Utf8(const XMLCh* s) { return Utf16ToUtf8(View(s)); }

// A value as the user sees it in a message: short, whatever the file held.
std::string Quoted(std::u16string_view text) {
  // The limit counts UTF-16 units before conversion: a value of 41 units is shown as its first 40
  // and an ellipsis, one of 40 is shown whole.
  constexpr std::size_t kShown = 40;
  std::string shown = Utf16ToUtf8(text.substr(0, kShown));
  if (text.size() > kShown) shown += "…";
  return shown;
}

// Int, Float and DateTime ask this before they convert, so a digit from another script is refused
// and never reaches the parsing functions. An empty text passes here and is left to them.
bool IsAscii(std::u16string_view t) {
  for (char16_t c : t)
    if (c > 0x7F) return false;
  return true;
}

}  // namespace

namespace z8::exchange {

// The function-local static runs Initialize once, even with several threads calling, and Terminate
// when the program ends. If the constructor throws, the static counts as not constructed and the
// next call tries again. Xerces objects must be gone before the static is destroyed.
void EnsureXercesPlatform() {
  struct Platform {
    Platform() {
      try {
        xercesc::XMLPlatformUtils::Initialize();
      } catch (const xercesc::XMLException& e) {
        throw std::runtime_error("XML parser initialisation failed: " + Utf8(e.getMessage()));
      }
    }
    ~Platform() { xercesc::XMLPlatformUtils::Terminate(); }
  };
  static Platform platform;
}

}  // namespace z8::exchange

// ---- Z8SAXHandlers -------------------------------------------------------------

Z8SAXHandlers::Z8SAXHandlers(TZ8DataModule* dataModule, std::vector<int>* importedIds, ExchangeUi* ui,
                             const ImportLimits& limits)
    : dataModule_(dataModule), importedIds_(importedIds), ui_(ui), limits_(limits), writer_(*dataModule, ui) {}

Z8SAXHandlers::~Z8SAXHandlers() = default;

// Returns 0 as long as the parser has set no locator. WithLine takes 0 to mean that the line is
// still unknown.
int Z8SAXHandlers::Line() const {
  return locator_ ? static_cast<int>(locator_->getLineNumber()) : 0;
}

// Does not return. Callers rely on the throw: Int, for instance, dereferences its optional
// straight after the check that calls this.
void Z8SAXHandlers::Refuse(int textId, std::vector<std::string> args) const {
  throw ImportRefusal{{textId, std::move(args)}, Line()};
}

// Answers every external entity with zero bytes from memory, so nothing is opened on disk or over
// the network. The parser takes ownership of the returned source; the final false keeps that
// source from freeing the static array.
xercesc::InputSource* Z8SAXHandlers::resolveEntity(const XMLCh* const, const XMLCh* const systemId) {
  static const XMLByte kNothing[1] = {0};
  return new xercesc::MemBufInputSource(kNothing, 0, systemId ? systemId : u"", false);
}

void Z8SAXHandlers::warning(const xercesc::SAXParseException& e) { warnings.push_back(Utf8(e.getMessage())); }

void Z8SAXHandlers::error(const xercesc::SAXParseException& e) { errors.push_back(Utf8(e.getMessage())); }

// Records and returns instead of throwing, so parse() can end normally after a fatal error. Run
// therefore looks at fatalErrors afterwards and reports the first one, for which the line is kept
// here.
void Z8SAXHandlers::fatalError(const xercesc::SAXParseException& e) {
  if (fatalErrors.empty()) firstFatalLine = static_cast<int>(e.getLineNumber());
  fatalErrors.push_back(Utf8(e.getMessage()));
}

// Called by the parser when it starts on a document. It resets the position within the document;
// the counters for the summary are left alone.
void Z8SAXHandlers::resetDocument() {
  level_ = 0;
  text_.clear();
  open_.clear();
  passOverDepth_ = 0;
}

// Called by Run after the exception has left the parser, so it depends on the patient state still
// being as it was at the stop. Between the start of Patient and its MedicalCard there is no
// patient_ yet, and the name stays empty.
void Z8SAXHandlers::DescribeStop(ImportSummary& summary) const {
  summary.stoppedInPatient = inPatient_;
  if (!inPatient_) return;
  summary.stoppedPatient = patient_ ? patient_->name : std::string();
  summary.stoppedAfterCard = cardRead_;
  summary.stoppedPatientExaminations = patientExaminations_;
}

// Every replacement is counted, but the text and line are kept for the first one only. It must run
// while text_ still holds the file's value: a sex given as "X" is noted with "X" and the stored
// "F".
void Z8SAXHandlers::NoteReplacement(const char* element, char stored) {
  if (replacements++ == 0) {
    firstReplacement = {Txt::ReplacedValue, {element, Quoted(text_), std::string(1, stored)}};
    firstReplacementLine = Line();
  }
}

// The parser may deliver one value in several pieces, so the text is appended, and EndElement
// reads it once it is whole.
void Z8SAXHandlers::characters(const XMLCh* const chars, const XMLSize_t length) {
  // Text after an element's end (the line breaks and indentation between
  // elements) belongs to no element.
  if (element_.empty() || passOverDepth_ != 0) return;
  // Sample data may take eight characters for each permitted sample: a limit of 1000 samples
  // allows 8000 characters. The sum is tested before appending, so text_ never grows past the cap.
  const std::size_t cap = element_ == u"data" ? limits_.maxSamples * 8 : limits_.maxTextChars;
  if (text_.size() + length > cap)
    Refuse(Txt::ErrTextTooLong, {Utf16ToUtf8(element_), std::to_string(cap)});
  text_.append(reinterpret_cast<const char16_t*>(chars), length);
}

namespace {

// An archive error inside a callback becomes a refusal with the line it was met on.
template <class Body>
void WithLine(const Z8SAXHandlers& handler, Body&& body) {
  // A refusal without a line gets the current one, while one that has its line keeps it. Other
  // standard exceptions become an archive refusal carrying their message; Xerces exceptions do not
  // derive from std::exception and pass through to Run.
  try {
    body();
  } catch (ImportRefusal& r) {
    if (r.line == 0) r.line = handler.Line();
    throw;
  } catch (const std::exception& e) {
    throw ImportRefusal{{Txt::ErrArchive, {e.what()}}, handler.Line()};
  }
}

}  // namespace

void Z8SAXHandlers::startElement(const XMLCh* const name, xercesc::AttributeList&) {
  WithLine(*this, [&] { StartElement(View(name)); });
}

void Z8SAXHandlers::endElement(const XMLCh* const name) {
  WithLine(*this, [&] { EndElement(View(name)); });
}

namespace {

// The elements that hold elements; every other element of the format holds a value.
bool HoldsElements(std::u16string_view name) {
  // An element name unknown to the format counts as a value element. It is ignored when it holds
  // plain text, but a child element inside it leads to RefuseMarkup.
  return name == kRoot || name == u"Patient" || name == u"MedicalCard" || name == u"Examinations" ||
         name == u"Examination" || name == u"Entry" || name == u"Parameters" || name == u"Signal" ||
         name == u"RefPoints" || name == u"P_Waves";
}

}  // namespace

void Z8SAXHandlers::StartElement(std::u16string_view name) {
  if (ui_) ui_->ProcessMessages();
  // While a refused unit is passed over, only the stack of open names is kept up, because
  // EndElement needs its depth to see where the unit ends.
  if (passOverDepth_ != 0) {
    open_.emplace_back(name);
    return;
  }
  // Markup inside a text would otherwise cut the value short without a word.
  if (!open_.empty() && !HoldsElements(open_.back())) {
    // This comes before the push: RefuseMarkup expects the value element on top of the stack. The
    // nested name is pushed afterwards so that its own end tag has something to pop.
    RefuseMarkup(name);
    open_.emplace_back(name);
    return;
  }
  open_.emplace_back(name);
  text_.clear();
  // From here characters() collects text for this element. Line breaks between a group's start and
  // its first child land in text_ too and are dropped by the clear at the child's start.
  element_ = name;
  auto outOfOrder = [&] { Refuse(Txt::ErrOutOfOrder, {Utf16ToUtf8(name)}); };
  if (!rootSeen_) {
    // Anything else is not an exchange file.
    if (name != kRoot) outOfOrder();
    rootSeen_ = true;
    return;
  }
  if (name == kRoot) {
    outOfOrder();
  } else if (name == u"Patient") {
    // level_ is 0 outside a card and an examination, so together with inPatient_ this refuses a
    // Patient nested anywhere in another. Resetting cardRead_ makes each patient bring a card of
    // its own.
    if (inPatient_ || level_ != 0) outOfOrder();
    inPatient_ = true;
    cardRead_ = false;
  } else if (name == u"MedicalCard") {
    if (!inPatient_ || cardRead_ || level_ != 0) outOfOrder();
    level_ = 1;
    patient_ = std::make_unique<Patient>();
  } else if (name == u"Examination") {
    // The card must have been read, because patient_ is dereferenced just below and its id decides
    // at the end whether the examination is stored.
    if (!inPatient_ || !cardRead_ || level_ != 0) outOfOrder();
    level_ = 2;
    exam_ = std::make_unique<Examination>();
    exam_->SetPatient(*patient_);
  } else if (name == u"Entry") {
    if (level_ != 2) outOfOrder();
    level_ = 3;
    // exam_ owns the entry; entry_ is a plain pointer into it and must not be used once exam_ is
    // gone.
    entry_ = exam_->AddEntry();
  } else if (name == u"Parameters" || name == u"Signal" || name == u"RefPoints" || name == u"P_Waves") {
    if (level_ != 3) outOfOrder();
    if (name == u"Parameters") {
      level_ = 4;
    } else if (name == u"Signal") {
      level_ = 5;
      // Null means that the signal's name has not been read, which ReadSignalField and EndElement
      // refuse. The -1 below means that no size was given, so 0 remains a size that can be
      // declared.
      signal_ = nullptr;
      declaredSize_ = -1;
    } else if (name == u"RefPoints") {
      level_ = 6;
      marks_ = nullptr;
      markList_.clear();
    } else {
      level_ = 7;
      pWave_ = nullptr;
    }
  }
}

void Z8SAXHandlers::EndElement(std::u16string_view name) {
  if (!open_.empty()) open_.pop_back();
  if (passOverDepth_ != 0) {
    // passOverDepth_ is the stack depth of the unit left out. With root, Patient, Examinations and
    // Examination open it is 4; the end tag of Examination brings the stack to 3, and normal
    // reading resumes.
    if (open_.size() < passOverDepth_) EndPassingOver();
    return;
  }
  // What follows an element's end until the next start is no element's text;
  // the text collected so far is read below and then dropped.
  element_.clear();
  const bool group = name == u"MedicalCard" || name == u"Examination" || name == u"Entry" ||
                     name == u"Parameters" || name == u"Signal" || name == u"RefPoints" || name == u"P_Waves";
  if (group) {
    // level_ alone tells which group ends, since StartElement refuses any group that begins at the
    // wrong level. Each case puts back the parent's level: 0 after a card or an examination, 2
    // after an entry, 3 after a group inside an entry.
    switch (level_) {
      case 1:
        EndPatientCard();
        level_ = 0;
        break;
      case 2:
        level_ = 0;
        EndExamination();
        break;
      case 3:
        // Runs while entry_ and exam_ are still set, as it reads the lead system from the
        // examination. A refusal here stops the import before the examination reaches the writer.
        CheckEntry(*entry_);
        entry_ = nullptr;
        level_ = 2;
        break;
      case 5:
        if (!signal_) Refuse(Txt::ErrOutOfOrder, {"Signal"});
        // Size and data are compared once both have been read: a size of 5000 followed by data for
        // 4999 samples is refused with both numbers. Without a size element nothing is compared.
        if (declaredSize_ >= 0 && std::size_t(declaredSize_) != signal_->samples.size())
          Refuse(Txt::ErrSizeMismatch,
                 {signal_->name, std::to_string(declaredSize_), std::to_string(signal_->samples.size())});
        CheckSamplingRate();
        level_ = 3;
        break;
      case 6:
        // A group must end with its T end, which closes the complex.
        if (!marks_ || !markList_.empty()) Refuse(Txt::ErrOutOfOrder, {"RefPoints"});
        level_ = 3;
        break;
      case 4:
      case 7:
        level_ = 3;
        break;
      default:
        break;
    }
  }
  // Also reached for a patient whose card was skipped. Clearing inPatient_ is what lets the next
  // Patient element begin.
  if (name == u"Patient") {
    patientExaminations_ = 0;
    patient_.reset();
    inPatient_ = false;
  }
  // For a group's own end tag level_ is already the parent's, so the name "Signal" reaches
  // ReadEntryField, matches no field there and is ignored.
  switch (level_) {
    case 1: ReadPatientField(name); break;
    case 2: ReadExaminationField(name); break;
    case 3: ReadEntryField(name); break;
    case 4: ReadParameter(name); break;
    case 5: ReadSignalField(name); break;
    case 6: ReadRefPointField(name); break;
    case 7: ReadPWaveField(name); break;
    default: break;
  }
  text_.clear();
}

// Decides how much to leave out when markup turns up inside a value: the examination if one is
// being read, otherwise the patient whose card is being read. If neither is open, the whole import
// stops.
void Z8SAXHandlers::RefuseMarkup(std::u16string_view name) {
  const std::u16string value = open_.back();
  const ExchangeText why{Txt::ErrMarkupInValue, {Utf16ToUtf8(name), Utf16ToUtf8(value)}};
  // Gives the depth of the innermost open element of that name, counted from 1, or 0 when none is
  // open. With root, Patient, MedicalCard and a value open, Patient has depth 2.
  auto depthOf = [&](std::u16string_view unit) {
    std::size_t depth = open_.size();
    while (depth > 0 && open_[depth - 1] != unit) --depth;
    return depth;
  };
  if (level_ >= 2 && exam_) {
    // The patient is stored already; only this examination is left out.
    ++examinationsRefused;
    NoteLeftOut({true, patient_->name, why, Line()});
    passOverDepth_ = depthOf(u"Examination");
  } else if (level_ == 1 && patient_) {
    // Nothing of the patient is stored yet: the card and its examinations are left out.
    ++patientsSkipped;
    std::string shown = patient_->name;
    // If the markup sits in the name itself, patient_->name is still empty, because a value is
    // stored at its end tag. The part collected so far is shown instead.
    if (shown.empty() && value == u"name") shown = z8::Trim(Utf16ToUtf8(text_)) + "…";
    NoteLeftOut({false, shown, why, Line()});
    passOverDepth_ = depthOf(u"Patient");
  }
  // Outside a card and an examination there is nothing to leave out alone.
  if (passOverDepth_ == 0) throw ImportRefusal{why, Line()};
  text_.clear();
  element_.clear();
}

// leftOutCount counts every case while the list stops at kListedLeftOut. Only a markup refusal
// becomes firstRefusal, which marks the import incomplete; a patient skipped for want of a name or
// by cancelling does not. The move comes last, since left is read before it.
void Z8SAXHandlers::NoteLeftOut(LeftOut left) {
  ++leftOutCount;
  if (!firstRefusal && left.why.id == Txt::ErrMarkupInValue) firstRefusal = left;
  if (leftOut.size() < kListedLeftOut) leftOut.push_back(std::move(left));
}

void Z8SAXHandlers::EndPassingOver() {
  // An examination is refused with its patient's card read; a card, before it is.
  const bool patientToo = !exam_;
  passOverDepth_ = 0;
  text_.clear();
  element_.clear();
  // These four point into the examination that is about to be destroyed, so they are cleared along
  // with it.
  entry_ = nullptr;
  signal_ = nullptr;
  marks_ = nullptr;
  markList_.clear();
  pWave_ = nullptr;
  exam_.reset();
  level_ = 0;
  // After a refused examination the patient and cardRead_ stay, so the patient's next examination
  // is accepted. After a refused card everything about the patient goes, since its later
  // examinations were passed over with it.
  if (patientToo) {
    patient_.reset();
    patientExaminations_ = 0;
    inPatient_ = false;
    cardRead_ = false;
  }
}

// Hands the card to the writer and counts the outcome. Three outcomes skip the patient, yet the
// import goes on with the rest of the file.
void Z8SAXHandlers::EndPatientCard() {
  patientExaminations_ = 0;
  auto skipped = [&](int why) {
    ++patientsSkipped;
    NoteLeftOut({false, patient_->name, {why, {}}, Line()});
  };
  switch (writer_.AddPatient(*patient_)) {
    case ImportWriter::PatientOutcome::Stored: ++patientsStored; break;
    case ImportWriter::PatientOutcome::Matched: ++patientsMatched; break;
    case ImportWriter::PatientOutcome::NoName: skipped(Txt::SkipNoName); break;
    case ImportWriter::PatientOutcome::NoBirthDate: skipped(Txt::SkipNoBirthDate); break;
    case ImportWriter::PatientOutcome::Cancelled: skipped(Txt::SkipCancelled); break;
  }
  // Set for a skipped patient as well: its examinations must still pass the order check in
  // StartElement, and EndExamination then drops them.
  cardRead_ = true;
  if (patient_->id != 0) importedIds_->push_back(patient_->id);
}

void Z8SAXHandlers::EndExamination() {
  // Moving the examination into a local frees it on every way out, exceptions included, and leaves
  // exam_ null, which EndPassingOver reads as no examination being open.
  std::unique_ptr<Examination> exam = std::move(exam_);
  // Examinations of a patient that is not stored are read and dropped.
  if (patient_->id == 0) return;
  exam->patient.id = patient_->id;
  // An examination the archive already has is counted apart and not added to patientExaminations_,
  // the number reported for a patient in whom the import stopped.
  if (writer_.AddExamination(*exam) == ImportWriter::ExaminationOutcome::AlreadyThere) {
    ++examinationsAlreadyThere;
    return;
  }
  ++examinationsStored;
  ++patientExaminations_;
}

// ---- Values ---------------------------------------------------------------------

std::string Z8SAXHandlers::Text(std::u16string_view name, std::size_t maxChars) const {
  std::string utf8 = Utf16ToUtf8(text_);
  // A character that windows-1251 cannot hold refuses the value, so nothing is quietly changed on
  // storing and the export can write the text back.
  if (!RepresentableInCp1251(utf8)) Refuse(Txt::ErrBadCharacter, {Utf16ToUtf8(name)});
  // The length is taken in characters, not in UTF-8 bytes: 45 Cyrillic letters are 90 bytes and
  // still fit a width of 45.
  if (CharCount(utf8) > maxChars) Refuse(Txt::ErrTextTooLong, {Utf16ToUtf8(name), std::to_string(maxChars)});
  return utf8;
}

int Z8SAXHandlers::Int(std::u16string_view name) const {
  std::optional<std::int32_t> v;
  if (IsAscii(text_)) v = ParseInt(Utf16ToUtf8(text_));
  if (!v) Refuse(Txt::ErrNotNumber, {Utf16ToUtf8(name), Quoted(text_)});
  return *v;
}

double Z8SAXHandlers::Float(std::u16string_view name) const {
  std::optional<double> v;
  if (IsAscii(text_)) v = ParseFloat(Utf16ToUtf8(text_));
  if (!v) Refuse(Txt::ErrNotNumber, {Utf16ToUtf8(name), Quoted(text_)});
  return *v;
}

double Z8SAXHandlers::DateTime(std::u16string_view name, bool withTime) const {
  std::optional<double> v;
  if (IsAscii(text_)) v = ParseDateTime(Utf16ToUtf8(text_), withTime);
  if (!v) Refuse(Txt::ErrBadDate, {Utf16ToUtf8(name), Quoted(text_)});
  return *v;
}

// A lead number of the current entry: 0 to 11 in a 12-lead entry, 0 in a single-lead one.
int Z8SAXHandlers::LeadNumber(std::u16string_view name) const {
  // The range depends on the entry's kind, so method has to come before the groups that name a
  // lead. Lead 11 is valid in a 12-lead entry and refused in a single-lead one.
  const int lead = Int(name);
  if (lead < 0 || lead > (entry_->Is12Lead() ? 11 : 0))
    Refuse(Txt::ErrBadValue, {Utf16ToUtf8(name), Quoted(text_)});
  return lead;
}

// ---- Readers --------------------------------------------------------------------

void Z8SAXHandlers::ReadPatientField(std::u16string_view name) {
  // The leaves come from the same table the export writes from, so a field added there is both
  // written and read. A name not in the table is ignored.
  Patient& p = *patient_;
  for (const CardLeaf& leaf : CardLeaves()) {
    if (!SameName(name, leaf.name)) continue;
    switch (leaf.kind) {
      case CardKind::Text:
        *leaf.text(p) = Text(name, leaf.width);
        break;
      case CardKind::Sex:
        if (text_.empty()) Refuse(Txt::ErrBadValue, {leaf.name, ""});
        // The first character decides, and anything but M becomes F. "Male" is stored as M but
        // noted as a replacement, because the text was not exactly "M".
        p.sex = text_[0] == u'M' ? 'M' : 'F';
        if (text_ != std::u16string(1, char16_t(p.sex))) NoteReplacement(leaf.name, p.sex);
        break;
      case CardKind::BirthDate:
        p.birthDate = DateTime(name, false);
        break;
    }
    // Leaves the loop without returning, so that the country check below still runs on the code
    // just stored.
    break;
  }
  if (name == u"countryCode") {
    // The loop has stored the code as it came; here it is trimmed in place and looked up. An empty
    // code is accepted.
    std::string& code = p.address.countryCode;
    code = z8::Trim(code);
    // The archive only knows the countries of its list.
    if (!code.empty() && CountryNameByCode(dataModule_->GetCountries(), code).empty())
      Refuse(Txt::ErrBadValue, {"countryCode", Quoted(text_)});
  }
}

void Z8SAXHandlers::ReadExaminationField(std::u16string_view name) {
  Examination& e = *exam_;
  if (name == u"creationDate") {
    e.creationDate = DateTime(name, true);
  } else if (name == u"comment") {
    e.SetComment(Text(name, 45));
  } else if (name == u"diagnose") {
    e.SetDiagnose(Text(name, 45));
  } else if (name == u"conclusion") {
    e.SetConclusion(Text(name, limits_.maxTextChars));
  } else if (name == u"leadSystem") {
    if (text_.empty()) Refuse(Txt::ErrBadValue, {"leadSystem", ""});
    const char16_t c = text_[0];
    // An unknown letter leaves the examination's present lead system in place, and the next line
    // notes the difference. CheckEntry uses this value at the end of each entry, so it is expected
    // before the entries, as the export writes it.
    if (c == u'3' || c == u'6' || c == u'A' || c == u'S') e.leadSystem = static_cast<char>(c);
    if (text_ != std::u16string(1, char16_t(e.leadSystem))) NoteReplacement("leadSystem", e.leadSystem);
  } else if (name == u"examType") {
    if (text_.empty()) Refuse(Txt::ErrBadValue, {"examType", ""});
    const char16_t c = text_[0];
    if (c == u'R' || c == u'S') e.examType = static_cast<char>(c);
  }
}

void Z8SAXHandlers::ReadEntryField(std::u16string_view name) {
  ExaminationEntry& e = *entry_;
  if (name == u"creationDate") {
    e.creationDate = DateTime(name, true);
  } else if (name == u"method") {
    // Signals and marks depend on the kind: it cannot change once they are read.
    if (!e.signals.empty() || !e.qrsData.empty() || !e.data8.pWaves.empty()) Refuse(Txt::ErrOutOfOrder, {"method"});
    // Only the low byte is compared, so 1 and 257 both mean a 12-lead entry. Any other value, such
    // as the export's 2, means a single lead.
    e.kind = (Int(name) & 0xFF) == 1 ? EntryKindLeads12 : EntryKindSingleLead;
  } else if (name == u"systPressure") {
    e.systPressure = Int(name);
  } else if (name == u"diastPressure") {
    e.diastPressure = Int(name);
  }
}

void Z8SAXHandlers::ReadParameter(std::u16string_view name) {
  // Each leaf yields a pointer to its field inside the current entry, and the value is written
  // through it. Names outside the table are ignored.
  for (const ParameterLeaf& leaf : ParameterLeaves()) {
    if (!SameName(name, leaf.name)) continue;
    switch (leaf.kind) {
      case LeafKind::Integer: *leaf.integer(*entry_) = Int(name); break;
      case LeafKind::Floating: *leaf.floating(*entry_) = Float(name); break;
      case LeafKind::Text: *leaf.text(*entry_) = Text(name, limits_.maxTextChars); break;
    }
    return;
  }
}

void Z8SAXHandlers::ReadSignalField(std::u16string_view name) {
  if (name == u"name") {
    // In a 12-lead entry the name is a lead number that selects the signal. In a single-lead entry
    // the signal is always lead 0 and the name is free text of up to three characters.
    if (entry_->Is12Lead()) {
      signal_ = entry_->GetSignal(LeadNumber(name));
    } else {
      signal_ = entry_->GetSignal(0);
      signal_->SetName(Text(name, 3));
    }
    return;
  }
  // Unknown elements return before the order check, so one standing ahead of the name does no
  // harm.
  const bool field = name == u"status" || name == u"sampling" || name == u"size" || name == u"data";
  if (!field) return;
  if (!signal_) Refuse(Txt::ErrOutOfOrder, {Utf16ToUtf8(name)});
  if (name == u"status") {
    signal_->status = Int(name);
  } else if (name == u"sampling") {
    const int rate = Int(name);
    if (rate <= 0 || rate > limits_.maxSamplingRate) Refuse(Txt::ErrBadValue, {"sampling", Quoted(text_)});
    signal_->sampling = rate;
  } else if (name == u"size") {
    const int size = Int(name);
    // Checked before the resize, so the file cannot ask for more memory than maxSamples permits.
    // Refusing negative sizes also keeps -1 free to mean that none was given.
    if (size < 0 || std::size_t(size) > limits_.maxSamples) Refuse(Txt::ErrBadValue, {"size", Quoted(text_)});
    declaredSize_ = size;
    signal_->samples.resize(std::size_t(size));
  } else {
    std::optional<std::vector<std::int32_t>> samples = HexToSamples(text_);
    if (!samples) Refuse(Txt::ErrBadSamples, {signal_->name});
    // Replaces the whole vector, including the length set by size; the declared size is compared
    // with the result when the Signal element ends.
    signal_->samples = std::move(*samples);
  }
}

void Z8SAXHandlers::ReadRefPointField(std::u16string_view name) {
  if (name == u"name") {
    marks_ = entry_->GetQRSData(LeadNumber(name));
    // A second RefPoints group for the same lead replaces the marks of the first.
    marks_->complexes.clear();
    markList_.clear();
    return;
  }
  static const std::u16string_view kOrder[] = {u"PBeg", u"PEnd", u"QWave", u"TEnd"};
  // The index serves both as the order check and as the kind. The number of marks collected must
  // equal it: QWave has index 2 and is accepted only after PBeg and PEnd.
  std::size_t index = 0;
  while (index < 4 && name != kOrder[index]) ++index;
  if (index == 4) return;
  // The marks arrive in the export's order, each once, after the group's name.
  if (!marks_ || markList_.size() != index) Refuse(Txt::ErrOutOfOrder, {Utf16ToUtf8(name)});
  const int position = Int(name);
  if (index < 3) {
    markList_.emplace_back(std::uint8_t(index), position, NotDefined, 0, 0);
    return;
  }
  // T end completes the complex: three marks read from the file, three kinds the file does not
  // carry, entered without a position, and T end itself, seven in the order of their kinds.
  markList_.emplace_back(RP_RPeak, NotDefined, NotDefined, 0, 0);
  markList_.emplace_back(RP_QRSEnd, NotDefined, NotDefined, 0, 0);
  markList_.emplace_back(RP_TPeak, NotDefined, NotDefined, 0, 0);
  markList_.emplace_back(RP_TEnd, position, NotDefined, 0, 0);
  marks_->complexes.push_back(std::move(markList_));
  // A moved-from vector has no guaranteed content. It must be empty here, since EndElement takes
  // an empty list as the sign of a closed complex.
  markList_.clear();
}

void Z8SAXHandlers::ReadPWaveField(std::u16string_view name) {
  if (name == u"name") {
    const int lead = LeadNumber(name);
    pWave_ = entry_->data8.GetPWave(lead);
    pWave_->lead = lead;
    return;
  }
  // The name selects a member of PWave, so that one order check and one assignment serve all four
  // fields. It stays null for an unknown name, which is ignored.
  int PWave::*field = nullptr;
  if (name == u"P_AMP_1") field = &PWave::amp1;
  else if (name == u"P_DUR_1") field = &PWave::dur1;
  else if (name == u"P_AMP_2") field = &PWave::amp2;
  else if (name == u"P_DUR_2") field = &PWave::dur2;
  if (!field) return;
  if (!pWave_) Refuse(Txt::ErrOutOfOrder, {Utf16ToUtf8(name)});
  pWave_->*field = Int(name);
}

// The measurement takes an entry's leads at one rate: a lead at another rate
// would be stored and then refused.
void Z8SAXHandlers::CheckSamplingRate() {
  // Runs at the end of each Signal against the leads the entry has so far, itself included, which
  // always matches. With lead 0 at 500 and lead 1 at 250, the end of lead 1 is refused, naming
  // both leads and rates.
  for (const auto& [lead, other] : entry_->signals) {
    if (other->sampling == signal_->sampling) continue;
    // The signal's lead is found by comparing pointers in the entry's map; the entry's place in
    // the examination is found likewise and reported counting from 1.
    int signalLead = 0;
    for (const auto& [l, s] : entry_->signals)
      if (s.get() == signal_) signalLead = l;
    std::size_t index = 0;
    while (index < exam_->entries.size() && exam_->entries[index].get() != entry_) ++index;
    Refuse(Txt::ErrMixedRates, {std::to_string(index + 1), DateTimeText(exam_->creationDate), std::to_string(lead),
                                std::to_string(other->sampling), std::to_string(signalLead),
                                std::to_string(signal_->sampling)});
  }
}

// What the archive needs of an entry before it stores it: the samples of every
// lead it keeps, all of one length (the derived leads are computed over lead 0's
// length), and for every lead the marks, placed inside the samples.
void Z8SAXHandlers::CheckEntry(const ExaminationEntry& e) {
  auto lead0 = e.signals.find(0);
  // Lead 0 is needed in every entry, whatever its kind, because its length is the measure for the
  // other leads and for the marks.
  if (lead0 == e.signals.end()) Refuse(Txt::ErrMissingSignal, {"0"});
  const std::size_t length = lead0->second->samples.size();
  std::vector<int> required;
  // For 'S' these are the leads the export writes, those below 2 and above 5. With the lead
  // systems not listed here, no lead besides lead 0 is demanded.
  if (e.Is12Lead() && exam_->leadSystem == 'S') required = {0, 1, 6, 7, 8, 9, 10, 11};
  if (e.Is12Lead() && exam_->leadSystem == 'A') required = {0, 1, 3, 4};
  for (int lead : required)
    if (!e.signals.count(lead)) Refuse(Txt::ErrMissingSignal, {std::to_string(lead)});
  for (const auto& [lead, s] : e.signals)
    if (s->samples.size() != length) Refuse(Txt::ErrMissingSignal, {std::to_string(lead)});

  // Indexed by the mark's kind. The blank names belong to kinds that ReadRefPointField enters
  // without a position, so the message below never uses them.
  static const char* const kMarkNames[] = {"PBeg", "PEnd", "QWave", "", "", "", "TEnd"};
  // Marks are required for all twelve leads, including those whose samples the file may leave out.
  const int leads = e.Is12Lead() ? 12 : 1;
  for (int lead = 0; lead < leads; ++lead) {
    auto it = e.qrsData.find(lead);
    if (it == e.qrsData.end() || it->second->complexes.empty())
      Refuse(Txt::ErrMissingMarks, {std::to_string(lead)});
    // With 5000 samples, 4999 is the last valid position. A negative position other than
    // NotDefined turns into a huge unsigned number and is refused by the same comparison.
    for (const RefPoint& r : it->second->complexes.front())
      if (r.position != NotDefined && std::size_t(r.position) >= length)
        Refuse(Txt::ErrMarkOutside, {kMarkNames[r.kind], std::to_string(lead), std::to_string(length)});
  }
}

// ---- Z8Import -------------------------------------------------------------------

namespace {

// The parser, refusing a document type declaration as soon as it is seen:
// before its internal subset or any external subset is read.
class ExchangeParser : public xercesc::SAXParser {
 public:
  explicit ExchangeParser(const Z8SAXHandlers& handler) : handler_(handler) {}
  // The exception passes straight through the parser to Run, which reports it with the line of the
  // declaration.
  void doctypeDecl(const xercesc::DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                   const bool) override {
    throw ImportRefusal{{Txt::ErrDoctype, {}}, handler_.Line()};
  }

 private:
  // Only a reference: Run creates the handler before the parser, so the handler is destroyed after
  // it.
  const Z8SAXHandlers& handler_;
};

}  // namespace

Z8Import::Z8Import(TZ8DataModule* dataModule, ExchangeUi* ui, ImportLimits limits)
    : dataModule_(dataModule), ui_(ui), limits_(limits) {
  // Must come before any other use of Xerces, including the path conversion and the input sources
  // below.
  EnsureXercesPlatform();
}

Z8Import::~Z8Import() = default;

// Returns the last imported patient id, or 0 if there is none. Failures to open the file go
// through Finish as well, so the user hears of them in the same summary as of errors in the
// content.
int Z8Import::Import(const std::string& fileName) {
  summary_ = ImportSummary{};
  summary_.fileName = fileName;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
  if (ec) {
    summary_.firstError = {Txt::ErrFileOpen, {ec.message()}};
    summary_.stopped = true;
    return Finish();
  }
  if (size > limits_.maxFileBytes) {
    // The message gives the limit in whole mebibytes: 67108864 bytes are shown as 64.
    summary_.firstError = {Txt::ErrFileTooLarge, {std::to_string(limits_.maxFileBytes / (1024 * 1024))}};
    summary_.stopped = true;
    return Finish();
  }
  // The file name is taken as UTF-8 whatever the locale is, and converted to the UTF-16 that
  // Xerces expects.
  xercesc::TranscodeFromStr path(reinterpret_cast<const XMLByte*>(fileName.data()), fileName.size(), "UTF-8");
  std::unique_ptr<xercesc::InputSource> source;
  try {
    source = std::make_unique<xercesc::LocalFileInputSource>(path.str());
  } catch (const xercesc::XMLException& e) {
    summary_.firstError = {Txt::ErrFileOpen, {Utf8(e.getMessage())}};
    summary_.stopped = true;
    return Finish();
  }
  return Run(*source, fileName);
}

int Z8Import::ImportBytes(std::string_view bytes, const std::string& name) {
  summary_ = ImportSummary{};
  summary_.fileName = name;
  if (bytes.size() > limits_.maxFileBytes) {
    summary_.firstError = {Txt::ErrFileTooLarge, {std::to_string(limits_.maxFileBytes / (1024 * 1024))}};
    summary_.stopped = true;
    return Finish();
  }
  // The source reads the caller's bytes without copying or freeing them. They need to last until
  // Run returns, which is when parsing is over.
  xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), u"memory",
                                    false);
  return Run(source, name);
}

template <class Source>
int Z8Import::Run(Source& source, const std::string&) {
  Z8SAXHandlers handler(dataModule_, &importedIds_, ui_, limits_);
  ExchangeParser parser(handler);
  parser.setValidationScheme(xercesc::SAXParser::Val_Never);
  // The namespace scanner keeps an element's children only to check them
  // against a grammar, which an unvalidated run never does; the other one
  // keeps them all, a list that grew with every examination of a patient.
  parser.setDoNamespaces(true);
  parser.setDoSchema(false);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setExitOnFirstFatalError(true);
  // Without a document type there are no entities to expand; should one slip
  // through, the expansion stays bounded.
  xercesc::SecurityManager security;
  security.setEntityExpansionLimit(100);
  parser.setSecurityManager(&security);
  parser.setDocumentHandler(&handler);
  // Registering a DTD handler is what makes the parser report a document type
  // declaration, which it refuses.
  parser.setDTDHandler(&handler);
  parser.setErrorHandler(&handler);
  parser.setEntityResolver(&handler);

  bool stopped = false;
  ExchangeText stopError;
  int stopLine = 0;
  // Whatever stops the parser is reduced to one text and line. Records stored before the stop are
  // still counted, as the handler's counters are copied below in either case.
  try {
    parser.parse(source);
  } catch (const ImportRefusal& r) {
    stopError = r.text;
    stopLine = r.line;
    stopped = true;
  } catch (const xercesc::SAXParseException& e) {
    stopError = {Txt::ErrParse, {Utf8(e.getMessage())}};
    stopLine = static_cast<int>(e.getLineNumber());
    stopped = true;
  } catch (const xercesc::XMLException& e) {
    stopError = {Txt::ErrParse, {Utf8(e.getMessage())}};
    stopLine = handler.Line();
    stopped = true;
  } catch (const xercesc::OutOfMemoryException&) {
    stopError = {Txt::ErrParse, {"out of memory"}};
    stopped = true;
  } catch (const std::exception& e) {
    stopError = {Txt::ErrArchive, {e.what()}};
    stopLine = handler.Line();
    stopped = true;
  }
  // With a handler that only records, a fatal error ends parse() without an exception, so it is
  // picked up here.
  if (!stopped && !handler.fatalErrors.empty()) {
    stopError = {Txt::ErrParse, {handler.fatalErrors.front()}};
    stopLine = handler.firstFatalLine;
    stopped = true;
  }
  if (stopped) handler.DescribeStop(summary_);
  summary_.stoppedOutcomeUnknown = stopped && stopError.id == Txt::ImportNotKnownYet;
  // The first error of the file: a refusal that left something out while the
  // run went on comes before whatever stopped it.
  const std::optional<LeftOut>& refused = handler.firstRefusal;
  if (refused) {
    summary_.firstError = refused->why;
    summary_.firstErrorLine = refused->line;
    if (stopped) {
      summary_.stopError = stopError;
      summary_.stopErrorLine = stopLine;
    }
  } else if (stopped) {
    summary_.firstError = stopError;
    summary_.firstErrorLine = stopLine;
  }
  warnings_ = handler.warnings;
  errors_ = handler.errors;
  fatalErrors_ = handler.fatalErrors;
  summary_.patientsStored = handler.patientsStored;
  summary_.patientsMatched = handler.patientsMatched;
  summary_.patientsSkipped = handler.patientsSkipped;
  summary_.examinationsStored = handler.examinationsStored;
  summary_.examinationsAlreadyThere = handler.examinationsAlreadyThere;
  summary_.examinationsRefused = handler.examinationsRefused;
  summary_.leftOut = std::move(handler.leftOut);
  summary_.leftOutCount = handler.leftOutCount;
  summary_.replacements = handler.replacements;
  summary_.firstReplacement = handler.firstReplacement;
  summary_.firstReplacementLine = handler.firstReplacementLine;
  summary_.stopped = stopped;
  // Skipped patients and replacements do not make the import incomplete, though Finish still shows
  // the summary for them.
  summary_.complete = !stopped && !refused.has_value();
  return Finish();
}

// The common end of every import. It shows nothing when the import is complete and no patient was
// skipped, no value replaced and no examination already there.
int Z8Import::Finish() {
  if (summary_.firstError.id != 0) summary_.complete = false;
  const bool tell = !summary_.complete || summary_.patientsSkipped > 0 || summary_.replacements > 0 ||
                    summary_.examinationsAlreadyThere > 0;
  if (ui_ && tell) ui_->ShowImportSummary(summary_);
  // Patients matched to existing records are in this list as well, so the id returned need not
  // belong to a newly stored patient.
  return importedIds_.empty() ? 0 : importedIds_.back();
}
