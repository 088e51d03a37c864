/*
 * Turns key presses on a fixed list of controls into focus moves or the closing of the dialog. The
 * constructor puts the filter on each control; eventFilter then judges the key and has Move search
 * the list for the next control that can take the focus. A key it does not handle returns false
 * and goes on to the control.
 */
#include "records/entrykeys.h"

#include <QAbstractButton>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>

DataEntryKeys::DataEntryKeys(QDialog* dialog, std::vector<QWidget*> controls, int firstControlCloseResult)
    : QObject(dialog), dialog_(dialog), closeResult_(firstControlCloseResult) {
  for (QWidget* c : controls) {
    controls_.emplace_back(c);
    c->installEventFilter(this);
  }
}

bool DataEntryKeys::Move(QWidget* from, int step) {
  int at = -1;
  for (std::size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i] == from) at = static_cast<int>(i);
  if (at < 0) return false;
  for (int i = at + step; i >= 0 && i < static_cast<int>(controls_.size()); i += step) {
    QWidget* c = controls_[static_cast<std::size_t>(i)];
    if (c && c->isEnabled() && c->isVisibleTo(dialog_) && c->focusPolicy() != Qt::NoFocus) {
      c->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

bool DataEntryKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & Qt::ControlModifier) return false;
  auto* control = qobject_cast<QWidget*>(watched);
  if (!control) return false;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QAbstractButton*>(control); button && !button->isCheckable()) {
        button->click();
        return true;
      }
      // Checkable buttons, such as radio buttons, are not clicked: Enter only steps past them and
      // leaves the choice as it is.
      [[fallthrough]];
    case Qt::Key_Down:
      if (auto* edit = qobject_cast<QLineEdit*>(control); edit && !edit->isReadOnly())
        edit->setText(edit->text().trimmed());
      // The key is consumed even when Move finds nothing further on, so Down on the last control
      // does nothing.
      Move(control, +1);
      return true;
    case Qt::Key_Escape:
    case Qt::Key_Up: {
      // Uses the same test as Move: when the only controls before this one are disabled or hidden,
      // it counts as the first and Esc closes the dialog.
      bool first = true;
      for (const auto& c : controls_) {
        if (c == control) break;
        if (c && c->isEnabled() && c->isVisibleTo(dialog_) && c->focusPolicy() != Qt::NoFocus) first = false;
      }
      if (first) {
        dialog_->done(closeResult_);
        return true;
      }
      Move(control, -1);
      return true;
    }
    default: return false;
  }
}
