#pragma once
// The pictures of the program's module, by their resource names: the tool-bar
// wallpaper "BACKGROUND" (a 64 x 64 tile), the electrode
// lamps "GREEN_LED" and "RED_LED" (9 x 9, transparent around the lamp), the
// chest pictures "CHEST_STD" and "CHEST_NEHB" (240 x 240) and the cursor
// "CURSOR_CIRCLE". Other subsystems add theirs under the same scheme.

#include <QCursor>
#include <QPixmap>
#include <QString>

// The picture of that name; a null pixmap for a name the program lacks.
QPixmap ProgramBitmap(const QString& name);

// The screen cursors the program registers at start-up by number (1: the
// circle cursor of the mark correction); Qt's arrow for a number not registered.
void RegisterScreenCursor(int id, const QCursor& cursor);
QCursor ScreenCursor(int id);
// Registers the program's own cursors (1 = "CURSOR_CIRCLE", hot spot in its centre).
void RegisterProgramCursors();
