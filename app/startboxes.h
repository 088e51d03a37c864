#pragma once
// The start's splash and its boxes, made in one place each, and the words
// for what holds a name the start needs.

#include <QString>

#include "platform/runtimefolder.h"

class QSplashScreen;

// A start that cannot go on: "Ошибка при запуске программы:" and `what`.
void ShowStartupError(const QString& what);
// A warning of the start that lets it go on, or end as it was to.
void ShowStartupWarning(const QString& text);
// The start-up's splash, saying `text`; not shown yet.
void SetUpSplash(QSplashScreen& splash, const QString& text);
// What holds a name, as the sentences about a lock's name say it; empty for
// nothing, or nothing known.
QString NameHoldsText(PathKind kind);
