-- Keeps each reply once for every organisation that reads it, so that
-- organisations sending from one gateway number each keep the replies to
-- their own messages (MariaDB 10.5 or later, MySQL 8):
--   mariadb DATABASE < data/migrations/005_inbox_per_organisation.sql
-- Safe to run again: the key is changed only where smsinbox still has the
-- one that 004 made (the gateway's identifier alone), and nothing is done
-- where the table is not there (run 004 first).
--
-- smsinbox's unique key becomes (sid, churchcode): the identifier first, so
-- that the list of an organisation's replies stays on its own index by time;
-- churchcode by a prefix of 64 characters, which keeps the key within 767
-- bytes on any row format.
-- Until it has run, the "받은 문자" tab says which file to run, and of a
-- shared number only the first organisation to read a reply keeps it.

SET @table := (SELECT COUNT(*) FROM information_schema.tables
               WHERE table_schema = DATABASE() AND table_name = 'smsinbox');
SET @old := (SELECT COUNT(*) FROM information_schema.statistics
             WHERE table_schema = DATABASE() AND table_name = 'smsinbox' AND index_name = 'ux_smsinbox_sid');
SET @new := (SELECT COUNT(*) FROM information_schema.statistics
             WHERE table_schema = DATABASE() AND table_name = 'smsinbox' AND index_name = 'ux_smsinbox_church_sid');
SET @sql := IF(@table = 0 OR @new > 0, 'DO 0',
               CONCAT('ALTER TABLE smsinbox ', IF(@old > 0, 'DROP INDEX ux_smsinbox_sid, ', ''),
                      'ADD UNIQUE KEY ux_smsinbox_church_sid (sid, churchcode(64))'));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- Recorded where the record is kept (007 makes it).
SET @sql := IF((SELECT COUNT(*) FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'schema_migrations') = 0, 'DO 0',
               'INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
                VALUES (5, ''005_inbox_per_organisation.sql'', NOW(), CURRENT_USER())');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
