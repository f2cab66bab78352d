-- Gives an existing history table what the History tab reads it by (MariaDB
-- 10.5 or later, MySQL 8):
--   mariadb DATABASE < data/migrations/003_history_indexes.sql
-- Safe to run again, also after it stopped half-way: each step looks first
-- at what is there (an index on the same columns, under any name, is not
-- added twice).
--
-- 0. The account must see smslog's columns (SELECT on it): information_schema
--    shows none to an account without it, and every step would misread the
--    table. It stops here, saying so.
-- 1. A MyISAM table (no transactions) is reported with the statement that
--    converts it; its index then uses a prefix that fits MyISAM's keys. An
--    InnoDB table in ROW_FORMAT=COMPACT or REDUNDANT (the default of MySQL
--    5.6 and MariaDB 10.1 and before), whose keys hold at most 767 bytes, is
--    rebuilt as DYNAMIC, online (writes go on).
-- 2. smslog.id, the history's key, numbered in the table's order where the
--    table was made without it. The table is copied and writes wait until it
--    is done (no server can add it online): the time is told before it starts.
-- 3. An index on (churchcode, createat), with id after them unless id is the
--    primary key of an InnoDB table (whose every index entry carries it);
--    built online. An index on the two alone, where that is not so, is not
--    enough: another is added.
-- 4. The delivery table's indexes by organisation, where a table made by
--    hand lacks them; built online.
-- Until it has run, the History tab works by scanning the table and says,
-- once, that this file is to be run.

SET @stop := IF((SELECT COUNT(*) FROM information_schema.columns
                 WHERE table_schema = DATABASE() AND table_name = 'smslog') > 0, NULL,
                CONCAT('003 stopped: no columns of smslog are visible to ', CURRENT_USER(),
                       '. It needs SELECT on ', DATABASE(), '.smslog.'));
SET @sql := IF(@stop IS NULL, 'DO 0', 'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = @stop');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

SET @engine := (SELECT engine FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'smslog');
SET @row_format := (SELECT row_format FROM information_schema.tables
                    WHERE table_schema = DATABASE() AND table_name = 'smslog');
SET @innodb := (@engine = 'InnoDB');
SET @online := IF(@innodb, ', ALGORITHM=INPLACE, LOCK=NONE', '');

SET @sql := IF(@innodb, 'DO 0',
               CONCAT('SELECT ''smslog is a ', @engine, ' table, without transactions: the message balance and the ',
                      'history cannot be kept exactly together on it. Converting it copies the table and stops ',
                      'writes while it runs (run it when nobody sends): ALTER TABLE smslog ENGINE=InnoDB ',
                      'ROW_FORMAT=DYNAMIC;'' AS notice'));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

SET @sql := IF(@innodb AND @row_format IN ('Compact', 'Redundant'),
               CONCAT('SELECT ''smslog is stored as ', @row_format, ', whose index keys hold at most 767 bytes: ',
                      'too few for its churchcode. It is rebuilt as ROW_FORMAT=DYNAMIC now, online.'' AS notice'),
               'DO 0');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
SET @sql := IF(@innodb AND @row_format IN ('Compact', 'Redundant'),
               'ALTER TABLE smslog ROW_FORMAT=DYNAMIC, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

SET @id_column := (SELECT COUNT(*) FROM information_schema.columns
                   WHERE table_schema = DATABASE() AND table_name = 'smslog' AND column_name = 'id');
SET @primary := (SELECT COUNT(*) FROM information_schema.statistics
                 WHERE table_schema = DATABASE() AND table_name = 'smslog' AND index_name = 'PRIMARY');
-- About 170,000 rows a second on a test machine (2 million rows: 12 s).
SET @rows := (SELECT COALESCE(table_rows, 0) FROM information_schema.tables
              WHERE table_schema = DATABASE() AND table_name = 'smslog');
SET @sql := IF(@id_column > 0, 'DO 0',
               CONCAT('SELECT ''Adding smslog.id copies its ', @rows, ' rows; writes to it (a send''''s history) ',
                      'wait until it is done: about ', CEIL(@rows / 170000), ' s here, longer on slower disks.'' AS notice'));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
SET @sql := IF(@id_column > 0, 'DO 0',
               IF(@primary > 0,
                  'ALTER TABLE smslog ADD COLUMN id BIGINT NOT NULL AUTO_INCREMENT, ADD UNIQUE KEY ux_smslog_id (id)',
                  'ALTER TABLE smslog ADD COLUMN id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY FIRST'));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- The primary key rides along in every index entry of an InnoDB table; any
-- other id, or any other engine, needs it named.
SET @id_rides := @innodb AND (SELECT COUNT(*) FROM information_schema.statistics
                              WHERE table_schema = DATABASE() AND table_name = 'smslog' AND index_name = 'PRIMARY'
                                AND column_name = 'id') = 1
                         AND (SELECT COUNT(*) FROM information_schema.statistics
                              WHERE table_schema = DATABASE() AND table_name = 'smslog'
                                AND index_name = 'PRIMARY') = 1;
-- An index whose first columns are churchcode and createat (and id, unless it rides along), whatever its name.
SET @have := (SELECT COUNT(*) FROM information_schema.statistics a
              JOIN information_schema.statistics b
                ON b.table_schema = a.table_schema AND b.table_name = a.table_name
               AND b.index_name = a.index_name AND b.seq_in_index = 2
              LEFT JOIN information_schema.statistics c
                ON c.table_schema = a.table_schema AND c.table_name = a.table_name
               AND c.index_name = a.index_name AND c.seq_in_index = 3
              WHERE a.table_schema = DATABASE() AND a.table_name = 'smslog'
                AND a.seq_in_index = 1 AND a.column_name = 'churchcode' AND b.column_name = 'createat'
                AND (@id_rides OR c.column_name = 'id'));
-- A prefix where the whole column would not fit a key: InnoDB's DYNAMIC keys
-- hold 3,072 bytes, MyISAM's 1,000 (with createat and id beside it).
SET @church := (SELECT IF(data_type IN ('tinytext', 'text', 'mediumtext', 'longtext', 'tinyblob', 'blob',
                                        'mediumblob', 'longblob')
                          OR character_maximum_length > IF(@innodb, 700, 200),
                          IF(@innodb, 'churchcode(330)', 'churchcode(200)'), 'churchcode')
                FROM information_schema.columns
                WHERE table_schema = DATABASE() AND table_name = 'smslog' AND column_name = 'churchcode');
SET @stop := IF(@have > 0 OR @church IS NOT NULL, NULL,
                CONCAT('003 stopped: smslog has no churchcode column visible to ', CURRENT_USER(), '.'));
SET @sql := IF(@stop IS NULL, 'DO 0', 'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = @stop');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
SET @name := IF((SELECT COUNT(*) FROM information_schema.statistics
                 WHERE table_schema = DATABASE() AND table_name = 'smslog'
                   AND index_name = 'ix_smslog_church_time') > 0,
                'ix_smslog_church_createat', 'ix_smslog_church_time');
SET @sql := IF(@have > 0, 'DO 0',
               CONCAT('ALTER TABLE smslog ADD INDEX ', @name, ' (', @church, ', createat',
                      IF(@id_rides, '', ', id'), ')', @online));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- The delivery table, where one exists: by organisation and time, and by
-- organisation and status.
SET @delivery := (SELECT COUNT(*) FROM information_schema.tables
                  WHERE table_schema = DATABASE() AND table_name = 'smsdelivery');
SET @delivery_online := IF((SELECT engine FROM information_schema.tables
                            WHERE table_schema = DATABASE() AND table_name = 'smsdelivery') = 'InnoDB',
                           ', ALGORITHM=INPLACE, LOCK=NONE', '');
SET @stop := IF(@delivery = 0 OR (SELECT COUNT(*) FROM information_schema.columns
                                  WHERE table_schema = DATABASE() AND table_name = 'smsdelivery') > 0, NULL,
                CONCAT('003 stopped: no columns of smsdelivery are visible to ', CURRENT_USER(),
                       '. It needs SELECT on ', DATABASE(), '.smsdelivery.'));
SET @sql := IF(@stop IS NULL, 'DO 0', 'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = @stop');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
SET @have := (SELECT COUNT(*) FROM information_schema.statistics a
              JOIN information_schema.statistics b
                ON b.table_schema = a.table_schema AND b.table_name = a.table_name
               AND b.index_name = a.index_name AND b.seq_in_index = 2
              WHERE a.table_schema = DATABASE() AND a.table_name = 'smsdelivery'
                AND a.seq_in_index = 1 AND a.column_name = 'churchcode' AND b.column_name = 'updated_at');
SET @sql := IF(@delivery = 0 OR @have > 0, 'DO 0',
               CONCAT('ALTER TABLE smsdelivery ADD INDEX ix_smsdelivery_church_time (churchcode, updated_at)',
                      @delivery_online));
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
               CONCAT('ALTER TABLE smsdelivery ADD INDEX ix_smsdelivery_church_status (churchcode, status)',
                      @delivery_online));
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- Recorded where the record is kept (007 makes it).
SET @sql := IF((SELECT COUNT(*) FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'schema_migrations') = 0, 'DO 0',
               'INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
                VALUES (3, ''003_history_indexes.sql'', NOW(), CURRENT_USER())');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
