#pragma once
// The keyboard of the data-entry dialogs: Enter or Down trims a plain edit's
// text and goes to the next control, Esc or Up goes to the previous one, and
// Esc or Up on the first control closes the dialog with the result the dialog
// names. With Ctrl held none of this happens. Enter on a focused button presses
// it. Disabled and hidden controls are passed over.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

class QDialog;

class DataEntryKeys : public QObject {
 public:
  // `controls` in the order the keys walk them; installs itself on each.
  DataEntryKeys(QDialog* dialog, std::vector<QWidget*> controls, int firstControlCloseResult);

  // Moves the focus from `from` by `step` (+1 next, -1 previous) among the
  // controls that can take it; false when there is none that way.
  bool Move(QWidget* from, int step);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QDialog* dialog_;
  std::vector<QPointer<QWidget>> controls_;
  int closeResult_;
};
