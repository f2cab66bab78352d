-- Adds the delivery reports to an existing database (MariaDB 10.5 or later):
--   mariadb DATABASE < data/migrations/001_smsdelivery.sql
-- Safe to run again. Until it has run, the program sends and keeps its
-- history as before and says, once, in the History tab, that delivery
-- reports need this table.

CREATE TABLE IF NOT EXISTS smsdelivery (
  smslog_id    BIGINT NOT NULL PRIMARY KEY,
  churchcode   VARCHAR(330) NOT NULL,
  sid          VARCHAR(64) NOT NULL,
  hand_phone   TEXT NULL,
  status       VARCHAR(32) NOT NULL,
  error_code   INT NULL,
  updated_at   DATETIME NOT NULL,
  UNIQUE KEY ux_smsdelivery_sid (sid),
  KEY ix_smsdelivery_church_time (churchcode, updated_at),
  KEY ix_smsdelivery_church_status (churchcode, status)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- Recorded where the record is kept (007 makes it).
SET @sql := IF((SELECT COUNT(*) FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'schema_migrations') = 0, 'DO 0',
               'INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
                VALUES (1, ''001_smsdelivery.sql'', NOW(), CURRENT_USER())');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
