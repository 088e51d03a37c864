-- Brings an archive from version 8.4 to 8.5: a count of the transactions that
-- changed a patient, an examination or an entry, so that a workstation tells
-- in one short read whether its lists still show what the archive holds,
-- however many patients it has.
-- The program runs the whole file in one transaction together with its
-- version update.
--
-- Every such transaction adds one row (CHANGES 1, CHANGED_IN its number) in
-- the transaction itself, so that the sum of CHANGES grows exactly when a
-- change is committed, whatever order concurrent transactions commit in; a
-- row is never updated, so workstations saving at the same time never wait
-- for each other here. The program folds the rows into the seed row (SEED 1,
-- written by the first fold) now and then, which leaves the sum as it is and
-- the table short.
CREATE TABLE ARCHIVE_CHANGES (
    SEED SMALLINT,
    CHANGES BIGINT NOT NULL,
    CHANGED_IN BIGINT,
    CONSTRAINT ARCHIVE_CHANGES_SEED UNIQUE (SEED)
)
;
CREATE INDEX ARCHIVE_CHANGES_IDX1 ON ARCHIVE_CHANGES (CHANGED_IN)
;
CREATE PROCEDURE "spNoteArchiveChange"
AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM ARCHIVE_CHANGES WHERE CHANGED_IN = CURRENT_TRANSACTION)) THEN
    INSERT INTO ARCHIVE_CHANGES (CHANGES, CHANGED_IN) VALUES (1, CURRENT_TRANSACTION);
END
;
CREATE TRIGGER PATIENT_AIUD2 FOR PATIENT
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 2
AS
BEGIN
  EXECUTE PROCEDURE "spNoteArchiveChange";
END
;
CREATE TRIGGER EXAMINATION_AIUD2 FOR EXAMINATION
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 2
AS
BEGIN
  EXECUTE PROCEDURE "spNoteArchiveChange";
END
;
CREATE TRIGGER EXAMINATION_ENTRY_AIUD2 FOR EXAMINATION_ENTRY
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 2
AS
BEGIN
  EXECUTE PROCEDURE "spNoteArchiveChange";
END
;
UPDATE DBVERSION SET MAJOR = 5, MINOR = 0
WHERE NAME = 'ZELMORA8' AND MAJOR = 4 AND MINOR = 0
;
