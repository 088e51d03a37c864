#include "reports/pagerange.h"

#include <QPageRanges>

PageRangeCanvas::PageRangeCanvas(QPrinter& printer) : printer_(printer) {}

PageRangeCanvas::~PageRangeCanvas() { End(); }

bool PageRangeCanvas::Chosen(const QPrinter& printer, int page) {
  if (printer.printRange() != QPrinter::PageRange) return true;
  const QPageRanges ranges = printer.pageRanges();
  return ranges.isEmpty() || ranges.contains(page);
}

bool PageRangeCanvas::Begin() {
  page_ = 1;
  return Open(Chosen(printer_, page_));
}

bool PageRangeCanvas::NextPage() {
  QPainter* previous = current_;
  ++page_;
  if (!Open(Chosen(printer_, page_))) return false;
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
  if (chosen) {
    if (!real_.isActive()) {
      if (!real_.begin(&printer_)) return false;
    } else if (realHasPage_) {
      printer_.newPage();
    }
    realHasPage_ = true;
    current_ = &real_;
    return true;
  }
  if (!discarded_.isActive()) {
    sinkFolder_ = std::make_unique<QTemporaryDir>();
    sink_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    sink_->setOutputFormat(QPrinter::PdfFormat);
    sink_->setOutputFileName(sinkFolder_->filePath(QStringLiteral("discarded.pdf")));
    sink_->setResolution(printer_.resolution());
    sink_->setFullPage(printer_.fullPage());
    sink_->setPageLayout(printer_.pageLayout());
    if (!discarded_.begin(sink_.get())) return false;
  } else if (sinkHasPage_) {
    sink_->newPage();
  }
  sinkHasPage_ = true;
  current_ = &discarded_;
  return true;
}

void PageRangeCanvas::End() {
  if (real_.isActive()) real_.end();
  if (discarded_.isActive()) discarded_.end();
  current_ = nullptr;
}
