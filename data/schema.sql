-- The tables of the client, for MariaDB 10.5 or later or MySQL 8.
-- Text columns are utf8mb4 so that any character a user types is kept.

CREATE TABLE IF NOT EXISTS CodeList (
  id           INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  CodeID       INT NOT NULL,
  CodeFValue   VARCHAR(320) NULL,
  CodeSValue   VARCHAR(255) NULL,
  CodeCharged  VARCHAR(64) NULL,
  CodeCharged2 VARCHAR(64) NULL,
  CodeUserName VARCHAR(255) NULL,
  CodeLevel    INT NULL,
  churchcode   VARCHAR(330) NULL,
  IsTrial      INT NULL,
  RegTrial     DATETIME NULL,
  twilioSID    VARCHAR(64) NULL,
  twilioToken  VARCHAR(64) NULL,
  twilioNumber VARCHAR(32) NULL,
  twilioService VARCHAR(64) NULL,
  KEY ix_codelist_user (CodeFValue),
  KEY ix_codelist_church (churchcode, CodeID)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS smslog (
  id           BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name         TEXT NULL,
  hand_phone   TEXT NULL,
  sender       TEXT NULL,
  sender_phone TEXT NULL,
  message      MEDIUMTEXT NULL,
  createat     DATETIME NULL,
  churchcode   VARCHAR(330) NULL,
  KEY ix_smslog_church_time (churchcode, createat),
  KEY ix_smslog_phone (hand_phone(20))
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS Person (
  PER_NUM    INT NOT NULL,
  name       VARCHAR(255) NULL,
  hand_phone VARCHAR(255) NULL,
  churchcode VARCHAR(330) NOT NULL,
  PRIMARY KEY (churchcode, PER_NUM),
  KEY ix_person_church (churchcode)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS GroupMembers (
  per_num    INT NOT NULL,
  groupname  VARCHAR(255) NOT NULL,
  churchcode VARCHAR(330) NOT NULL,
  KEY ix_groupmembers_church_group (churchcode, groupname)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- Delivery reports: the gateway's identifier of each message sent, and what
-- became of it (queued, sent, delivered, undelivered, failed). One row per
-- history row; the program works without this table, with no reports.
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

-- The journal of attempts: each request of a send from the moment its unit is
-- reserved until its outcome is settled (the gateway took it: it becomes its
-- history row; it did not: the unit goes back). A crash, a lost answer or a
-- 5xx leaves its row here, to be looked up at the gateway by any desktop of
-- the organisation. The program works without this table, with no journal.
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
  KEY ix_smsattempt_church_time (churchcode, created_at),
  KEY ix_smsattempt_church_state (churchcode, state)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- Replies: the texts recipients sent to the organisation's number, as the
-- gateway lists them, with the name last sent to the number when it came.
-- Times in UTC. The program works without this table, with no inbox.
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
  UNIQUE KEY ux_smsinbox_church_sid (sid, churchcode(64)),
  KEY ix_smsinbox_church_time (churchcode, received_at),
  KEY ix_smsinbox_church_from (churchcode, from_phone),
  KEY ix_smsinbox_church_read (churchcode, is_read)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- Numbers left out of sends: those that asked to receive no more (kind
-- 'optout': the word they sent, or the gateway's 21610) and those the
-- gateway refused as no number or no mobile one (kind 'refused': 21211,
-- 21614). Numbers as the gateway writes them ("+12135550100"); since, UTC.
CREATE TABLE IF NOT EXISTS smsoptout (
  churchcode   VARCHAR(330) NOT NULL,
  hand_phone   VARCHAR(32) NOT NULL,
  kind         VARCHAR(16) NOT NULL,
  reason       VARCHAR(64) NOT NULL,
  since        DATETIME NOT NULL,
  PRIMARY KEY (churchcode, hand_phone, kind)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- Units the operator granted with "merolin-admin grant-units".
CREATE TABLE IF NOT EXISTS unit_grants (
  id            BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  churchcode    VARCHAR(330) NOT NULL,
  units         BIGINT NOT NULL,
  balance_after BIGINT NOT NULL,
  granted_at    DATETIME NOT NULL,
  granted_by    VARCHAR(300) NOT NULL,
  note          TEXT NULL,
  KEY ix_unit_grants_church_time (churchcode, granted_at)
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

-- Messages the gateway holds until their time: see
-- data/migrations/009_scheduled_messages.sql. A requested or scheduled
-- message's unit stays reserved by its attempt (attempt_id) until it is sent
-- (its history row is written then) or cancelled (the unit goes back).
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

-- The migrations in data/migrations that have run; a database made from
-- this file has the work of all of them.
CREATE TABLE IF NOT EXISTS schema_migrations (
  number      INT NOT NULL PRIMARY KEY,
  file        VARCHAR(100) NOT NULL,
  applied_at  DATETIME NOT NULL,
  applied_by  VARCHAR(300) NOT NULL
) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;

INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by) VALUES
  (1, '001_smsdelivery.sql', NOW(), 'schema.sql'),
  (2, '002_smsattempt.sql', NOW(), 'schema.sql'),
  (3, '003_history_indexes.sql', NOW(), 'schema.sql'),
  (4, '004_replies.sql', NOW(), 'schema.sql'),
  (5, '005_inbox_per_organisation.sql', NOW(), 'schema.sql'),
  (6, '006_delivery_unique_sid.sql', NOW(), 'schema.sql'),
  (7, '007_schema_migrations.sql', NOW(), 'schema.sql'),
  (8, '008_unit_grants.sql', NOW(), 'schema.sql'),
  (9, '009_scheduled_messages.sql', NOW(), 'schema.sql');
