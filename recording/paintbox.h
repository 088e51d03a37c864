#pragma once
// A widget with a canvas of its own: an RGB32 image the size of the widget
// that drawing code writes into at any time, and that a paint event only
// copies to the screen. When the widget is exposed or resized (or asks for it
// with Invalidate), `OnPaint` recomposes the whole canvas first; drawing that
// changes a few columns calls CanvasChanged and nothing is recomposed.

#include <QImage>
#include <QWidget>
#include <functional>

class TPaintBox : public QWidget {
 public:
  explicit TPaintBox(QWidget* parent = nullptr);

  QImage& Canvas();
  // Recompose the whole canvas with OnPaint at the next paint event.
  void Invalidate();
  // `rect` of the canvas was drawn: show it, recomposing nothing.
  void CanvasChanged(const QRect& rect);

  std::function<void()> OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage canvas_;
  bool recompose_ = true;
  bool painting_ = false;
};
