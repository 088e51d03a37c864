// The printing of the patient list on a real embedded archive of 120 fixture
// patients shown in a grid as the archive window shows them: the pages printed
// to PDF and read back (head, title, column titles on every page, every row once,
// page numbers in the foot), and the preview window (page counter, page
// buttons, orientation kept for the next time, the keys that leave it).

#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPrintPreviewWidget>
#include <QPrintDialog>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "app/modalresult.h"
#include "app/restext.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "platform/regreader.h"
#include "records/datasetgrid.h"
#include "reports/previewgrids.h"
#include "resources/z8res.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/reports/reporttestsupport.h"

namespace {

namespace fs = std::filesystem;
using z8report::PdfPageCount;
using z8report::PdfText;

const QString kCentre = QStringLiteral("Кардиологический центр «Волга»");
const QString kTitle = QStringLiteral("Список пациентов (120) - Включены: Все");

class PreviewGridsTest : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    settings_ = std::make_unique<ScopedSettings>(dir_);
    Z8DataModule = module_.get();
    module_->ModifyMedicalCenter(MedicalCenter(kCentre.toStdString(), ""));
    StorePatients();
    module_->SetFilter({}, {});
    grid_ = std::make_unique<DataSetGrid>(std::vector<GridColumn>{
        {"PRIVATE_CODE", ResStr(Z8res::_Header_2), 90},
        {"NAME", ResStr(Z8res::_Header_3), 230},
        {"BIRTHDATE", ResStr(Z8res::_Header_4), 100, Qt::AlignCenter},
        {"GENDER", ResStr(Z8res::_Header_5), 40, Qt::AlignCenter},
        {"ADDRESS", ResStr(Z8res::_Header_8), 320},
        {"RECORDS_AMOUNT", QStringLiteral("Кол-во исследований"), 90, Qt::AlignCenter},
    });
    grid_->Attach(&module_->DataSetPatients);
  }
  void TearDown() override {
    grid_.reset();
    Z8DataModule = nullptr;
    ArchiveApiTest::TearDown();
  }

  // Shows the window and returns how many pages its preview counts.
  static int ShowPreview(TPreviewGridsForm& form) {
    form.show();
    QApplication::processEvents();
    return form.PreviewBox1->pageCount();
  }

  // Prints pages `from` to `to` (0, 0: every page) of the shown window to
  // `pdf` through its print button and returns what the window said; a
  // message box it shows is pictured as `picture` when one is named.
  static QStringList PrintFromButton(TPreviewGridsForm& form, const fs::path& pdf, int from, int to,
                                     const char* picture = nullptr) {
    ModalWatcher watcher;
    watcher.dialog = [&](QDialog* d) { z8report::AnswerPrintDialog(d, pdf, from, to); };
    if (picture)
      watcher.choose = [picture](const QString&) {
        if (QWidget* box = QApplication::activeModalWidget())
          box->grab().save(QString::fromStdString((z8report::OutputFolder() / picture).string()));
        return QString();
      };
    form.SBPrint->click();
    return watcher.texts;
  }

  // 120 patients "Пациент 001" .. "Пациент 120", every third with a long address.
  void StorePatients() {
    FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement q(module_->Z8DataBase, tr,
                  "select * from \"spAddPatient1\"(:PRIVATE_CODE, :NAME, :SEX, :BIRTHDATE, :COUNTRY_ID, :CITY, "
                  ":ADDRESSLINE1, :ADDRESSLINE2, :POSTAL_CODE, :PHONE1, :PHONE2, :MOBILE, :EMAIL)");
    for (int i = 1; i <= 120; ++i) {
      const std::string number = QString::asprintf("%03d", i).toStdString();
      q.SetString("PRIVATE_CODE", "К-" + number);
      q.SetString("NAME", i == 7 ? "O'Brien Patrick" : "Пациент " + number + " Тестовый");
      q.SetString("SEX", i % 2 ? "M" : "F");
      q.SetDate("BIRTHDATE", z8::EncodeDate(1940 + i % 50, 1 + i % 12, 1 + i % 28));
      q.SetString("COUNTRY_ID", "RU");
      q.SetString("CITY", i % 5 ? "Самара" : "Кривой Рог");
      q.SetString("ADDRESSLINE1", i % 3 ? "ул. Ленина, " + std::to_string(i)
                                        : "Московское шоссе, д. " + std::to_string(i) + ", корпус 3, подъезд 2");
      q.SetString("ADDRESSLINE2", i % 3 ? "" : "кв. 100% _" + std::to_string(i));
      for (const char* f : {"POSTAL_CODE", "PHONE1", "PHONE2", "MOBILE", "EMAIL"}) q.SetString(f, "");
      q.Open();
      q.Close();
    }
    tr.Commit();
  }

  // Prints the grid to `pdf` (A4, 300 dpi, 5 mm printer margins); the number of pages drawn.
  int Print(const fs::path& pdf, int orientation) {
    z8report::PdfPage page(pdf);
    page.form.medicalCenterName = nullptr;  // the archive's own
    page.form.FOrientation = orientation;
    return DrawGridPages(page.form, *grid_, kTitle);
  }

  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<DataSetGrid> grid_;
};

TEST_F(PreviewGridsTest, TheListPrintsOnNumberedPagesWithEveryRowOnce) {
  const fs::path pdf = z8report::OutputFolder() / "patientlist.pdf";
  const int pages = Print(pdf, 0);
  ASSERT_GE(pages, 3);
  ASSERT_EQ(PdfPageCount(pdf), pages);

  const QString first = PdfText(pdf, 1);
  EXPECT_TRUE(first.contains(kCentre));
  EXPECT_TRUE(first.contains(kTitle));
  std::map<QString, int> seen;  // private code -> times printed
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE(page);
    const QString text = PdfText(pdf, page);
    EXPECT_TRUE(text.contains(ResStr(Z8res::_Page) + QString::number(page)));
    EXPECT_FALSE(text.contains(ResStr(Z8res::_Page) + QString::number(page + 1)));
    // The column titles head every page; the head of the report only the first.
    EXPECT_TRUE(text.contains(ResStr(Z8res::_Header_3)));
    EXPECT_TRUE(text.contains(QStringLiteral("исследований")));
    EXPECT_EQ(text.contains(kCentre), page == 1);
    for (int i = 1; i <= 120; ++i) {
      const QString code = QStringLiteral("К-") + QString::asprintf("%03d", i);
      if (text.contains(code)) ++seen[code];
    }
    // The date of printing in the foot.
    EXPECT_TRUE(text.contains(DateText(z8::Today())));
  }
  EXPECT_EQ(seen.size(), 120u);
  for (const auto& [code, times] : seen) EXPECT_EQ(times, 1) << code.toStdString();
  EXPECT_TRUE(PdfText(pdf, 3).contains(QStringLiteral("Страница 3")));
  const QString all = PdfText(pdf);
  EXPECT_TRUE(all.contains(QStringLiteral("O'Brien Patrick")));
  EXPECT_TRUE(all.contains(QStringLiteral("кв. 100% _3")));
}

// "Page size: W x H pts" of pdfinfo: wider than high.
bool Landscape(const fs::path& pdf) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf.string())});
  p.waitForFinished(60000);
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    if (!line.startsWith(QLatin1String("Page size:"))) continue;
    const QStringList parts = line.mid(10).simplified().split(QLatin1Char(' '));
    return parts.size() >= 3 && parts[0].toDouble() > parts[2].toDouble();
  }
  return false;
}

// The pages chosen in the print dialog, and those alone, reach the printer.
TEST_F(PreviewGridsTest, OnlyThePagesChosenInThePrintDialogArePrinted) {
  const fs::path whole = z8report::OutputFolder() / "patientlist-whole.pdf";
  ASSERT_GE(Print(whole, 0), 3);
  const fs::path chosen = z8report::OutputFolder() / "patientlist-pages-2-3.pdf";
  z8report::PdfPage page(chosen);
  page.form.medicalCenterName = nullptr;
  z8report::ChoosePages(page.printer, 2, 3);
  // Laid out up to the last page chosen; the rest of the list is not.
  EXPECT_EQ(DrawGridPages(page.form, *grid_, kTitle), 3);
  z8report::ExpectThePagesOf(chosen, whole, 2, 3);
  EXPECT_FALSE(PdfText(chosen).contains(kCentre)) << "the head of page 1 is not printed";
}

// The same through the window: the print button's dialog prints to a file,
// once every page, once pages 2 to 3 chosen in it; the preview goes on
// showing every page.
TEST_F(PreviewGridsTest, ThePrintButtonPrintsThePagesChosenInItsDialog) {
  TPreviewGridsForm form(nullptr, grid_.get(), kTitle);
  const int pages = ShowPreview(form);
  ASSERT_GE(pages, 3);

  // Answers the print dialog: the PDF file `pdf`, pages `from` to `to` (0: all).
  auto print = [&](const fs::path& pdf, int from, int to) {
    fs::remove(pdf);
    ModalWatcher watcher;
    bool answered = false;
    watcher.dialog = [&](QDialog* d) {
      z8report::AnswerPrintDialog(d, pdf, from, to);
      answered = true;
    };
    form.SBPrint->click();  // returns once the dialog is answered and the pages printed
    EXPECT_TRUE(answered);
  };
  const fs::path whole = z8report::OutputFolder() / "patientlist-window-whole.pdf";
  const fs::path chosen = z8report::OutputFolder() / "patientlist-window-pages-2-3.pdf";
  print(whole, 0, 0);
  ASSERT_EQ(PdfPageCount(whole), pages);
  print(chosen, 2, 3);
  z8report::ExpectThePagesOf(chosen, whole, 2, 3);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.PreviewBox1->pageCount() == pages; }, 5000));
}

// Without a temporary folder for the stand-in printer of the pages left out:
// the print button's print of page 1 is complete and told nothing, as the pages
// after it are not laid out; a print of page 2 stops at page 1, which it must
// lay out first, and the user is told it was not completed and why. The
// preview goes on counting every page.
TEST_F(PreviewGridsTest, APrintStopsWithAMessageOnlyWhenALeftOutPageBeforeTheChosenOnesFails) {
  const fs::path folder = FreshTestFolder("previewgrids");
  TPreviewGridsForm form(nullptr, grid_.get(), kTitle);
  const int pages = ShowPreview(form);
  ASSERT_GE(pages, 3);
  auto print = [&](const fs::path& pdf, int from, int to) { return PrintFromButton(form, pdf, from, to); };
  const fs::path whole = folder / "whole.pdf";
  EXPECT_TRUE(print(whole, 0, 0).isEmpty());
  const fs::path first = folder / "page-1.pdf", second = folder / "page-2.pdf";
  QStringList firstSaid, secondSaid;
  {
    z8report::NoTemporaryFolder noTemporaryFolder(folder);
    firstSaid = print(first, 1, 1);
    secondSaid = print(second, 2, 2);
  }
  EXPECT_TRUE(firstSaid.isEmpty()) << firstSaid.join(QLatin1Char('\n')).toStdString();
  z8report::ExpectThePagesOf(first, whole, 1, 1);
  fs::copy_file(first, z8report::OutputFolder() / "patientlist-page-1-without-temporary-folder.pdf",
                fs::copy_options::overwrite_existing);

  EXPECT_FALSE(fs::exists(second)) << "nothing reached the printer";
  ASSERT_EQ(secondSaid.size(), 1);
  {
    std::ofstream out(z8report::OutputFolder() / "patientlist-print-stopped.txt");
    out << secondSaid[0].toStdString() << "\n";
  }
  EXPECT_TRUE(secondSaid[0].startsWith(QStringLiteral("Печать не завершена: страница 1 не выбрана для печати")))
      << secondSaid[0].toStdString();
  EXPECT_TRUE(secondSaid[0].contains(QStringLiteral("Выбранные страницы напечатаны не все")))
      << secondSaid[0].toStdString();
  EXPECT_EQ(form.PageCount(), pages);
  EXPECT_TRUE(form.SBPrint->isEnabled());
  EXPECT_TRUE(form.SBExit->isEnabled());
}

// A print to a file that takes no byte (a full disk: /dev/full answers every
// write so, root included) is told, naming the file, instead of ending as if
// printed: pages written out as the next one begins, and a last page written
// out only as the file is closed. A print to a file that can be written
// afterwards, from the same window, is whole and tells nothing.
TEST_F(PreviewGridsTest, APrintToAFileThatCannotBeWrittenIsTold) {
  const fs::path full = "/dev/full";
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full here";
  TPreviewGridsForm form(nullptr, grid_.get(), kTitle);
  const int pages = ShowPreview(form);
  ASSERT_GE(pages, 3);
  auto print = [&](const fs::path& pdf, int from, int to) {
    return PrintFromButton(form, pdf, from, to, "patientlist-file-not-written.png");
  };
  for (const auto& [from, to] : {std::pair{0, 0}, std::pair{1, 1}}) {
    SCOPED_TRACE(from == 0 ? "every page" : "page 1 alone");
    const QStringList said = print(full, from, to);
    ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(said[0].section(QLatin1Char('\n'), 0, 0).toStdString(),
              "Печать не завершена: файл «/dev/full» записан не полностью: на диске нет места или запись на него "
              "невозможна.");
    EXPECT_TRUE(form.SBPrint->isEnabled());
    EXPECT_TRUE(fs::exists(full)) << "a file the print did not make stays";
  }
  const fs::path written = FreshTestFolder("previewgrids-file") / "list.pdf";
  const QStringList after = print(written, 0, 0);
  EXPECT_TRUE(after.isEmpty()) << after.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(PdfPageCount(written), pages);
  EXPECT_EQ(form.PageCount(), pages) << "the preview goes on counting every page";
}

// A print to a file on a disk that takes only its first bytes (a file-size
// limit of the process stands in for a full disk): the message says so in two
// sentences, each ending with its full stop; the file the print made is not
// left behind as if it held the pages, while a file that was there before the
// print is the user's and is not removed.
TEST_F(PreviewGridsTest, AFileThePrintMadeButCouldNotWriteWholeIsRemoved) {
  TPreviewGridsForm form(nullptr, grid_.get(), kTitle);
  ASSERT_GE(ShowPreview(form), 3);
  const fs::path folder = FreshTestFolder("previewgrids-short-disk");
  struct Case {
    const char* name;
    bool existedBefore;
  } cases[] = {{"new.pdf", false}, {"kept.pdf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = folder / c.name;
    if (c.existedBefore) std::ofstream(pdf) << "the user's own file\n";
    // The limit holds only while the print writes, so that nothing else of
    // the test meets it; the signal a write past it raises is let pass, so
    // that the write fails as on a full disk instead of ending the process.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ModalWatcher watcher;
    watcher.dialog = [&](QDialog* d) {
      rlimit small = saved;
      small.rlim_cur = 4096;
      ::setrlimit(RLIMIT_FSIZE, &small);
      z8report::AnswerPrintDialog(d, pdf, 0, 0);
    };
    form.SBPrint->click();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldSignal);
    ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(QLatin1Char('\n')).toStdString();
    const QString name = QString::fromStdString(pdf.string());
    EXPECT_EQ(watcher.texts[0], QStringLiteral("Печать не завершена: файл «%1» записан не полностью: на диске нет места "
                                               "или запись на него невозможна.\nВыбранные страницы напечатаны не все; "
                                               "устраните причину и напечатайте их снова.")
                                    .arg(name));
    EXPECT_EQ(fs::exists(pdf), c.existedBefore);
  }
  // With room on the disk again the same window prints the file whole.
  const fs::path whole = folder / "new.pdf";
  const QStringList after = PrintFromButton(form, whole, 0, 0);
  EXPECT_TRUE(after.isEmpty()) << after.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(PdfPageCount(whole), form.PageCount());
}

TEST_F(PreviewGridsTest, LandscapePagesAndHiddenColumnsAndRows) {
  const fs::path folder = FreshTestFolder("previewgrids");
  const int portrait = Print(folder / "portrait.pdf", 0);
  const int landscape = Print(folder / "landscape.pdf", 1);
  EXPECT_FALSE(Landscape(folder / "portrait.pdf"));
  EXPECT_TRUE(Landscape(folder / "landscape.pdf"));
  // A landscape page holds fewer rows: the addresses no longer wrap, but it is lower.
  EXPECT_GT(landscape, portrait);
  EXPECT_TRUE(PdfText(folder / "landscape.pdf", landscape).contains(ResStr(Z8res::_Page) + QString::number(landscape)));

  grid_->horizontalHeader()->hideSection(4);  // the address
  for (int row = 0; row < grid_->model()->rowCount(); ++row)
    if (grid_->model()->index(row, 0).data().toString() == QStringLiteral("К-001")) grid_->setRowHidden(row, true);
  Print(folder / "narrow.pdf", 0);
  const QString text = PdfText(folder / "narrow.pdf");
  EXPECT_FALSE(text.contains(QStringLiteral("ул. Ленина")));
  EXPECT_FALSE(text.contains(QStringLiteral("К-001")));
  EXPECT_TRUE(text.contains(QStringLiteral("К-002")));
}

TEST_F(PreviewGridsTest, AnEmptyCentreNamePrintsTheProgramName) {
  module_->ModifyMedicalCenter(MedicalCenter("", ""));
  const fs::path pdf = FreshTestFolder("previewgrids") / "nocentre.pdf";
  Print(pdf, 0);
  EXPECT_TRUE(PdfText(pdf, 1).contains(ResStr(Z8res::_Caption)));
}

TEST_F(PreviewGridsTest, TheWindowCountsPagesKeepsOrientationAndLeavesWithOk) {
  int pages = 0;
  {
    TPreviewGridsForm form(nullptr, grid_.get(), kTitle);
    form.show();
    QApplication::processEvents();
    // Without stored values: the whole page, portrait.
    EXPECT_EQ(form.CBView->currentIndex(), 9);
    EXPECT_EQ(form.CBOrientation->currentIndex(), 0);
    pages = form.PreviewBox1->pageCount();
    EXPECT_EQ(pages, form.PageCount());
    ASSERT_GE(pages, 3);
    EXPECT_EQ(form.StatusPanel1->text(), QStringLiteral("Страница 1 из %1").arg(pages));
    EXPECT_FALSE(form.SBPrevPage->isEnabled());
    EXPECT_TRUE(form.SBNextPage->isEnabled());
    QTest::keyClick(form.CBView, Qt::Key_PageDown);  // the window takes every key
    QTest::keyClick(form.CBView, Qt::Key_PageDown);
    EXPECT_EQ(form.PreviewBox1->currentPage(), 3);
    EXPECT_EQ(form.StatusPanel1->text(), QStringLiteral("Страница 3 из %1").arg(pages));
    EXPECT_TRUE(form.SBPrevPage->isEnabled());
    EXPECT_EQ(form.CBView->currentIndex(), 9);

    form.CBOrientation->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_GT(form.PreviewBox1->pageCount(), pages);
    EXPECT_EQ(form.FOrientation, 1);
    form.SBExit->click();
    EXPECT_EQ(form.result(), mrOk);
  }
  TRegReader reg(QString::fromLatin1(Z8res::_MainKey) + QStringLiteral("PreviewGridsForm"));
  EXPECT_EQ(reg.ReadInteger(QString::fromLatin1(Z8res::_KeyPrintOrientation), -1), 1);

  // The next time it opens in landscape; Escape leaves with OK.
  ModalWatcher watcher;
  bool landscape = false;
  watcher.dialog = [&](QDialog* d) {
    auto* form = static_cast<TPreviewGridsForm*>(d);
    landscape = form->CBOrientation->currentIndex() == 1;
    QTest::keyClick(form->PreviewBox1, Qt::Key_Escape);
  };
  EXPECT_EQ(RunPreviewGridsForm(nullptr, grid_.get(), kTitle), mrOk);
  EXPECT_TRUE(landscape);
}

TEST_F(PreviewGridsTest, OnePageListDisablesBothPageButtons) {
  module_->SetFilter({"P.NAME = :F_NAME", {{"F_NAME", SqlValue::Text("O'Brien Patrick")}}}, {});
  TPreviewGridsForm form(nullptr, grid_.get(), QString());
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(form.StatusPanel1->text(), QStringLiteral("Страница 1 из 1"));
  EXPECT_FALSE(form.SBPrevPage->isEnabled());
  EXPECT_FALSE(form.SBNextPage->isEnabled());
  EXPECT_TRUE(form.grab().save(QString::fromStdString((z8report::OutputFolder() / "patientlist-preview.png").string())));
}

}  // namespace
