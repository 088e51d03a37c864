#pragma once
// The engine's lock folder as the start sets it (KeepTheEngineLocksApart,
// declared with the program's other entry points in app/startup.h), and what
// the start says when it could not be set apart.

#include <QString>

#include "platform/runtimefolder.h"

// The user's own folder for the program's lock, its socket and its engine's
// lock files: the session's runtime folder, else one in the user's data folder.
RuntimeFolder ProgramRuntimeFolder();
// The start's refusal where the program's own folder for its engine's lock
// files could not be used: the folder and why; empty when it could, or was
// not needed.
QString EngineLockFolderUnusableText();
// Warns that the engine's lock folder is the shared one for want of its
// settings, and why they were not read; nothing when they were.
void WarnIfEngineSettingsUnread();
