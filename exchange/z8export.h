#pragma once
// The export of archived patients into the exchange file: the patient card,
// every examination with its texts, every entry with both measurement sets,
// P waves and reference marks of every lead and the samples of the leads that
// the archive does not derive from others.
//
// The file is written as the exchange format has it: windows-1251, the prolog
// on its own line, every line feed as carriage return plus line feed. It is
// written under a temporary name beside the target and takes the target's name
// only when the export ends complete; a failed or cancelled export leaves no
// file behind (an existing target stays as it was) and tells the user so.

#include <memory>
#include <stdexcept>
#include <string>

#include "exchange/exchangeui.h"

class Examination;
class Patient;
class Signal;
class TZ8DataModule;

namespace xmlw {
class XmlStream;
}

namespace z8::exchange {

// A failure of the export that is not an archive error; `text` says what failed.
class ExportError : public std::runtime_error {
 public:
  explicit ExportError(ExchangeText text);
  const ExchangeText& text() const { return text_; }

 private:
  ExchangeText text_;
};

class TextFileBuffer;

}  // namespace z8::exchange

class Z8Export {
 public:
  // Opens the temporary file and writes the prolog and the root element's
  // start. Throws ExportError when the file cannot be created (reported to
  // the user as well). `ui` may be null.
  Z8Export(TZ8DataModule* dataModule, const std::string& fileName, z8::exchange::ExchangeUi* ui = nullptr);
  // Completes the file and gives it its name, or, after a failure or a
  // cancel, removes it and tells the user. Left by an error on its way to the
  // caller's handler (a list read between two patients, a server lost), the
  // file lacks what was still to come: it is removed, and the handler tells
  // that error; so is a server lost under ExportPatient.
  ~Z8Export();
  Z8Export(const Z8Export&) = delete;
  Z8Export& operator=(const Z8Export&) = delete;

  // Writes one Patient element. Archive errors and write errors go on to the
  // caller (the export is then marked failed).
  void ExportPatient(int patientId);
  // The user cancelled between patients: the file will not be written.
  void Cancel();
  bool Failed() const { return failed_; }

 private:
  void WriteMedicalCard(const Patient& patient, xmlw::XmlStream& xml);
  void WriteExamination(Examination& exam, xmlw::XmlStream& xml);
  void WriteSignal(const Signal& signal, xmlw::XmlStream& xml);
  std::string SamplesToHex(const Signal& signal);
  void ProcessMessages();
  void CheckWritten();
  void Fail(z8::exchange::ExchangeText why);

  TZ8DataModule* dataModule_;
  std::string fileName_;
  std::string tempName_;
  z8::exchange::ExchangeUi* ui_;
  std::unique_ptr<z8::exchange::TextFileBuffer> file_;
  std::unique_ptr<std::ostream> stream_;
  std::unique_ptr<xmlw::XmlStream> writer_;
  bool failed_ = false;
  bool cancelled_ = false;
  // The failure is told by the handler its error goes on to.
  bool toldByHandler_ = false;
  // Errors on their way to a handler when the export began.
  int errorsUnderWay_ = 0;
  z8::exchange::ExchangeText failure_;
};
