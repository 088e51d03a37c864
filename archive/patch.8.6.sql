-- Brings an archive from version 8.5 to 8.6: what the archive added to itself
-- for its counts (the entry counts and the patient tally of 8.4, the count of
-- changes of 8.5) asks nothing of a user. A user the administrator granted the
-- archive's own tables, procedures and generators saves through the triggers
-- that keep the counts, and a user who may only read reads the counts, without
-- a grant on anything the program added.
-- The program runs the whole file in one transaction together with its
-- version update; granting needs the owner of the objects (the archive's
-- creator or the administrator).
--
-- The triggers and procedures that keep the counts hold the rights they use.
-- A user's statement fires them, and the engine checks each table they touch
-- against the rights of the trigger or procedure as well as the user's.
GRANT INSERT ON PATIENT_TALLY TO TRIGGER PATIENT_AID1
;
GRANT EXECUTE ON PROCEDURE "spCountEntries" TO TRIGGER EXAMINATION_ENTRY_AIUD1
;
GRANT EXECUTE ON PROCEDURE "spCountEntries" TO TRIGGER EXAMINATION_AUD1
;
GRANT SELECT ON EXAMINATION TO PROCEDURE "spCountEntries"
;
GRANT SELECT ON EXAMINATION_ENTRY TO PROCEDURE "spCountEntries"
;
GRANT SELECT, UPDATE ON PATIENT TO PROCEDURE "spCountEntries"
;
GRANT SELECT, INSERT ON ARCHIVE_CHANGES TO PROCEDURE "spNoteArchiveChange"
;
GRANT EXECUTE ON PROCEDURE "spNoteArchiveChange" TO TRIGGER PATIENT_AIUD2
;
GRANT EXECUTE ON PROCEDURE "spNoteArchiveChange" TO TRIGGER EXAMINATION_AIUD2
;
GRANT EXECUTE ON PROCEDURE "spNoteArchiveChange" TO TRIGGER EXAMINATION_ENTRY_AIUD2
;
-- The two counts hold no patient data: anyone connected may read them.
GRANT SELECT ON PATIENT_TALLY TO PUBLIC
;
GRANT SELECT ON ARCHIVE_CHANGES TO PUBLIC
;
-- Folds the rows of the count of changes into its seed row (SEED 1, written
-- by the first fold), the sum kept; FOLDED is how many rows it folded. Run in
-- a snapshot, where a row is folded exactly when it is seen; a row another
-- fold is folding at the same time is a conflict, which ends this fold with
-- nothing done. Any connection may fold: the procedure holds the rights on
-- the table itself, so that the rows stay few whoever saves.
CREATE PROCEDURE "spFoldArchiveChanges"
RETURNS (
    FOLDED INTEGER)
AS
DECLARE VARIABLE CHANGES BIGINT;
BEGIN
  SELECT SUM(CHANGES), COUNT(*) FROM ARCHIVE_CHANGES WHERE SEED IS NULL INTO :CHANGES, :FOLDED;
  IF (FOLDED > 0) THEN
  BEGIN
    DELETE FROM ARCHIVE_CHANGES WHERE SEED IS NULL;
    UPDATE OR INSERT INTO ARCHIVE_CHANGES (SEED, CHANGES)
    VALUES (1, COALESCE((SELECT CHANGES FROM ARCHIVE_CHANGES WHERE SEED = 1), 0) + :CHANGES)
    MATCHING (SEED);
  END
END
;
-- Writes the seed of the patient tally when there is none (the patients less
-- the rows already there, all in one snapshot), otherwise folds the other rows
-- into it, the sum kept. FOLDED is how many rows it wrote or folded.
CREATE PROCEDURE "spFoldPatientTally"
RETURNS (
    FOLDED INTEGER)
AS
DECLARE VARIABLE AMOUNT BIGINT;
BEGIN
  FOLDED = 0;
  IF (NOT EXISTS (SELECT 1 FROM PATIENT_TALLY WHERE SEED = 1)) THEN
  BEGIN
    INSERT INTO PATIENT_TALLY (SEED, AMOUNT)
    VALUES (1, (SELECT COUNT(*) FROM PATIENT) - (SELECT COALESCE(SUM(AMOUNT), 0) FROM PATIENT_TALLY));
    FOLDED = 1;
  END
  ELSE
  BEGIN
    SELECT SUM(AMOUNT), COUNT(*) FROM PATIENT_TALLY WHERE SEED IS NULL INTO :AMOUNT, :FOLDED;
    IF (FOLDED > 0) THEN
    BEGIN
      DELETE FROM PATIENT_TALLY WHERE SEED IS NULL;
      UPDATE PATIENT_TALLY SET AMOUNT = AMOUNT + :AMOUNT WHERE SEED = 1;
    END
  END
END
;
GRANT SELECT, INSERT, UPDATE, DELETE ON ARCHIVE_CHANGES TO PROCEDURE "spFoldArchiveChanges"
;
GRANT SELECT, INSERT, UPDATE, DELETE ON PATIENT_TALLY TO PROCEDURE "spFoldPatientTally"
;
GRANT SELECT ON PATIENT TO PROCEDURE "spFoldPatientTally"
;
GRANT EXECUTE ON PROCEDURE "spFoldArchiveChanges" TO PUBLIC
;
GRANT EXECUTE ON PROCEDURE "spFoldPatientTally" TO PUBLIC
;
UPDATE DBVERSION SET MAJOR = 6, MINOR = 0
WHERE NAME = 'ZELMORA8' AND MAJOR = 5 AND MINOR = 0
;
