#pragma once
// Identifiers of the texts of the program's own windows (captions, labels,
// hints, messages) that the table of resource strings does not carry. A
// language module translates them under the same identifiers. This header holds
// the program core's (40000 to 40199); each window subsystem has a header of
// its own beside it, with the range that header names.
// Plain C++: language modules include it.

namespace FormText {
enum : int {
  // Start-up
  NoDatabaseSupport = 40000,
  NoDatabaseSupportCaption = 40001,
  HelpPageMissing = 40002,
  // A help page that is there, with no program started to show it: %1 the page.
  HelpViewerMissing = 40009,
  StartupError = 40003,
  UnexpectedError = 40008,
  // A start while the previous run still ends: the line it waits under, and
  // what it says when that run has not ended within its wait.
  PreviousRunEnding = 40018,
  PreviousRunNotEnded = 40019,
  // A start while another copy of the program is starting, or runs and
  // cannot bring its window forward now (it waits on the archive's server,
  // say): what that copy is doing, said instead of its window.
  OtherCopyStarting = 40152,
  OtherCopyBusy = 40153,
  // The splash of a later start while it waits for the first copy's answer.
  OtherCopyAsked = 40145,
  // The user's folder for what the program keeps while it runs (its lock, its
  // socket) cannot be used: %1 the folder or file and why. The start ends.
  RuntimeFolderUnusable = 40014,
  // The first copy could not open the socket on which a later start asks it
  // to come forward (%1 the socket and why): it runs all the same.
  ChannelNotOpen = 40015,
  // The same, for the socket's name held by something else (%1 the name, %2
  // what holds it, a NameHolds text): it stays there for later runs until
  // the user removes it.
  ChannelNameTaken = 40154,
  // What holds a name where the program keeps a lock of its own, said at
  // once, not opened (%1 the name, %2 what holds it, a NameHolds text): the
  // program's single-instance lock and the lock of its settings (the start
  // ends), and the first copy's channel, which a later start then cannot
  // reach (the first copy runs).
  LockNameTaken = 40040,
  SettingsLockNameTaken = 40041,
  OtherCopyUnreachable = 40042,
  // The program's own folder for its engine's lock files cannot be used (%1
  // the folder, %2 why): the start ends rather than use the shared one.
  EngineLockFolderUnusable = 40043,
  // The engine's settings could not be read (%1 why: a process to read them
  // could not be started; it gave no answer within %1 s; it ended without
  // one): the engine keeps its locks in the folder that all its processes
  // share. The start goes on.
  EngineModeUnread = 40034,
  EngineModeNoProcess = 40035,
  EngineModeNoAnswer = 40036,
  EngineModeEnded = 40159,
  // A write of the settings that could not take their lock (%1 the lock's
  // file): another process of the program's held it all through the write's
  // wait; something else than a lock file holds its name (%2 what, a
  // NameHolds text); it could not be opened (%2 why). The program runs on.
  SettingsLockHeld = 40055,
  SettingsWriteLockTaken = 40056,
  SettingsWriteLockFault = 40057,
  // Something else than a plain file of the user's at the settings' own
  // name (%1 the settings' file; %2 what lies there, a NameHolds text, or
  // why it cannot be read): the program goes on with its default settings
  // and keeps none of their changes. Said at the start and by a write.
  SettingsNameTaken = 40157,
  SettingsNameUnreadable = 40037,
  // A link to nothing at the settings' name (%1 the settings' file, %2 where
  // the link leads, as it is written): otherwise as above.
  SettingsNameLinkNowhere = 40146,
  // A settings file that could not all be read (%1) was kept aside (%2) and
  // the settings written anew from what could be read of it.
  SettingsDamagedKeptAside = 40038,
  // A write of the settings that failed at a step of its own (%1 the folder
  // or the settings' file, %2 why): its work folder, the read or copy of
  // the settings, their write in full (a full disk), or their putting in
  // place. The program runs on.
  SettingsWorkFolderFailed = 40039,
  SettingsCopyFailed = 40059,
  SettingsWriteCut = 40065,
  SettingsRenameFailed = 40066,
  // Why, where the writer did not say: the file read back lacks values.
  SettingsWrittenShort = 40067,
  // A later start whose first copy took its request and did not answer
  // within the bound (%1 the bound in seconds): it runs and is blocked; what
  // to do. The start ends.
  OtherCopyNotAnswering = 40058,
  // A later start whose first copy runs without its channel, which could not
  // be made at its start (%1 the channel): its window is to be found by
  // hand. The start ends.
  OtherCopyWithoutChannel = 40147,
  // What holds a name, for the texts above.
  NameHoldsFolder = 40044,
  NameHoldsFile = 40045,
  NameHoldsLink = 40046,
  NameHoldsFifo = 40047,
  NameHoldsSocket = 40048,
  NameHoldsDevice = 40049,
  NameHoldsOthersFolder = 40053,
  NameHoldsOpenFolder = 40054,
  // A first start whose new archive found an archive already under its name
  // (%1 the archive's file): the one there is kept.
  ArchiveKeptNotReplaced = 40017,
  // A first start that finds the archive's name held by a link to a file
  // not there now (%1 the archive's name, %2 the file it links to): no
  // archive is made in its place, and the user is told what to do.
  ArchiveLinkTargetMissing = 40016,
  // Message dialogs: captions by dialog type, then button texts
  DlgWarning = 40004,
  DlgError = 40005,
  DlgInformation = 40006,
  DlgConfirmation = 40007,
  BtnYes = 40140,
  BtnNo = 40141,
  BtnAbort = 40142,
  BtnRetry = 40143,
  BtnIgnore = 40144,
  // Main window: menus and actions
  MenuControl = 40010,
  MenuControlHint = 40011,
  MenuHelp = 40012,
  MenuHelpHint = 40013,
  ActNewPatient = 40020,
  ActNewPatientHint = 40021,
  ActArchive = 40022,
  ActArchiveHint = 40023,
  ActService = 40024,
  ActServiceHint = 40025,
  ActExit = 40026,
  ActExitHint = 40027,
  ActAbout = 40028,
  ActAboutHint = 40029,
  ActHint = 40030,
  ActHintHint = 40031,
  ActContent = 40032,
  ActContentHint = 40033,
  // Progress window
  ProgressTitle = 40050,
  Cancel = 40051,
  Ok = 40052,
  // About box
  AboutCaption = 40060,
  AboutProduct = 40061,
  AboutVersion = 40062,
  AboutPurpose = 40063,
  AboutFunctions = 40064,
  // Database settings window
  DbCaption = 40080,
  DbLocal = 40081,
  DbServer = 40082,
  DbPort = 40083,
  DbFile = 40084,
  DbFileFilter = 40085,
  DbFileDialogTitle = 40086,
  DbUserName = 40087,
  DbPassword = 40088,
  // The start-up's question for a server password that no keyring kept:
  // %1 server, %2 port, %3 archive, %4 user.
  DbPasswordPromptCaption = 40089,
  DbPasswordPrompt = 40090,
  // "Создать" made the archive: %1 where (server:file, or the file), %2 the
  // archive the program goes on with.
  DbArchiveCreated = 40096,
  // The progress window's line while a server is connected to: %1 the server.
  DbConnecting = 40097,
  // The progress window's line while the interface waits on a call to the
  // archive's server that is not a connection: %1 the server.
  DbWaitingForServer = 40093,
  // "Создать" failed: the first line of the box, the cause on the next line
  // and the engine's words in its detail.
  DbCreateFailed = 40098,
  // The cause when the server of "Создать" does not answer: %1 the server.
  DbCreateServerSilent = 40095,
  // The cause when the server of "Создать" still answered but made nothing
  // within the creation's bound: %1 the server, %2 the bound in minutes.
  DbCreateServerStuck = 40094,
  // The start-up's box when the archive's server does not answer: %1 the server.
  StartServerLost = 40099,
  // The settings opened while the archive's server does not answer: %1 the server.
  SettingsServerLost = 40155,
  // An examination stored, the server lost at the read of the lists after
  // the save: %1 the server.
  SavedServerLost = 40156,
  // "Архив" whose opening met the server lost: the window opens all the same
  // and its lists come once the server answers. %1 the server.
  ArchiveOpensServerLost = 40148,
  // A command that met the server lost, asked over a window that connects
  // again by itself and then closes the question (the archive window): %1
  // the server.
  ServerLostWindowReconnects = 40149,
  // The archive window's sort or selection of the patient list that met the
  // server lost: the list is read so once the window has connected again by
  // itself. %1 the server.
  ListsServerLost = 40150,
  // Archive information window
  InfoCaption = 40100,
  InfoLastUpdate = 40101,
  InfoPatients = 40102,
  InfoExaminations = 40103,
  InfoSizeKb = 40104,
  InfoFreeKb = 40105,
};
}  // namespace FormText
