#pragma once
// Identifiers of the archive layer's own messages, the names of the fields
// they speak of and the value texts of the browse lists' calculated fields
// (part of the core range: 40110 to 40139, 40151, 40158 and 40160 to
// 40199). The texts are in formtexts_archive_ru.inc (the program's own) and
// formtexts_archive_enu.inc; the archive reads them through the current
// resource module, so a language module translates them. Plain C++: language
// modules include it.

namespace ArchiveText {
enum : int {
  // A text the archive cannot hold: %1 the field, %2 the character or the lengths.
  NotStorableChar = 40160,
  InvalidEncoding = 40161,
  TooLong = 40162,
  // A stored entry that cannot be read: %1 patient, %2 examination date,
  // %3 entry kind, %4 lead, %5 what failed.
  DamagedEntry = 40163,
  // An examination read twice, after a pause, and both times short of what
  // the archive holds for it: %1 patient, %2 examination date.
  ExaminationReadShort = 40131,
  // Said as those messages' patient where the patient's row was not read.
  PatientNotRead = 40151,
  Kind12Lead = 40164,
  KindSingleLead = 40165,
  LeadAll = 40166,
  // The measurement's refusal of a recording at another rate than 1000 per second.
  UnsupportedRate = 40167,
  // A connection refused for its user name or password.
  LoginRefused = 40168,
  // A connection refused because its user has no rights on the archive.
  AccessRefused = 40190,
  // A connection to a server (%1) that does not answer.
  ServerSilent = 40130,
  // A change refused because its user may only read the archive.
  WriteRefused = 40191,
  // A connection refused because the archive file cannot be written.
  ReadOnlyArchive = 40169,
  // Field names
  FieldPatientName = 40170,
  FieldPrivateCode = 40171,
  FieldCity = 40172,
  FieldAddressLine1 = 40173,
  FieldAddressLine2 = 40174,
  FieldPostalCode = 40175,
  FieldPhone1 = 40176,
  FieldPhone2 = 40177,
  FieldMobile = 40178,
  FieldEmail = 40179,
  FieldDoctor = 40180,
  FieldGroup = 40181,
  FieldCentreName = 40182,
  FieldCentreDescription = 40183,
  FieldDiagnose = 40184,
  FieldComment = 40185,
  FieldConclusion = 40186,
  FieldEntryConclusion = 40187,
  FieldCountry = 40188,
  // Value texts of the calculated fields of the 12-lead examination list
  FqrsPresent = 40110,
  FqrsAbsent = 40111,
  IabCode0 = 40112,  // codes 0 to 9 of the interatrial block: 40112 to 40121
  IabCode9 = 40121,
  PTfvMonophasic = 40122,
  PAlphaNormal = 40123,
  PAlphaLeft = 40124,
  PAlphaRight = 40125,
  MvpLow = 40126,
  MvpMedium = 40127,
  MvpHigh = 40128,
  // An archive older than the program that only its owner (%1) may upgrade:
  // said when a workstation of another user connects, and for each save the
  // archive refuses until then.
  OwnersUpgradeAwaited = 40138,
  // A write that waited its lock time-out on rows another connection holds:
  // another workstation saving the patient, or one whose connection the
  // network cut and that the server has not let go yet.
  PatientHeld = 40134,
  // The same, held by a connection of this workstation's own that the
  // network cut and the program could not end: the server lets it go only
  // when it notices it gone, sooner with its setting DummyPacketInterval.
  PatientHeldByOwnCutConnection = 40129,
  // A commit the network cut after it left the workstation: whether the
  // server committed it is not known yet (%1 the server); a save of an
  // examination, and any other change.
  CommitUnknownSave = 40133,
  CommitUnknown = 40137,
  // What was found once the server answered again about such a save (stored
  // then, or stored by the save made again).
  CutSaveStored = 40136,
  CutSaveNotStored = 40135,
  // A save that met another workstation's change of the same rows.
  ConcurrentChange = 40189,
  // A server that does not answer (or a connection to it that broke), met while connecting.
  ServerUnreachable = 40192,
  // The server of the connection in use does not answer: %1 the server; a
  // command, and a save whose examination stays on the screen.
  ServerLost = 40193,
  ServerLostSave = 40194,
  // An upgrade the engine refused because it creates no new index in the
  // archive file: the archive is used at its version; the backup and restore
  // that repair the file (%1 the two commands).
  ArchiveNeedsRebuild = 40195,
  ArchiveRebuildCommands = 40196,
  // A password that no secret store could keep: asked for at the next start.
  PasswordNotKept = 40197,
  // A read refused because its user may not read those data.
  ReadRefused = 40198,
  // No archive file where the settings point.
  NoSuchArchive = 40199,
  // An archive file that another process has open (another copy of the
  // program, of another user or lock folder, or another program), whose
  // engine keeps it to itself.
  ArchiveInUse = 40132,
  // A creation the server refused because its user may not create databases there.
  CreateRefused = 40139,
  // A file without the archive's version row, which its creation writes
  // last: the creation was cut short (%1 the file).
  UnfinishedArchive = 40158,
};
}  // namespace ArchiveText
