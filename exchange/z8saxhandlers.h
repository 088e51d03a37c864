#pragma once
// The SAX handler of the import: turns the element events of an exchange file
// into patients, examinations and entries, checks every value, and stores the
// patient at the end of its card and each examination at its own end through
// an ImportWriter.
//
// A value that cannot be stored, a file out of the export's order or an archive
// error is thrown as ImportRefusal with the line where it was found; the
// parser's own warnings and errors are collected. An element inside a value
// (markup in a text) refuses the examination or the patient card it stands in:
// the rest of that examination or patient is passed over unstored and the run
// goes on with the next one.

#include <xercesc/sax/HandlerBase.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/exchangeui.h"
#include "exchange/importwriter.h"
#include "exchange/z8import.h"
#include "model/examination.h"

namespace xercesc = XERCES_CPP_NAMESPACE;

namespace z8::exchange {

struct ImportRefusal {
  ExchangeText text;
  int line = 0;
};

}  // namespace z8::exchange

class Z8SAXHandlers : public xercesc::HandlerBase {
 public:
  Z8SAXHandlers(TZ8DataModule* dataModule, std::vector<int>* importedIds, z8::exchange::ExchangeUi* ui,
                const z8::exchange::ImportLimits& limits);
  ~Z8SAXHandlers() override;

  void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;
  void endElement(const XMLCh* const name) override;
  void characters(const XMLCh* const chars, const XMLSize_t length) override;
  void resetDocument() override;
  void endDocument() override {}
  void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
  void setDocumentLocator(const xercesc::Locator* const locator) override { locator_ = locator; }
  // Every external entity reads as empty: nothing outside the file is opened.
  xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;

  void warning(const xercesc::SAXParseException& e) override;
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;

  // Where a run that stopped here stopped: the patient being read, if any.
  void DescribeStop(z8::exchange::ImportSummary& summary) const;
  int Line() const;

  std::vector<std::string> warnings;
  std::vector<std::string> fatalErrors;
  std::vector<std::string> errors;
  int firstFatalLine = 0;
  int patientsStored = 0;
  int patientsMatched = 0;
  int patientsSkipped = 0;
  int examinationsStored = 0;
  int examinationsAlreadyThere = 0;
  int examinationsRefused = 0;
  // The patients skipped and examinations refused that the summary lists, with
  // why and where, and how many there were in all.
  std::vector<z8::exchange::LeftOut> leftOut;
  int leftOutCount = 0;
  // The first examination or card refused for markup inside a value: the
  // file's first error, wherever it stands among what was left out.
  std::optional<z8::exchange::LeftOut> firstRefusal;
  int replacements = 0;
  z8::exchange::ExchangeText firstReplacement;
  int firstReplacementLine = 0;

 private:
  using Level = unsigned char;
  [[noreturn]] void Refuse(int textId, std::vector<std::string> args = {}) const;
  void StartElement(std::u16string_view name);
  void EndElement(std::u16string_view name);
  void ReadPatientField(std::u16string_view name);
  void ReadExaminationField(std::u16string_view name);
  void ReadEntryField(std::u16string_view name);
  void ReadParameter(std::u16string_view name);
  void ReadSignalField(std::u16string_view name);
  void ReadRefPointField(std::u16string_view name);
  void ReadPWaveField(std::u16string_view name);
  void CheckEntry(const ExaminationEntry& entry);
  void CheckSamplingRate();
  void EndPatientCard();
  void EndExamination();
  // An element `name` started inside the value being collected.
  void RefuseMarkup(std::u16string_view name);
  void EndPassingOver();
  // A patient skipped or an examination refused: counted, and kept while the summary lists it.
  void NoteLeftOut(z8::exchange::LeftOut left);
  // A value of the file that is kept as another one: counted for the summary.
  void NoteReplacement(const char* element, char stored);

  // The collected text as a value of the element `name`.
  std::string Text(std::u16string_view name, std::size_t maxChars) const;
  int Int(std::u16string_view name) const;
  double Float(std::u16string_view name) const;
  double DateTime(std::u16string_view name, bool withTime) const;
  int LeadNumber(std::u16string_view name) const;

  TZ8DataModule* dataModule_;
  std::vector<int>* importedIds_;
  z8::exchange::ExchangeUi* ui_;
  z8::exchange::ImportLimits limits_;
  const xercesc::Locator* locator_ = nullptr;

  Level level_ = 0;
  std::u16string text_;
  std::u16string element_;  // the element whose text is being collected
  std::vector<std::u16string> open_;  // the elements open, outermost first
  // While a refused examination or patient is passed over: the depth of its
  // element in `open_` (0 when nothing is passed over).
  std::size_t passOverDepth_ = 0;
  bool rootSeen_ = false;
  bool inPatient_ = false;
  bool cardRead_ = false;
  std::unique_ptr<Patient> patient_;
  std::unique_ptr<Examination> exam_;
  ExaminationEntry* entry_ = nullptr;
  Signal* signal_ = nullptr;
  long long declaredSize_ = -1;
  QRSData* marks_ = nullptr;
  std::vector<RefPoint> markList_;
  PWave* pWave_ = nullptr;
  z8::exchange::ImportWriter writer_;
  int patientExaminations_ = 0;  // stored for the patient being read
};
