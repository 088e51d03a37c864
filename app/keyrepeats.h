#pragma once
// A key held down: the window system repeats its press for as long as it is
// held, to whatever window has the keyboard then. The repeats act on the
// window the press went to and on no other: a press that closed its window
// (Escape, "Выход") would else go on to the window beneath and close that
// too, the main window and the program with it. One press, one window.

#include <cstddef>

class QEvent;
class QObject;

// Notes each key's press and its window, and whether `event` (sent to
// `receiver`) is a repeat of a key whose press went to another window, or
// whose press was never seen: such a repeat is taken (true), unseen by any
// widget or shortcut. Called for every event the application delivers.
bool RepeatForAnotherWindow(QObject* receiver, QEvent* event);

// How many keys the rule holds as held down: those pressed and not released,
// and one released at the time of the last key event.
std::size_t KeysNotedHeld();
