#include "recording/paintbox.h"

#include <QPaintEvent>
#include <QPainter>

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage& TPaintBox::Canvas() {
  if (canvas_.size() != size()) {
    canvas_ = QImage(size(), QImage::Format_RGB32);
    canvas_.fill(Qt::white);
    recompose_ = true;
  }
  return canvas_;
}

void TPaintBox::Invalidate() {
  recompose_ = true;
  update();
}

void TPaintBox::CanvasChanged(const QRect& rect) {
  // While recomposing, the paint event under way shows the canvas anyway.
  if (!painting_) update(rect);
}

void TPaintBox::paintEvent(QPaintEvent* event) {
  Canvas();
  painting_ = true;
  if (recompose_) {
    // Cleared first: a handler that draws runs only once per recomposition,
    // also when it asks for another one.
    recompose_ = false;
    if (OnPaint) OnPaint();
  }
  painting_ = false;
  QPainter p(this);
  p.drawImage(event->rect(), canvas_, event->rect());
}

void TPaintBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  recompose_ = true;
}
