#pragma once
// Process-wide values of the program, set at start-up.

#include <QString>

// The language identifier chosen at start-up (1049 Russian, 1033 English).
int LanguageIdentifier();
void SetLanguageIdentifier(int languageId);

// The program file and its folder, where what the program only reads lives:
// the language modules, the help folder, the upgrade scripts, the ECG12 sample
// files. The running program's own file unless start-up was told another.
QString ProgramPath();
QString ProgramFolder();
void SetProgramPath(const QString& path);

// The per-user data folder, where the program writes: the default archive
// "DB/Zelmora-8.FDB" and the sample dumps "SAVED_ECG/...". It is the
// application data location (QStandardPaths::AppDataLocation) for the
// organisation and application names of the settings, "Zelmora/Zelmora8";
// a program's folder is not writable once installed and a build folder is
// thrown away with its contents. Not created here.
QString UserDataFolder();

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

// The application was told to quit (the last window closed, the desktop's
// session ending) and no window refused it: from here until its outermost
// event loop has returned, every exec() returns at once, before it shows
// anything. Noted by the program's application object as the quit is taken
// inside a running loop (NoteQuit), and over once no loop runs any more
// (NoteLoopsReturned: as the application's loop returns, and at aboutToQuit
// when Qt emits it once the loops have ended), whichever Qt tells first.
void NoteQuit();
void NoteLoopsReturned();
// Whether the program is ending: its end was asked for (RequestTerminate) or
// a quit is under way. A command that shows a window until it gets an answer
// stops then: the window's loop would return at once, again and again.
bool ProgramEnding();
