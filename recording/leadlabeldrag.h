#pragma once
// The lead labels of the ECG screens: a label left of its curve that the user
// drags up or down to move the curve. Shared by the recording and analysis
// screens, which keep the baselines their own way.

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <functional>

struct LeadLabelDrag {
  bool active = false;
  int pressY = 0;

  // Handles a mouse event of `label` on `panel`: a left press starts the drag,
  // a move keeps the label more than one pixel inside the panel, the release
  // hands the label's Tag and its middle row to `dropped`. True when consumed.
  bool Event(QLabel* label, QEvent* e, const QWidget* panel, const std::function<void(int tag, int row)>& dropped) {
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) return false;
        pressY = static_cast<int>(m->position().y());
        label->raise();
        active = true;
        label->grabMouse();  // the drag stays with the label until release
        return true;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        label->setCursor(Qt::PointingHandCursor);
        if (!active) return false;
        const int newTop = label->y() + static_cast<int>(m->position().y()) - pressY;
        if (newTop > 1 && newTop + label->height() < panel->height() - 1) label->move(label->x(), newTop);
        return true;
      }
      case QEvent::MouseButtonRelease: {
        if (!active) return false;
        active = false;
        label->releaseMouse();
        dropped(label->property("Tag").toInt(), label->y() + label->height() / 2);
        return true;
      }
      default:
        return false;
    }
  }
};
