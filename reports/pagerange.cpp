#include "reports/pagerange.h"

#include <QFile>
#include <QPageRanges>
#include <QPaintEngine>

#include "app/formtexts.h"
#include "resources/formtextids_reports.h"

PageRangeCanvas::PageRangeCanvas(QPrinter& printer) : printer_(printer) {}

PageRangeCanvas::~PageRangeCanvas() { End(); }

bool PageRangeCanvas::Chosen(const QPrinter& printer, int page) {
  if (printer.printRange() != QPrinter::PageRange) return true;
  const QPageRanges ranges = printer.pageRanges();
  return ranges.isEmpty() || ranges.contains(page);
}

int PageRangeCanvas::LastChosen(const QPrinter& printer) {
  if (printer.printRange() != QPrinter::PageRange) return 0;
  const QPageRanges ranges = printer.pageRanges();
  return ranges.isEmpty() ? 0 : ranges.lastPage();
}

bool PageRangeCanvas::Begin() {
  page_ = 1;
  failure_.clear();
  done_ = false;
  return Open(Chosen(printer_, page_));
}

bool PageRangeCanvas::NextPage() {
  QPainter* previous = current_;
  ++page_;
  const int last = LastChosen(printer_);
  if (last > 0 && page_ > last) {
    // Every chosen page is printed: what follows them changes none of them.
    done_ = true;
    End();
    return false;
  }
  if (!Open(Chosen(printer_, page_))) {
    // What reached the printer is closed as it stands; nothing goes on a page not its own.
    End();
    return false;
  }
  if (previous && previous != current_) {
    // The page goes on where the last one left off in everything but the ink.
    current_->setFont(previous->font());
    current_->setPen(previous->pen());
    current_->setBrush(previous->brush());
    current_->setBackground(previous->background());
    current_->setBackgroundMode(previous->backgroundMode());
    current_->setRenderHints(previous->renderHints());
    current_->setTransform(previous->transform());
    current_->setOpacity(previous->opacity());
  }
  return true;
}

bool PageRangeCanvas::Open(bool chosen) {
  namespace R = FormText::Reports;
  if (chosen) {
    bool opened = true;
    if (!real_.isActive()) {
      opened = real_.begin(&printer_);
      // The preview draws through its own engine even when the printer names a file.
      realToFile_ = opened && real_.paintEngine() && real_.paintEngine()->type() == QPaintEngine::Pdf &&
                    !printer_.outputFileName().isEmpty();
    } else if (realHasPage_) {
      opened = printer_.newPage();
      // A file's page is written out when the next one begins.
      if (!opened && realToFile_) {
        failure_ = FormStr(R::PrintFileNotWritten).arg(printer_.outputFileName());
        return false;
      }
    }
    if (!opened) {
      const QString name = printer_.outputFileName().isEmpty() ? printer_.printerName() : printer_.outputFileName();
      failure_ = FormStr(R::PrintPrinterFailed).arg(page_).arg(name);
      return false;
    }
    realHasPage_ = true;
    current_ = &real_;
    return true;
  }
  if (!discarded_.isActive()) {
    sinkFolder_ = std::make_unique<QTemporaryDir>();
    if (!sinkFolder_->isValid()) {
      failure_ = FormStr(R::PrintStandInFolder).arg(page_).arg(sinkFolder_->errorString());
      return false;
    }
    sink_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    sink_->setOutputFormat(QPrinter::PdfFormat);
    sink_->setOutputFileName(sinkFolder_->filePath(QStringLiteral("discarded.pdf")));
    sink_->setResolution(printer_.resolution());
    sink_->setFullPage(printer_.fullPage());
    sink_->setPageLayout(printer_.pageLayout());
    if (!discarded_.begin(sink_.get())) {
      failure_ = FormStr(R::PrintStandInFile).arg(page_).arg(sink_->outputFileName());
      return false;
    }
  } else if (sinkHasPage_ && !sink_->newPage()) {
    failure_ = FormStr(R::PrintStandInFile).arg(page_).arg(sink_->outputFileName());
    return false;
  }
  sinkHasPage_ = true;
  current_ = &discarded_;
  return true;
}

bool PageRangeCanvas::End() {
  const bool printed = real_.isActive();
  const bool ended = !printed || real_.end();
  if (discarded_.isActive()) discarded_.end();
  current_ = nullptr;
  if (printed && failure_.isEmpty()) {
    if (realToFile_ && (!ended || !FileWrittenWhole()))
      failure_ = FormStr(FormText::Reports::PrintFileNotWritten).arg(printer_.outputFileName());
    else if (!ended)
      failure_ = FormStr(FormText::Reports::PrintPrinterFailed).arg(page_).arg(printer_.printerName());
  }
  realToFile_ = false;
  return failure_.isEmpty();
}

bool PageRangeCanvas::FileWrittenWhole() const {
  // The engine's last line; a write cut short (a full disk, a device that
  // takes nothing) leaves the file shorter or without it.
  static const QByteArray kPdfEnd = QByteArrayLiteral("%%EOF");
  QFile file(printer_.outputFileName());
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  constexpr qint64 kTail = 64;
  if (size < kTail || !file.seek(size - kTail)) return false;
  return file.read(kTail).contains(kPdfEnd);
}
