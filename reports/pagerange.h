#pragma once
// The painter of a printed document of several pages that brings only the
// pages chosen in the print dialog to the printer. Pages are laid out one
// after another (a page break depends on what the pages before it hold), so a
// page left out before the last chosen one is drawn as well, on a stand-in
// printer of the same paper, resolution and margins whose output is thrown
// away; the chosen pages reach the real printer, in order, without gaps. The
// pages after the last chosen one are not laid out at all: the document ends
// complete with the last chosen page.
// When a page up to the last chosen one cannot be opened on the device it
// needs, nothing more is drawn: both devices are closed and the failure says
// which page and why, so that a left-out page is never drawn over a chosen one.
// A print to a PDF file is read back once it is closed: the PDF engine loses
// the errors of its writes (a full disk), and a file that does not end as a
// PDF ends is a failure that names the file.

#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <memory>

class PageRangeCanvas {
 public:
  // `printer` is set up (orientation, resolution) and not yet drawn on.
  explicit PageRangeCanvas(QPrinter& printer);
  ~PageRangeCanvas();
  PageRangeCanvas(const PageRangeCanvas&) = delete;
  PageRangeCanvas& operator=(const PageRangeCanvas&) = delete;

  // Opens page 1; false when no painter can be opened on the device it needs.
  bool Begin();
  // The painter of the current page; it changes at NextPage.
  QPainter* Painter() const { return current_; }
  // Ends the current page and opens the next one with the same font, pens,
  // brush and transformation. False when there is no next page to draw on, and
  // then there is no painter any more: either it lies after the last chosen
  // page (every chosen page is drawn: Done() is true, and Failure() empty
  // unless the printer's file did not take them whole), or its device cannot
  // be drawn on (Failure() says why).
  bool NextPage();
  // Closes both devices; false when what went to the printer's file did not
  // reach it whole (Failure() then says so), or an earlier failure stands.
  bool End();
  // Why the last Begin, NextPage or End failed, in the user's language; empty
  // while every page opened and when the document ended after the last chosen
  // page and reached its file whole.
  const QString& Failure() const { return failure_; }
  // Whether the document ended because every chosen page was drawn.
  bool Done() const { return done_; }

  // Whether the printer's print range takes page `page` (1-based).
  static bool Chosen(const QPrinter& printer, int page);
  // The last page the printer's print range takes; 0 when it takes every page.
  static int LastChosen(const QPrinter& printer);

 private:
  bool Open(bool chosen);
  // The printer's PDF file ends as the PDF engine ends a file it wrote whole.
  bool FileWrittenWhole() const;

  QPrinter& printer_;
  std::unique_ptr<QTemporaryDir> sinkFolder_;
  std::unique_ptr<QPrinter> sink_;
  QPainter real_, discarded_;
  QPainter* current_ = nullptr;
  int page_ = 0;
  bool realHasPage_ = false, sinkHasPage_ = false;
  // The real painter draws into the printer's output file (not on the preview).
  bool realToFile_ = false;
  bool done_ = false;
  QString failure_;
};
