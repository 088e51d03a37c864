#pragma once
// Pictures that the program draws for itself: the title picture of the main
// window and the about box's trace. Drawn rather than stored so that the
// title follows the language of the resource module.

#include <QPixmap>
#include <QString>

// The title picture with the product name `caption`; `size` in pixels.
QPixmap MakeTitlePicture(const QString& caption, QSize size = QSize(640, 360));
// A small picture of an ECG trace for the about box.
QPixmap MakeTracePicture(QSize size);
