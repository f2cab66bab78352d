-- Keeps a record of the migrations that have run (MariaDB 10.5 or later,
-- MySQL 8):
--   mariadb DATABASE < data/migrations/007_schema_migrations.sql
-- Safe to run again.
--
-- 1. schema_migrations: one row per migration, with when and by whom it ran.
--    Every migration after this one, and 001 to 006 when run again, writes
--    its row; the account that runs them needs INSERT on it.
-- 2. 001 to 006 are recorded from what the database already has (by whom:
--    "found by 007"); one whose work is not all there is left out, and the
--    program then names it at sign-in.
-- Until it has run, the program says at sign-in that this file is to be run.

SET @stop := IF((SELECT COUNT(*) FROM information_schema.columns
                 WHERE table_schema = DATABASE() AND table_name = 'smslog') > 0, NULL,
                CONCAT('007 stopped: no columns of smslog are visible to ', CURRENT_USER(),
                       '. It needs SELECT on ', DATABASE(), '.smslog.'));
SET @sql := IF(@stop IS NULL, 'DO 0', 'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = @stop');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

CREATE TABLE IF NOT EXISTS schema_migrations (
  number      INT NOT NULL PRIMARY KEY,
  file        VARCHAR(100) NOT NULL,
  applied_at  DATETIME NOT NULL,
  applied_by  VARCHAR(300) NOT NULL
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

SET @found := CONCAT(CURRENT_USER(), ' (found by 007)');

-- Whether a table is there, and whether an index leads with these columns.
SET @smsdelivery := (SELECT COUNT(*) FROM information_schema.tables
                     WHERE table_schema = DATABASE() AND table_name = 'smsdelivery');
SET @smsattempt := (SELECT COUNT(*) FROM information_schema.tables
                    WHERE table_schema = DATABASE() AND table_name = 'smsattempt');
SET @replies := (SELECT COUNT(*) FROM information_schema.tables
                 WHERE table_schema = DATABASE() AND table_name IN ('smsinbox', 'smsoptout'));

INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
SELECT 1, '001_smsdelivery.sql', NOW(), @found FROM DUAL WHERE @smsdelivery = 1;

INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
SELECT 2, '002_smsattempt.sql', NOW(), @found FROM DUAL WHERE @smsattempt = 1;

-- 003: the id, the time index (with id unless id is the primary key of an
-- InnoDB table) and, where there is a delivery table, its two indexes.
SET @innodb := (SELECT engine = 'InnoDB' FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'smslog');
SET @id_rides := @innodb AND (SELECT COUNT(*) FROM information_schema.statistics
                              WHERE table_schema = DATABASE() AND table_name = 'smslog' AND index_name = 'PRIMARY'
                                AND column_name = 'id') = 1
                         AND (SELECT COUNT(*) FROM information_schema.statistics
                              WHERE table_schema = DATABASE() AND table_name = 'smslog'
                                AND index_name = 'PRIMARY') = 1;
SET @time_index := (SELECT COUNT(*) FROM information_schema.statistics a
                    JOIN information_schema.statistics b
                      ON b.table_schema = a.table_schema AND b.table_name = a.table_name
                     AND b.index_name = a.index_name AND b.seq_in_index = 2
                    LEFT JOIN information_schema.statistics c
                      ON c.table_schema = a.table_schema AND c.table_name = a.table_name
                     AND c.index_name = a.index_name AND c.seq_in_index = 3
                    WHERE a.table_schema = DATABASE() AND a.table_name = 'smslog'
                      AND a.seq_in_index = 1 AND a.column_name = 'churchcode' AND b.column_name = 'createat'
                      AND (@id_rides OR c.column_name = 'id'));
SET @delivery_indexes := (SELECT COUNT(DISTINCT b.column_name) FROM information_schema.statistics a
                          JOIN information_schema.statistics b
                            ON b.table_schema = a.table_schema AND b.table_name = a.table_name
                           AND b.index_name = a.index_name AND b.seq_in_index = 2
                          WHERE a.table_schema = DATABASE() AND a.table_name = 'smsdelivery'
                            AND a.seq_in_index = 1 AND a.column_name = 'churchcode'
                            AND b.column_name IN ('updated_at', 'status'));
INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
SELECT 3, '003_history_indexes.sql', NOW(), @found FROM DUAL
WHERE (SELECT COUNT(*) FROM information_schema.columns
       WHERE table_schema = DATABASE() AND table_name = 'smslog' AND column_name = 'id') = 1
  AND @time_index > 0 AND (@smsdelivery = 0 OR @delivery_indexes = 2);

-- 004: both tables and an index leading with the history's numbers.
INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
SELECT 4, '004_replies.sql', NOW(), @found FROM DUAL
WHERE @replies = 2
  AND (SELECT COUNT(*) FROM information_schema.statistics
       WHERE table_schema = DATABASE() AND table_name = 'smslog'
         AND seq_in_index = 1 AND column_name = 'hand_phone') > 0;

-- 005: the inbox's unique key by reply and organisation.
INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
SELECT 5, '005_inbox_per_organisation.sql', NOW(), @found FROM DUAL
WHERE (SELECT COUNT(*) FROM information_schema.statistics
       WHERE table_schema = DATABASE() AND table_name = 'smsinbox' AND non_unique = 0
         AND seq_in_index = 2 AND column_name = 'churchcode') > 0;

-- 006: a unique key on smsdelivery.sid alone.
INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
SELECT 6, '006_delivery_unique_sid.sql', NOW(), @found FROM DUAL
WHERE (SELECT COUNT(*) FROM (
         SELECT index_name FROM information_schema.statistics
         WHERE table_schema = DATABASE() AND table_name = 'smsdelivery' AND non_unique = 0
         GROUP BY index_name HAVING COUNT(*) = 1 AND MAX(column_name) = 'sid') k) > 0;

INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
VALUES (7, '007_schema_migrations.sql', NOW(), CURRENT_USER());
