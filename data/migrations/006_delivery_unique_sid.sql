-- Gives smsdelivery its unique key on the gateway's identifier where a table
-- made by hand lacks it (MariaDB 10.5 or later, MySQL 8):
--   mariadb DATABASE < data/migrations/006_delivery_unique_sid.sql
-- Safe to run again: the key is added only where no unique index of the
-- identifier alone is there, and nothing is done where the table is not
-- there (run 001 first).
--
-- The key is the last guard that keeps one message on one history row when
-- two desktops settle attempts at once. Until it is there, the History tab
-- says to run this file.
--
-- Identifiers kept twice stop the key from being added: they are listed
-- first; each must be left on one row before the file is run again.

SET @table := (SELECT COUNT(*) FROM information_schema.tables
               WHERE table_schema = DATABASE() AND table_name = 'smsdelivery');
SET @keyed := (SELECT COUNT(*) FROM (
                 SELECT index_name FROM information_schema.statistics
                 WHERE table_schema = DATABASE() AND table_name = 'smsdelivery' AND non_unique = 0
                 GROUP BY index_name HAVING COUNT(*) = 1 AND MAX(column_name) = 'sid') k);
SET @listing := IF(@table = 0 OR @keyed > 0, 'DO 0',
                   'SELECT sid AS identifier_kept_twice, COUNT(*) AS rows_of_it FROM smsdelivery GROUP BY sid HAVING COUNT(*) > 1');
PREPARE step FROM @listing;
EXECUTE step;
DEALLOCATE PREPARE step;
SET @name_taken := (SELECT COUNT(*) FROM information_schema.statistics
                    WHERE table_schema = DATABASE() AND table_name = 'smsdelivery' AND index_name = 'ux_smsdelivery_sid');
SET @sql := IF(@table = 0 OR @keyed > 0, 'DO 0',
               CONCAT('ALTER TABLE smsdelivery ADD UNIQUE KEY ',
                      IF(@name_taken > 0, 'ux_smsdelivery_sid_once', 'ux_smsdelivery_sid'), ' (sid)'));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- Recorded where the record is kept (007 makes it).
SET @sql := IF((SELECT COUNT(*) FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'schema_migrations') = 0, 'DO 0',
               'INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
                VALUES (6, ''006_delivery_unique_sid.sql'', NOW(), CURRENT_USER())');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
