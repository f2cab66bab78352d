-- Gives an existing history table what the History tab reads it by (MariaDB
-- 10.5 or later, MySQL 8):
--   mariadb DATABASE < data/migrations/003_history_indexes.sql
-- Safe to run again: an index already on the same columns, under any name, is
-- not added a second time. On a large table each ALTER takes a while and
-- copies the table: run it when nobody sends.
--
-- 1. smslog.id, the history's key, numbered in the table's order where the
--    table was made without it.
-- 2. An index on (churchcode, createat), with id after them where id is not
--    the primary key; churchcode through a prefix where it is a text column.
-- 3. The delivery table's indexes by organisation, where a table made by
--    hand lacks them.
-- Until it has run, the History tab works by scanning the table and says,
-- once, that this file is to be run.

SET @id_column := (SELECT COUNT(*) FROM information_schema.columns
                   WHERE table_schema = DATABASE() AND table_name = 'smslog' AND column_name = 'id');
SET @primary := (SELECT COUNT(*) FROM information_schema.statistics
                 WHERE table_schema = DATABASE() AND table_name = 'smslog' AND index_name = 'PRIMARY');
SET @sql := IF(@id_column > 0, 'DO 0',
               IF(@primary > 0,
                  'ALTER TABLE smslog ADD COLUMN id BIGINT NOT NULL AUTO_INCREMENT, ADD UNIQUE KEY ux_smslog_id (id)',
                  'ALTER TABLE smslog ADD COLUMN id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY FIRST'));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- An index whose first two columns are churchcode and createat, whatever its name.
SET @have := (SELECT COUNT(*) FROM information_schema.statistics a
              JOIN information_schema.statistics b
                ON b.table_schema = a.table_schema AND b.table_name = a.table_name
               AND b.index_name = a.index_name AND b.seq_in_index = 2
              WHERE a.table_schema = DATABASE() AND a.table_name = 'smslog'
                AND a.seq_in_index = 1 AND a.column_name = 'churchcode' AND b.column_name = 'createat');
SET @church := (SELECT IF(data_type IN ('tinytext', 'text', 'mediumtext', 'longtext', 'tinyblob', 'blob',
                                        'mediumblob', 'longblob')
                          OR character_maximum_length > 700, 'churchcode(330)', 'churchcode')
                FROM information_schema.columns
                WHERE table_schema = DATABASE() AND table_name = 'smslog' AND column_name = 'churchcode');
-- The primary key rides along in every index entry; any other id is named.
SET @id_primary := (SELECT COUNT(*) FROM information_schema.statistics
                    WHERE table_schema = DATABASE() AND table_name = 'smslog' AND index_name = 'PRIMARY'
                      AND column_name = 'id');
SET @name_taken := (SELECT COUNT(*) FROM information_schema.statistics
                    WHERE table_schema = DATABASE() AND table_name = 'smslog'
                      AND index_name = 'ix_smslog_church_time');
SET @sql := IF(@have > 0, 'DO 0',
               CONCAT('ALTER TABLE smslog ADD INDEX ',
                      IF(@name_taken > 0, 'ix_smslog_church_createat', 'ix_smslog_church_time'),
                      ' (', @church, ', createat', IF(@id_primary > 0, '', ', id'), ')'));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- The delivery table, where one exists: by organisation and time, and by
-- organisation and status.
SET @delivery := (SELECT COUNT(*) FROM information_schema.tables
                  WHERE table_schema = DATABASE() AND table_name = 'smsdelivery');
SET @have := (SELECT COUNT(*) FROM information_schema.statistics a
              JOIN information_schema.statistics b
                ON b.table_schema = a.table_schema AND b.table_name = a.table_name
               AND b.index_name = a.index_name AND b.seq_in_index = 2
              WHERE a.table_schema = DATABASE() AND a.table_name = 'smsdelivery'
                AND a.seq_in_index = 1 AND a.column_name = 'churchcode' AND b.column_name = 'updated_at');
SET @sql := IF(@delivery = 0 OR @have > 0, 'DO 0',
               'ALTER TABLE smsdelivery ADD INDEX ix_smsdelivery_church_time (churchcode, updated_at)');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

SET @have := (SELECT COUNT(*) FROM information_schema.statistics a
              JOIN information_schema.statistics b
                ON b.table_schema = a.table_schema AND b.table_name = a.table_name
               AND b.index_name = a.index_name AND b.seq_in_index = 2
              WHERE a.table_schema = DATABASE() AND a.table_name = 'smsdelivery'
                AND a.seq_in_index = 1 AND a.column_name = 'churchcode' AND b.column_name = 'status');
SET @sql := IF(@delivery = 0 OR @have > 0, 'DO 0',
               'ALTER TABLE smsdelivery ADD INDEX ix_smsdelivery_church_status (churchcode, status)');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
