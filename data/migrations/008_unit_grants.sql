-- The log of units the operator grants (MariaDB 10.5 or later, MySQL 8):
--   mariadb DATABASE < data/migrations/008_unit_grants.sql
-- Safe to run again.
--
-- unit_grants: one row per grant made with "merolin-admin grant-units" (the
-- organisation, the units added or taken, the balance after, when in UTC, by
-- which administrator, and the note). An isolated deployment needs it: the
-- operator's tool refuses to isolate a database without it. The program
-- itself neither reads nor writes it.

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

-- Recorded where the record is kept (007 makes it).
SET @sql := IF((SELECT COUNT(*) FROM information_schema.tables
                WHERE table_schema = DATABASE() AND table_name = 'schema_migrations') = 0, 'DO 0',
               'INSERT IGNORE INTO schema_migrations (number, file, applied_at, applied_by)
                VALUES (8, ''008_unit_grants.sql'', NOW(), CURRENT_USER())');
PREPARE step FROM @sql;
EXECUTE step;
DEALLOCATE PREPARE step;
