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
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
