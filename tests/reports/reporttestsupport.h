#pragma once
// Shared pieces of the report tests: a surface of curves standing in for an
// analysis screen's, examinations with a fictitious patient, the real recordings
// measured by the library, pages printed to PDF and read back with poppler's
// pdftotext and pdftoppm.

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "measure/measz8.h"
#include "model/datetime.h"
#include "reports/conclusionunit.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"
#include "resources/stringtable.h"
#include "tests/app/apptestsupport.h"
#include "tests/support/recording12.h"
#include "tests/support/testoutput.h"

namespace z8report {

namespace fs = std::filesystem;

// The folder of pictures and pages a person looks at: build/test-output/reports.
inline fs::path OutputFolder() { return z8test::TestOutputFolder("reports"); }

// An analysis screen's surface with its curves: sources, marks and names.
struct TestScreen {
  std::unique_ptr<TSigScreen> screen = std::make_unique<TSigScreen>(
      1000, 600, QString::fromLatin1(Z8res::_MainKey) + QString::fromLatin1(Z8res::_KeySigScreen));

  TestScreen() {
    screen->PixPerCM_X = 40;
    screen->SetSpeedIndex(1);  // 25 mm/s
  }
  TCurve& Add(std::vector<std::int32_t> samples, const QString& name, int rate = 1000) {
    auto* curve = new TCurve;
    curve->SourceSignal.samples = std::move(samples);
    curve->SourceSignal.sampling = rate;
    screen->Curves.push_back(curve);
    screen->Labels.push_back(new TLabels);
    screen->SetCurveName(static_cast<int>(screen->Curves.size()) - 1, name);
    return *curve;
  }
  MarkSet& Marks(int curve) { return screen->Labels[static_cast<std::size_t>(curve)]->Complexes; }
  TSigScreen* operator->() { return screen.get(); }
  TSigScreen* get() { return screen.get(); }
};

// A fictitious patient with every field filled.
inline void FillPatient(Examination& exam) {
  Patient p;
  p.id = 0;
  p.name = "Соколова Анна Петровна";
  p.privateCode = "А-1047";
  p.sex = 'F';
  p.birthDate = z8::EncodeDate(1961, 4, 17);
  p.address.countryCode = "RU";
  p.address.city = "Нижний Новгород";
  p.address.addressLine1 = "ул. Садовая, д. 12";
  p.address.addressLine2 = "кв. 34";
  p.address.postalCode = "603000";
  p.contact.phone1 = "+7 831 555-01-23";
  p.contact.mobile = "+7 900 555-44-11";
  p.contact.email = "a.sokolova@example.org";
  exam.SetPatient(p);
  exam.SetDoctor(Doctor(0, "Ильин В. С."));
  exam.SetDiagnose("ИБС. Стенокардия напряжения, ФК II");
  exam.SetComment("Контроль через 6 месяцев");
  exam.creationDate = z8::EncodeDate(2026, 12, 10) + z8::EncodeTime(9, 41, 5);
}

// A page context over a PDF printer at 300 dpi on A4 with 5 mm margins (a
// printable area of 200 x 287 mm), its archive look-ups answered in memory.
struct PdfPage {
  QPrinter printer{QPrinter::HighResolution};
  TPageContext form;

  explicit PdfPage(const fs::path& file, int dpi = 300) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(file.string()));
    printer.setResolution(dpi);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter);
    printer.setFullPage(false);
    form.printer = &printer;
    form.medicalCenterName = [] { return QStringLiteral("Кардиологический центр «Волга»"); };
    form.countryName = [](const std::string& code) {
      return code == "RU" ? QStringLiteral("Россия") : QString();
    };
    form.groupNames = [](int) { return QStringLiteral("Артериальная гипертензия"); };
  }
};

// Prints one page kind of an entry to `pdf` (A4, 300 dpi); `more` sets the
// rest of the page context first.
inline void PrintToPdf(const fs::path& pdf, Examination* exam, ExaminationEntry* entry, int kind,
                       const std::function<void(TPageContext&)>& more = {}) {
  PdfPage page(pdf);
  page.form.FExamination = exam;
  page.form.FEntry = entry;
  page.form.FPageKind = kind;
  if (more) more(page.form);
  DrawPageKind(page.form, kind);
}

// A report test: the application, and a fresh folder and settings store of its own.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    folder_ = FreshTestFolder("reports");
    settings_ = std::make_unique<ScopedSettings>(folder_);
  }
  fs::path folder_;
  std::unique_ptr<ScopedSettings> settings_;
};


inline QString PdfText(const fs::path& pdf, int page = 0) {
  QProcess p;
  QStringList args{QStringLiteral("-layout")};
  if (page > 0) args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
  args << QString::fromStdString(pdf.string()) << QStringLiteral("-");
  p.start(QStringLiteral("pdftotext"), args);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

inline int PdfPageCount(const fs::path& pdf) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf.string())});
  p.waitForFinished(60000);
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
  return 0;
}

// Compares the pages of `chosen`, printed with the print dialog's range
// `from`..`to`, with those pages of `whole`, the same document printed entire:
// the same number of pages, each the same text apart from the clock of printing.
inline void ExpectThePagesOf(const fs::path& chosen, const fs::path& whole, int from, int to) {
  ASSERT_EQ(PdfPageCount(chosen), to - from + 1);
  const QRegularExpression clock(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
  for (int page = from; page <= to; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const QString printed = PdfText(chosen, page - from + 1);
    EXPECT_TRUE(printed.contains(QString::fromUtf8("Страница %1").arg(page))) << printed.toStdString();
    EXPECT_EQ(QString(printed).remove(clock), PdfText(whole, page).remove(clock));
  }
}

// The range the print dialog leaves on the printer for "pages from .. to".
inline void ChoosePages(QPrinter& printer, int from, int to) {
  printer.setPrintRange(QPrinter::PageRange);
  printer.setFromTo(from, to);
}

// Answers Qt's print dialog: the PDF file `pdf`, pages `from` to `to` (0: every page).
inline void AnswerPrintDialog(QDialog* d, const fs::path& pdf, int from, int to) {
  auto* dialog = qobject_cast<QPrintDialog*>(d);
  ASSERT_TRUE(dialog);
  auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
  auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
  auto* all = dialog->findChild<QRadioButton*>(QStringLiteral("printAll"));
  auto* range = dialog->findChild<QRadioButton*>(QStringLiteral("printRange"));
  auto* first = dialog->findChild<QSpinBox*>(QStringLiteral("from"));
  auto* last = dialog->findChild<QSpinBox*>(QStringLiteral("to"));
  ASSERT_TRUE(printers && file && all && range && first && last);
  printers->setCurrentIndex(printers->count() - 1);  // the PDF file
  file->setText(QString::fromStdString(pdf.string()));
  (from > 0 ? range : all)->setChecked(true);
  if (from > 0) {
    first->setValue(from);
    last->setValue(to);
  }
  dialog->accept();
}

// While it lives, the temporary folder is a plain file, in which nothing can
// be made (whoever runs the test, root included): the stand-in printer of the
// pages left out of a print cannot be opened.
class NoTemporaryFolder {
 public:
  explicit NoTemporaryFolder(const fs::path& folder)
      : had_(qEnvironmentVariableIsSet("TMPDIR")), old_(qgetenv("TMPDIR")) {
    const fs::path file = folder / "not-a-folder";
    std::ofstream(file) << "a file\n";
    qputenv("TMPDIR", QByteArray::fromStdString(file.string()));
  }
  ~NoTemporaryFolder() {
    if (had_)
      qputenv("TMPDIR", old_);
    else
      qunsetenv("TMPDIR");
  }
  NoTemporaryFolder(const NoTemporaryFolder&) = delete;
  NoTemporaryFolder& operator=(const NoTemporaryFolder&) = delete;

 private:
  bool had_;
  QByteArray old_;
};

// One page rendered by pdftoppm (grey, `dpi`).
inline QImage PdfImage(const fs::path& pdf, int page, int dpi, const fs::path& pngPrefix) {
  QProcess p;
  p.start(QStringLiteral("pdftoppm"),
          {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(page),
           QStringLiteral("-l"), QString::number(page), QStringLiteral("-png"), QStringLiteral("-singlefile"),
           QString::fromStdString(pdf.string()), QString::fromStdString(pngPrefix.string())});
  p.waitForFinished(120000);
  return QImage(QString::fromStdString(pngPrefix.string() + ".png")).convertToFormat(QImage::Format_Grayscale8);
}

// ludb-114 as a 12-lead examination; null when the recordings are missing.
inline std::unique_ptr<Examination> LoadLudb114() {
  return z8test::LoadRecording12(fs::path(Z8_DATA_DIR) / "ecg12" / "ludb-114");
}

}  // namespace z8report
