#pragma once
// Process-wide values of the program, set at start-up.

#include <QString>

// The language identifier chosen at start-up (1049 Russian, 1033 English).
int LanguageIdentifier();
void SetLanguageIdentifier(int languageId);

// The program file and its folder, where the archive, the language modules,
// the help folder and the upgrade scripts live. The running program's own file
// unless start-up was told another.
QString ProgramPath();
QString ProgramFolder();
void SetProgramPath(const QString& path);

// The program's help file: the program's folder + the help file's name.
QString ApplicationHelpFile();
void SetApplicationHelpFile(const QString& helpFile);

// The program's title, shown on message boxes.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// Asks the application to end with `exitCode`: every running event loop
// returns, and start-up stops before it shows anything more.
void RequestTerminate(int exitCode);
bool TerminateRequested();
int TerminateExitCode();
// Forgets an earlier request (a new run in the same process, as in tests).
void ClearTerminateRequest();
