-- Gives an existing database what the inbox of replies and the numbers left
-- out of sends need (MariaDB 10.5 or later, MySQL 8):
--   mariadb DATABASE < data/migrations/004_replies.sql
-- Safe to run again: tables are made only where missing, and an index whose
-- first column is smslog.hand_phone, under any name, is not added twice.
--
-- 1. smsinbox: the replies read from the gateway.
-- 2. smsoptout: numbers that asked to receive no more, or that the gateway
--    refused as no number or no mobile one.
-- 3. An index on the history's numbers (a prefix where the column is text),
--    by which a reply finds the name it was last sent to. On a large history
--    the ALTER takes a while: run it when nobody sends.
-- Until it has run, the "받은 문자" tab says which file to run and reads nothing.

CREATE TABLE IF NOT EXISTS smsinbox (
  id           BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  churchcode   VARCHAR(330) NOT NULL,
  sid          VARCHAR(64) NOT NULL,
  from_phone   VARCHAR(32) NOT NULL,
  to_phone     VARCHAR(32) NOT NULL,
  name         TEXT NULL,
  body         MEDIUMTEXT NULL,
  received_at  DATETIME NOT NULL,
  is_read      TINYINT NOT NULL DEFAULT 0,
  UNIQUE KEY ux_smsinbox_sid (sid),
  KEY ix_smsinbox_church_time (churchcode, received_at),
  KEY ix_smsinbox_church_from (churchcode, from_phone),
  KEY ix_smsinbox_church_read (churchcode, is_read)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS smsoptout (
  churchcode   VARCHAR(330) NOT NULL,
  hand_phone   VARCHAR(32) NOT NULL,
  kind         VARCHAR(16) NOT NULL,
  reason       VARCHAR(64) NOT NULL,
  since        DATETIME NOT NULL,
  PRIMARY KEY (churchcode, hand_phone, kind)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- The account must see smslog's columns (SELECT on it): information_schema
-- shows none to an account without it, and the index below would be missed.
SET @stop := IF((SELECT COUNT(*) FROM information_schema.columns
                 WHERE table_schema = DATABASE() AND table_name = 'smslog') > 0, NULL,
                CONCAT('004 stopped: no columns of smslog are visible to ', CURRENT_USER(),
                       '. It needs SELECT on ', DATABASE(), '.smslog.'));
SET @sql := IF(@stop IS NULL, 'DO 0', 'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = @stop');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

SET @have := (SELECT COUNT(*) FROM information_schema.statistics
              WHERE table_schema = DATABASE() AND table_name = 'smslog'
                AND seq_in_index = 1 AND column_name = 'hand_phone');
SET @phone := (SELECT IF(data_type IN ('tinytext', 'text', 'mediumtext', 'longtext', 'tinyblob', 'blob',
                                       'mediumblob', 'longblob')
                         OR character_maximum_length > 64, 'hand_phone(20)', 'hand_phone')
               FROM information_schema.columns
               WHERE table_schema = DATABASE() AND table_name = 'smslog' AND column_name = 'hand_phone');
SET @name_taken := (SELECT COUNT(*) FROM information_schema.statistics
                    WHERE table_schema = DATABASE() AND table_name = 'smslog' AND index_name = 'ix_smslog_phone');
SET @sql := IF(@have > 0 OR @phone IS NULL, 'DO 0',
               CONCAT('ALTER TABLE smslog ADD INDEX ',
                      IF(@name_taken > 0, 'ix_smslog_hand_phone', 'ix_smslog_phone'), ' (', @phone, ')',
                      IF((SELECT engine FROM information_schema.tables
                          WHERE table_schema = DATABASE() AND table_name = 'smslog') = 'InnoDB',
                         ', ALGORITHM=INPLACE, LOCK=NONE', '')));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- Recorded where the record is kept (007 makes it).
SET @sql := IF((SELECT COUNT(*) FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'schema_migrations') = 0, 'DO 0',
               'INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
                VALUES (4, ''004_replies.sql'', NOW(), CURRENT_USER())');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
