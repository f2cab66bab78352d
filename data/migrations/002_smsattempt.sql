-- Adds the journal of attempts to an existing database (MariaDB 10.5 or later,
-- MySQL 8): every request of a send is kept from the moment its unit is
-- reserved until its outcome is settled, so that a crash, a lost answer or an
-- error answer of the gateway never leaves a message sent and not charged.
--   mariadb DATABASE < data/migrations/002_smsattempt.sql
-- Safe to run again. It also adds the delivery table of 001 where it is
-- missing: the gateway's identifiers kept there are what tells a message
-- already charged from one still to be settled.
-- The program's database user needs, on these tables:
--   GRANT SELECT, INSERT, UPDATE, DELETE ON DATABASE.smsattempt TO 'USER'@'HOST';
--   GRANT SELECT, INSERT, UPDATE, DELETE ON DATABASE.smsdelivery TO 'USER'@'HOST';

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

CREATE TABLE IF NOT EXISTS smsattempt (
  id           BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  churchcode   VARCHAR(330) NOT NULL,
  batch        VARCHAR(64) NOT NULL,
  owner        VARCHAR(128) NOT NULL,
  name         TEXT NULL,
  hand_phone   TEXT NULL,
  sender       TEXT NULL,
  sender_phone TEXT NULL,
  message      MEDIUMTEXT NULL,
  body         MEDIUMTEXT NOT NULL,
  from_phone   VARCHAR(64) NOT NULL,
  created_at   DATETIME NOT NULL,
  state        VARCHAR(16) NOT NULL,
  sid          VARCHAR(64) NULL,
  KEY ix_smsattempt_church_time (churchcode, created_at)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- Recorded where the record is kept (007 makes it).
SET @sql := IF((SELECT COUNT(*) FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'schema_migrations') = 0, 'DO 0',
               'INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
                VALUES (2, ''002_smsattempt.sql'', NOW(), CURRENT_USER())');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
