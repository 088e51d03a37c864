#pragma once
// Qt's own texts (the standard buttons, the print, page set-up and file
// dialogs) in the interface language: Qt ships them as translation catalogues
// in its translations folder, separate from the program's string table.

// Installs Qt's catalogues for the Windows language identifier `languageId`
// (1049 Russian; 1033 English, Qt's own language, needs none) and removes the
// ones an earlier call installed. Returns false when a catalogue the language
// needs could not be loaded: Qt's dialogs then stay English.
bool InstallQtTranslations(int languageId);
