#pragma once
// What the print-preview windows share: the buttons and lists of their bar,
// built from text ids with their hints, the view list ("500%" ... "10%",
// "по ширине", "вся страница") as zooms of the preview box, and printing the
// previewed pages through the print dialog.

#include <QString>
#include <functional>
#include <initializer_list>

class QComboBox;
class QDialog;
class QEvent;
class QLabel;
class QPrintPreviewWidget;
class QPrinter;
class QToolButton;
class QWidget;

// Indexes of the view list: 0 to 7 fixed zooms, then page width and whole page.
inline constexpr int kPreviewViewWidth = 8, kPreviewViewPage = 9;

// The hint as tool tip and as status-bar text (one line).
void SetPreviewHint(QWidget* w, int hintId);
QToolButton* PreviewButton(QWidget* parent, const char* name, int captionId, int hintId);
QComboBox* PreviewCombo(QWidget* parent, const char* name, std::initializer_list<int> itemIds, int hintId);
QComboBox* PreviewViewCombo(QWidget* parent);
QComboBox* PreviewOrientationCombo(QWidget* parent);

// The view-list index of the box's zoom; -1 for a zoom the box reached by itself.
int PreviewViewIndex(const QPrintPreviewWidget& box);
void ApplyPreviewView(QPrintPreviewWidget& box, int index);

// The print dialog (printer and pages) over the box's pages; prints when it is
// accepted, telling `printing` true before and false after. `stopped` gives,
// after the print, why it stopped before its end (empty when it did not); the
// user is then told that the print was not completed, and why.
void PrintPreviewPages(QWidget* owner, QPrinter& printer, QPrintPreviewWidget& box,
                       const std::function<void(bool)>& printing, const std::function<QString()>& stopped);

// The controls of a preview window that follow the preview box.
struct PreviewBar {
  QDialog* window;
  QPrintPreviewWidget* box;
  QToolButton* exit;
  QToolButton* print;
  QToolButton* nextPage;
  QToolButton* prevPage;
  QComboBox* view;
  QLabel* pageCounter;
};

// The box changed page, page count, printing state or zoom: Exit and Print only
// while nothing prints, the page buttons by the page shown, "Страница %d из %d",
// and the view list following the box's zoom (`filling` is set while it is changed).
void PreviewChanged(const PreviewBar& bar, bool printing, bool& filling);
// The page after (`step` 1) or before (-1) the one shown, within the document.
void StepPreviewPage(const PreviewBar& bar, int step);
// The keys of a preview window: Enter prints, Esc leaves with OK, Page Up and
// Page Down page when their button is enabled.
void PreviewKeyDown(const PreviewBar& bar, int key);
// A preview window's event filter for its controls: a key pressed anywhere goes
// to PreviewKeyDown, and no control sees a key. True when `event` was a key's.
bool PreviewKeyEvent(const PreviewBar& bar, QEvent* event);
// Shows a status-tip event's text in `panel`; true when `event` was one.
bool PreviewStatusTip(QLabel* panel, QEvent* event);
