#pragma once
// Where the program sizes or places a window on the screen, the window
// manager's frame (title bar and borders) around the window's own area is
// counted: the whole frame lies within the screen's available area, so the
// window can always be moved and closed with the mouse. The frame is known
// only once the window manager has framed the window; before that the frame
// of a window the program already shows stands for it, as the window manager
// frames the program's windows alike.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top-left corner of a window of `size` centred over `over`: left =
// over's left + (over's width − width) / 2, and the same for the top (halves
// rounded toward zero). A window larger than `over` overhangs it equally on
// both sides.
QPoint CentredOver(const QRect& over, QSize size);

// The window's own area (inside the frame) for a window with the frame
// `frame` around it whose own area is wished at `wished`: kept where its frame
// lies within `area`, moved in where the frame sticks out, made smaller where
// the frame is larger than `area`.
QRect InnerRectWithin(const QRect& wished, const QMargins& frame, const QRect& area);

// The frame around the top-level `window`: its own once the window system
// has told it, else the widest frame of the program's shown windows, none
// where no window is shown or the window has no frame.
QMargins FrameMarginsOf(const QWidget* window);

// The available area of the screen the window is on (the primary screen's
// where it is on none).
QRect AvailableAreaOf(const QWidget* window);

// Places the top-level `window` with its frame's top-left corner at
// `frameTopLeft` and its own area of `size`, moved and made smaller as
// InnerRectWithin says so that its frame lies within the available area of
// the screen the wished frame lies on most (the window's own screen where it
// lies on none).
void PlaceWithinScreen(QWidget* window, QPoint frameTopLeft, QSize size);

// Places `window` again as PlaceWithinScreen does, where it was placed
// before any frame was known: once, when the window manager has framed it,
// where its frame then sticks out of the available area.
void PlaceAgainOnceFramed(QWidget* window);

// Gives the top-level `window` the largest size whose frame fits the
// available area, at the area's top-left corner, with the size it is shown
// with. Where the program shows only maximised windows, whose frames lack a
// normal frame's borders, the window is maximised as TakeTheScreen does.
void PlaceOverScreen(QWidget* window);

// Gives the top-level `window` the screen's available area, frame and all:
// the window manager maximises it, counting the frame it draws, and may size
// it after it is shown; where none does, the window keeps the place that
// PlaceOverScreen gives.
void TakeTheScreen(QWidget* window);
