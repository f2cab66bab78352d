-- Messages sent later (MariaDB 10.5 or later, MySQL 8):
--   mariadb DATABASE < data/migrations/009_scheduled_messages.sql
-- Safe to run again.
--
-- CodeList.twilioService: the organisation's Messaging Service ("MG" and 32
-- hex digits), which the gateway needs to hold a message until a given time.
-- The operator fills it in for each organisation:
--   UPDATE CodeList SET twilioService = 'MG...' WHERE churchcode = '...' AND CodeID = 3;
--
-- smsschedule: one row per message the gateway holds (or was asked to hold):
-- its identifier, the organisation, the number, the text, when it is to be
-- sent (UTC), who scheduled it, and its state: requested (the request left,
-- its answer not yet kept), scheduled, sent, cancelled or failed. While a
-- message is requested or scheduled, its unit stays reserved by its attempt
-- in smsattempt (attempt_id); the history row is written when it is sent.
-- Without this file the program sends as before and "예약 발송" says what to run.
-- It also indexes smsattempt by organisation and state (online).

SET @table := (SELECT COUNT(*) FROM information_schema.tables
               WHERE table_schema = DATABASE() AND table_name = 'CodeList');
SET @has := (SELECT COUNT(*) FROM information_schema.columns
             WHERE table_schema = DATABASE() AND table_name = 'CodeList' AND column_name = 'twilioService');
SET @sql := IF(@table = 0 OR @has > 0, 'DO 0', 'ALTER TABLE CodeList ADD COLUMN twilioService VARCHAR(64) NULL');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

-- smsattempt by organisation and state: with messages held for days, the
-- journal keeps many open rows, and each reservation asks for a unit owed.
SET @table := (SELECT COUNT(*) FROM information_schema.tables
               WHERE table_schema = DATABASE() AND table_name = 'smsattempt');
SET @has := (SELECT COUNT(*) FROM information_schema.statistics
             WHERE table_schema = DATABASE() AND table_name = 'smsattempt' AND index_name = 'ix_smsattempt_church_state');
SET @sql := IF(@table = 0 OR @has > 0, 'DO 0',
               'ALTER TABLE smsattempt ADD KEY ix_smsattempt_church_state (churchcode, state), ALGORITHM=INPLACE, LOCK=NONE');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;

CREATE TABLE IF NOT EXISTS smsschedule (
  id           BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  churchcode   VARCHAR(330) NOT NULL,
  batch        VARCHAR(64) NOT NULL,
  attempt_id   BIGINT NOT NULL,
  sid          VARCHAR(64) NULL,
  name         TEXT NULL,
  hand_phone   VARCHAR(64) NOT NULL,
  message      MEDIUMTEXT NULL,
  send_at      DATETIME NOT NULL,
  zone         VARCHAR(64) NULL,
  scheduled_by VARCHAR(320) NOT NULL,
  scheduled_at DATETIME NOT NULL,
  state        VARCHAR(16) NOT NULL,
  error_code   INT NULL,
  sent_at      DATETIME NULL,
  smslog_id    BIGINT NULL,
  updated_at   DATETIME NOT NULL,
  UNIQUE KEY ux_smsschedule_sid (sid),
  KEY ix_smsschedule_church_state (churchcode, state, send_at),
  KEY ix_smsschedule_attempt (attempt_id)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- Recorded where the record is kept (007 makes it).
SET @sql := IF((SELECT COUNT(*) FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'schema_migrations') = 0, 'DO 0',
               'INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
                VALUES (9, ''009_scheduled_messages.sql'', NOW(), CURRENT_USER())');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
