#pragma once
// Saving the work of an analysis screen to the archive: the patient's card
// edits, the examination row and the screen's entry with its reference marks,
// P waves and samples. Both analysis screens save through here.
//
// A save is one write transaction: after any failure the archive holds nothing
// of it and the examination in memory keeps the ids it had, so the screen can
// offer the save again. An examination is added only while it has no id; once
// it (or the entry) is stored, later saves modify it.
//
// A commit the network cut may have been committed by the server all the
// same: the examination then keeps the ids that save gave it, and the next
// save first learns from the server whether that save is stored. Stored, it
// changes those rows; not stored, it adds them again - never a second copy.

#include <QString>

class Examination;
class QWidget;
class TZ8DataModule;

enum class ArchiveSaveResult {
  Refused,    // no name or no birth date: nothing can be stored (the user was told)
  Cancelled,  // the user cancelled the duplicate-patient dialog: nothing stored
  Failed,     // the archive refused (the user was told): nothing stored
  Added,      // the entry was stored for the first time
  Modified,   // the stored examination and entry were updated
  Pending,    // an earlier save the network cut is not known yet to be stored: nothing written
};

// What became of an earlier save of the examination whose commit the network cut.
enum class EarlierCutSave { None, Stored, NotStored };

// The archive part of a save, without any window of its own (the duplicate
// dialog of the data module may come up). `patientChanged`: the card was edited
// in the screen; a patient that has no id yet is added then, a stored one
// modified, both with the duplicate check. A stored examination (state 3) or
// an entry that has an id is modified, and the entry's recording signs go to
// the stored signals of every entry of the examination; otherwise the entry is
// added, with the examination row when the examination has no id yet, and
// the stored copy it replaces (`replacedId`) is deleted in the same write.
// Returns Cancelled, Added or Modified; throws the archive's error after
// rolling everything back. Pending, nothing written, while an earlier save of
// the examination that the network cut cannot be settled yet; once it is,
// `earlier` says what became of it. A commit cut now keeps the ids it gave.
ArchiveSaveResult StoreExaminationEntry(TZ8DataModule& module, Examination& exam, int entryIndex,
                                        bool patientChanged, EarlierCutSave* earlier = nullptr);

// The save command of an analysis screen: refuses a patient without name or
// birth date with the error box, stores through StoreExaminationEntry on the
// program's data module and shows the archive's error when it fails. A patient
// held by another connection, and a save whose commit the network cut (not
// known yet whether stored), are told with "Повтор", which saves again; what
// became of a cut save is told once the server answers. After an
// entry was added the archive window will open on this patient. The screen
// disables its save command only on Added or Modified.
ArchiveSaveResult SaveToArchive(QWidget* owner, Examination& exam, int entryIndex, bool patientChanged);

// Brings the archive's lists to a saved entry: its patient, its row in the
// 12-lead list, and the P-wave list to that entry's P waves (also when the
// archive filter keeps the lists from reaching it). Nothing happens while the
// lists are closed or the entry has no id.
void ShowSavedEntry(TZ8DataModule& module, const Examination& exam, int entryIndex);

// "Имеются данные, не сохраненные в архиве. Сохранить ?": true on Yes.
bool AskToSaveUnsavedChanges();

// A message box of the analysis screens: the main window's when it exists.
int ReviewMessageDlg(QWidget* owner, const QString& text, int type, int helpContext, int buttons,
                     const QString& detail = QString());
