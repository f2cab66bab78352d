#include "AccessLayer.h"

#include "data/Isolation.h"
#include "messaging/books/AttemptJournal.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace AccessLayer {

QString Ident(const QString& name)
{
    QString quoted = name;
    quoted.replace(u'`', u"``"_s);
    return u'`' + quoted + u'`';
}

QString Literal(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\\', u"\\\\"_s);
    quoted.replace(u'\'', u"''"_s);
    quoted.replace(QChar(0), u"\\0"_s);
    return u'\'' + quoted + u'\'';
}

QString Account(const QString& user, const QString& host) { return Literal(user) + u'@' + Literal(host); }

const QStringList& Tables()
{
    static const QStringList tables{u"CodeList"_s,     u"smslog"_s,    u"smsdelivery"_s,
                                    u"smsattempt"_s,   u"smsinbox"_s,  u"smsoptout"_s,
                                    u"Person"_s,       u"GroupMembers"_s, u"unit_grants"_s,
                                    u"smsschedule"_s,  u"schema_migrations"_s};
    return tables;
}

QString MigrationOf(const QString& table)
{
    if (table == u"smsdelivery"_s)
        return u"001_smsdelivery.sql"_s;
    if (table == u"smsattempt"_s)
        return u"002_smsattempt.sql"_s;
    if (table == u"smsinbox"_s || table == u"smsoptout"_s)
        return u"004_replies.sql"_s;
    if (table == u"schema_migrations"_s)
        return u"007_schema_migrations.sql"_s;
    if (table == u"unit_grants"_s)
        return u"008_unit_grants.sql"_s;
    if (table == u"smsschedule"_s)
        return u"009_scheduled_messages.sql"_s;
    return u"schema.sql"_s;
}

namespace {
// Every template below is filled in one pass (one arg() call with all its
// values): a value is never read again as a template, so that an
// organisation's code holding "%1" stays text.
QString definer(const QString& database) { return Account(Isolation::DefinerName(database), u"localhost"_s); }

// The body of every procedure that changes the books: it joins the caller's
// transaction when one is open (a START TRANSACTION here would silently
// commit it) and makes its own otherwise, undone on any error.
QString transactional(const QString& body)
{
    return u"BEGIN\n"
           u"  DECLARE v_own INT DEFAULT 0;\n"
           u"  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN IF v_own = 1 THEN ROLLBACK; END IF; RESIGNAL; END;\n"
           u"  IF @@in_transaction = 0 THEN START TRANSACTION; SET v_own = 1; END IF;\n"_s
           + body + u"  IF v_own = 1 THEN COMMIT; END IF;\nEND"_s;
}
} // namespace

QStringList DefinerStatements(const QString& database)
{
    const QString who = definer(database);
    // Locked: it never signs in; the views and procedures run with its rights.
    return {u"CREATE USER IF NOT EXISTS %1 ACCOUNT LOCK"_s.arg(who),
            u"ALTER USER %1 ACCOUNT LOCK"_s.arg(who),
            u"GRANT SELECT, INSERT, UPDATE, DELETE ON %1.* TO %2"_s.arg(Ident(database), who)};
}

QStringList OrganisationStatements(const QString& database, const QString& churchCode,
                                   const QStringList& codeListColumns)
{
    const QString schema = Ident(Isolation::SchemaName(database, churchCode));
    const QString role = Ident(Isolation::RoleName(database, churchCode));
    const QString main = Ident(database);
    const QString org = Literal(churchCode);
    const QString who = definer(database);
    QStringList s;
    s << u"CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4"_s.arg(schema);
    s << u"CREATE ROLE IF NOT EXISTS %1"_s.arg(role);

    // The organisation's rows only, and no row written, moved or deleted
    // for another (error 1369). A delivery row may only name the
    // organisation's own history rows: the key is shared by all, and
    // another's would block theirs.
    for (const QString& table : Tables()) {
        QString where;
        if (table == u"schema_migrations"_s)
            where = QString();
        else if (table == u"smsdelivery"_s)
            where = u" WHERE churchcode = %1 AND smslog_id IN (SELECT id FROM %2.smslog WHERE churchcode = %1)"_s.arg(
                org, main);
        else
            where = u" WHERE churchcode = %1"_s.arg(org);
        s << u"CREATE OR REPLACE DEFINER = %1 SQL SECURITY DEFINER VIEW %2.%3 AS SELECT * FROM %4.%3%5%6"_s.arg(
            who, schema, Ident(table), main, where, where.isEmpty() ? QString() : u" WITH CASCADED CHECK OPTION"_s);
    }

    const QString journal = u"%1.smsattempt"_s.arg(main);
    const QString balance = u"%1.CodeList"_s.arg(main);
    const QString open = u"state NOT IN (%1, %2)"_s.arg(Literal(AttemptJournal::Owed), Literal(AttemptJournal::Released));
    const QString takeUnit =
        u"UPDATE %1 SET Codelevel = Codelevel - 1 WHERE churchcode = %2 AND Codeid = 3 AND Codelevel > 0"_s.arg(
            balance, org);
    // What the balance's update changed, kept at once (any later statement
    // resets ROW_COUNT()), and never more than the one account row.
    auto counted = [](const QString& variable) {
        return u"    SET %1 = ROW_COUNT();\n"
               u"    IF %1 > 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
               u"'이 기관의 계정 행이 둘 이상이어서 잔액을 차감할 수 없습니다. 관리자에게 알려 주세요.'; END IF;\n"_s.arg(
                   variable);
    };
    const QString attemptColumns =
        u"churchcode, batch, owner, name, hand_phone, sender, sender_phone, message, body, from_phone, created_at, state"_s;
    auto procedure = [&](const QString& name, const QString& parameters, const QString& body) {
        s << u"CREATE OR REPLACE DEFINER = %1 PROCEDURE %2.%3(%4)\nMODIFIES SQL DATA SQL SECURITY DEFINER\n%5"_s.arg(
            who, schema, Ident(name), parameters, body);
    };

    // A unit for one request and its attempt, together; a unit owed for a
    // message logged when none was left is paid first. p_id NULL: no unit.
    // A unit for one request and its attempt, together; a unit owed for a
    // message logged when none was left is paid first. `out` NULL: no unit.
    const auto reserve = [&](const QString& prefix, const QString& out) {
        return u"  BEGIN\n"
               u"    DECLARE v_owed BIGINT DEFAULT NULL;\n"
               u"    DECLARE v_taken INT DEFAULT 0;\n"
               u"    SELECT MIN(id) INTO v_owed FROM %1 WHERE churchcode = %2 AND state = %3;\n"
               u"    %4;\n"
               u"%5"
               u"    IF v_taken = 1 AND v_owed IS NOT NULL THEN\n"
               u"      DELETE FROM %1 WHERE id = v_owed AND churchcode = %2 AND state = %3;\n"
               u"      IF ROW_COUNT() = 1 THEN\n"
               u"        %4;\n"
               u"        SET v_taken = ROW_COUNT();\n"
               u"      END IF;\n"
               u"    END IF;\n"
               u"    IF v_taken = 1 THEN\n"
               u"      INSERT INTO %1 (%6) VALUES (%2, %8batch, %8owner, %8name, %8phone, %8sender,\n"
               u"        %8sender_phone, %8message, %8body, %8from, UTC_TIMESTAMP(), %7);\n"
               u"      SET %9 = LAST_INSERT_ID();\n"
               u"    END IF;\n"
               u"  END;\n"_s.arg(journal, org, Literal(AttemptJournal::Owed), takeUnit, counted(u"v_taken"_s),
                                 attemptColumns, Literal(AttemptJournal::Sending), prefix, out);
    };
    const QString attemptParameters =
        u"IN %1batch VARCHAR(64), IN %1owner VARCHAR(128), IN %1name TEXT, IN %1phone TEXT, IN %1sender TEXT, "
        u"IN %1sender_phone TEXT, IN %1message MEDIUMTEXT, IN %1body MEDIUMTEXT, IN %1from VARCHAR(64)"_s;
    procedure(u"merolin_reserve"_s, attemptParameters.arg(u"p_"_s) + u", OUT p_id BIGINT"_s,
              transactional(u"  SET p_id = NULL;\n"_s + reserve(u"p_"_s, u"p_id"_s)));

    // An answer's message recorded, and the batch's next unit reserved, in
    // one call: the attempt claimed (p_log NULL: another settled it, and
    // nothing is done), its history row and delivery row written, then the
    // next attempt reserved when asked (p_next NULL: no unit left). A
    // message's identifier on another row ends it with error 1062.
    procedure(u"merolin_record"_s,
              u"IN p_attempt BIGINT, IN p_name TEXT, IN p_phone TEXT, IN p_sender TEXT, IN p_sender_phone TEXT, "
              u"IN p_message MEDIUMTEXT, IN p_createat DATETIME, IN p_sid VARCHAR(64), IN p_status VARCHAR(32), "
              u"IN p_error INT, IN p_updated DATETIME, IN p_reserve INT, "_s
                  + attemptParameters.arg(u"n_"_s) + u", OUT p_log BIGINT, OUT p_next BIGINT"_s,
              transactional(u"  SET p_log = NULL;\n"
                            u"  SET p_next = NULL;\n"
                            u"  record: BEGIN\n"
                            u"    IF p_attempt >= 0 THEN\n"
                            u"      DELETE FROM %1 WHERE id = p_attempt AND churchcode = %2 AND %3;\n"
                            u"      IF ROW_COUNT() = 0 THEN LEAVE record; END IF;\n"
                            u"    END IF;\n"
                            u"    INSERT INTO %4.smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode)\n"
                            u"      VALUES (p_name, p_phone, p_sender, p_sender_phone, p_message, p_createat, %2);\n"
                            u"    SET p_log = LAST_INSERT_ID();\n"
                            u"    IF p_sid <> '' THEN\n"
                            u"      INSERT INTO %4.smsdelivery (smslog_id, churchcode, sid, hand_phone, status, error_code,\n"
                            u"        updated_at) VALUES (p_log, %2, p_sid, p_phone, p_status, p_error, p_updated);\n"
                            u"    END IF;\n"
                            u"    IF p_reserve = 1 THEN\n"_s.arg(journal, org, open, main)
                            + reserve(u"n_"_s, u"p_next"_s)
                            + u"    END IF;\n"
                              u"  END;\n"_s));

    // The unit of an open attempt back, once: the attempt goes with it.
    procedure(u"merolin_give_back"_s, u"IN p_id BIGINT, OUT p_done INT"_s,
              transactional(u"  DELETE FROM %1 WHERE id = p_id AND churchcode = %2 AND %3;\n"
                            u"  SET p_done = ROW_COUNT();\n"
                            u"  IF p_done = 1 THEN\n"
                            u"    UPDATE %4 SET Codelevel = Codelevel + 1 WHERE churchcode = %2 AND Codeid = 3;\n"
                            u"  END IF;\n"_s.arg(journal, org, open, balance)));

    // A person gave an open attempt's unit back: the attempt stays, as the note of it.
    procedure(u"merolin_release"_s, u"IN p_id BIGINT, OUT p_done INT"_s,
              transactional(u"  UPDATE %1 SET state = %5 WHERE id = p_id AND churchcode = %2 AND %3;\n"
                            u"  SET p_done = ROW_COUNT();\n"
                            u"  IF p_done = 1 THEN\n"
                            u"    UPDATE %4 SET Codelevel = Codelevel + 1 WHERE churchcode = %2 AND Codeid = 3;\n"
                            u"  END IF;\n"_s.arg(journal, org, open, balance, Literal(AttemptJournal::Released))));

    // Settling takes the open attempt (its unit stays spent); 0: another did.
    procedure(u"merolin_claim"_s, u"IN p_id BIGINT, OUT p_done INT"_s,
              transactional(u"  DELETE FROM %1 WHERE id = p_id AND churchcode = %2 AND %3;\n"
                            u"  SET p_done = ROW_COUNT();\n"_s.arg(journal, org, open)));

    // What became of an open attempt's request; a released attempt or a
    // unit owed is never made open again.
    procedure(u"merolin_mark"_s, u"IN p_id BIGINT, IN p_state VARCHAR(16), IN p_sid VARCHAR(64)"_s,
              transactional(u"  IF p_state NOT IN (%1, %2, %3, %7) THEN\n"
                            u"    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '시도의 상태로 쓸 수 없는 값입니다.';\n"
                            u"  END IF;\n"
                            u"  UPDATE %4 SET state = p_state, sid = p_sid WHERE id = p_id AND churchcode = %5 AND %6;\n"_s
                                .arg(Literal(AttemptJournal::Sending), Literal(AttemptJournal::InDoubt),
                                     Literal(AttemptJournal::Accepted), journal, org, open,
                                     Literal(AttemptJournal::Scheduled))));

    // A message logged after its attempt was given back is charged now;
    // with no unit left, the unit is owed (p_taken 0).
    procedure(u"merolin_charge_late"_s,
              u"IN p_owner VARCHAR(128), IN p_name TEXT, IN p_phone TEXT, IN p_sender TEXT, IN p_sender_phone TEXT, "
              u"IN p_message MEDIUMTEXT, IN p_sid VARCHAR(64), OUT p_taken INT"_s,
              transactional(u"  %1;\n"
                            u"%2"
                            u"  IF p_taken = 0 THEN\n"
                            u"    INSERT INTO %3 (%4, sid) VALUES (%5, 'owed', p_owner, p_name, p_phone, p_sender,\n"
                            u"      p_sender_phone, p_message, p_message, '', UTC_TIMESTAMP(), %6, p_sid);\n"
                            u"  END IF;\n"_s.arg(takeUnit, counted(u"p_taken"_s), journal, attemptColumns, org,
                                                 Literal(AttemptJournal::Owed))));

    // The caller's own row keeps the digest of the password their account
    // has: written after a password change and at each sign-in (which
    // repairs a change whose second half failed). Only the row whose ID
    // names the caller's account; the digest is the operator's copy, never
    // what signs in.
    procedure(u"merolin_store_digest"_s, u"IN p_user_id VARCHAR(320), IN p_digest VARCHAR(64)"_s,
              transactional(u"  IF p_digest IS NULL OR p_digest NOT REGEXP '^[*][0-9A-F]{40}$' THEN\n"
                            u"    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '비밀번호 요약 값의 형식이 아닙니다.';\n"
                            u"  END IF;\n"
                            u"  UPDATE %1 SET CodeSValue = p_digest WHERE churchcode = %2 AND Codeid = 3\n"
                            u"    AND CodeFValue = p_user_id AND NOT (CodeSValue <=> p_digest)\n"
                            u"    AND CONCAT(%3, LEFT(SHA2(CONCAT(%4, CHAR(10 USING utf8mb4), LOWER(TRIM(CodeFValue))), 256), 24))\n"
                            u"      = SUBSTRING_INDEX(USER(), '@', 1);\n"_s.arg(
                                balance, org, Literal(Isolation::AccountPrefix()), Literal(database))));

    // The rights: read the organisation's rows; write only what the program
    // writes; the balance and the journal's states only through the procedures.
    auto on = [&](const QString& table) { return u"%1.%2"_s.arg(schema, Ident(table)); };
    for (const RoleGrant& g : RoleGrants()) {
        QStringList parts = g.privileges;
        QStringList columns;
        if (g.columns == QStringList{u"*"_s}) {
            for (const QString& column : codeListColumns)
                if (ColumnMayBe(g.table, g.columnPrivilege, column))
                    columns << Ident(column);
        } else {
            for (const QString& column : g.columns)
                columns << Ident(column);
        }
        if (!columns.isEmpty())
            parts << u"%1 (%2)"_s.arg(g.columnPrivilege, columns.join(u", "_s));
        s << u"GRANT %1 ON %2 TO %3"_s.arg(parts.join(u", "_s), on(g.table), role);
    }
    // A procedure runs with its definer's rights only where the definer may run it.
    s << u"GRANT EXECUTE ON %1.* TO %2"_s.arg(schema, who);
    for (const QString& name : DesktopProcedures())
        s << u"GRANT EXECUTE ON PROCEDURE %1.%2 TO %3"_s.arg(schema, Ident(name), role);
    return s;
}

const QList<RoleGrant>& RoleGrants()
{
    static const QList<RoleGrant> grants{
        {u"CodeList"_s, {}, u"SELECT"_s, {u"*"_s}},
        {u"smslog"_s, {u"SELECT"_s, u"INSERT"_s}, {}, {}},
        {u"smsdelivery"_s, {u"SELECT"_s, u"INSERT"_s}, u"UPDATE"_s, {u"status"_s, u"error_code"_s, u"updated_at"_s}},
        {u"smsattempt"_s, {u"SELECT"_s}, u"UPDATE"_s, {u"created_at"_s}},
        {u"smsinbox"_s, {u"SELECT"_s, u"INSERT"_s, u"DELETE"_s}, u"UPDATE"_s, {u"is_read"_s, u"name"_s}},
        {u"smsoptout"_s, {u"SELECT"_s, u"INSERT"_s, u"UPDATE"_s, u"DELETE"_s}, {}, {}},
        {u"Person"_s, {u"SELECT"_s}, {}, {}},
        {u"GroupMembers"_s, {u"SELECT"_s}, {}, {}},
        // The organisation may read the units granted to it; only the operator writes them.
        {u"unit_grants"_s, {u"SELECT"_s}, {}, {}},
        // The record of messages sent later: its rows say what a message
        // became; the units stay with the journal's procedures.
        {u"smsschedule"_s, {u"SELECT"_s, u"INSERT"_s}, u"UPDATE"_s,
         {u"sid"_s, u"state"_s, u"error_code"_s, u"sent_at"_s, u"smslog_id"_s, u"updated_at"_s}},
        {u"schema_migrations"_s, {u"SELECT"_s}, {}, {}},
    };
    return grants;
}

bool ColumnMayBe(const QString& table, const QString& privilege, const QString& column)
{
    for (const RoleGrant& g : RoleGrants()) {
        if (g.table.compare(table, Qt::CaseInsensitive) != 0 || g.columnPrivilege.compare(privilege, Qt::CaseInsensitive))
            continue;
        if (g.columns == QStringList{u"*"_s})
            return column.compare(u"CodeSValue"_s, Qt::CaseInsensitive) != 0;
        return g.columns.contains(column, Qt::CaseInsensitive);
    }
    return false;
}

bool TableMayBe(const QString& table, const QString& privilege)
{
    for (const RoleGrant& g : RoleGrants())
        if (g.table.compare(table, Qt::CaseInsensitive) == 0)
            return g.privileges.contains(privilege, Qt::CaseInsensitive);
    return false;
}

QStringList DesktopProcedures()
{
    return {u"merolin_reserve"_s, u"merolin_record"_s,      u"merolin_give_back"_s,   u"merolin_release"_s,
            u"merolin_claim"_s,   u"merolin_mark"_s,        u"merolin_charge_late"_s, u"merolin_store_digest"_s};
}

QStringList RegistrarProcedures() { return {u"merolin_id_taken"_s, u"merolin_register"_s}; }

QStringList RegistrarStatements(const QString& database)
{
    const QString schema = Ident(Isolation::RegistrarSchema(database));
    const QString who = definer(database);
    const QString codes = u"%1.CodeList"_s.arg(Ident(database));
    QStringList s;
    s << u"CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4"_s.arg(schema);
    // Rows of every kind count, as the window's own check counts them.
    s << u"CREATE OR REPLACE DEFINER = %1 PROCEDURE %2.`merolin_id_taken`(IN p_id VARCHAR(320), OUT p_taken INT)\n"
         u"READS SQL DATA SQL SECURITY DEFINER\n"
         u"BEGIN\n"
         u"  SELECT COUNT(*) > 0 INTO p_taken FROM %3 WHERE CodeFValue = p_id;\n"
         u"END"_s.arg(who, schema, codes);
    // The locking reads hold the ID's and the code's place in their indexes
    // until the insert: of two registrations of one ID, one inserts and the
    // other waits and finds it taken (or, in a deadlock, is undone and may try again).
    s << u"CREATE OR REPLACE DEFINER = %1 PROCEDURE %2.`merolin_register`(IN p_id VARCHAR(320), "
         u"IN p_digest VARCHAR(64), IN p_reply VARCHAR(64), IN p_name VARCHAR(255), IN p_churchcode VARCHAR(330), "
         u"OUT p_done INT)\n"
         u"MODIFIES SQL DATA SQL SECURITY DEFINER\n"_s.arg(who, schema)
      + transactional(
            u"  BEGIN\n"
            u"    DECLARE v_taken INT DEFAULT 0;\n"
            u"    SET p_done = 0;\n"
            // An ID of printable ASCII only: the account's name is a hash
            // of it, and letters the server folds alike (a no-break space, a
            // Kelvin sign) would otherwise name another user's account.
            u"    IF p_digest IS NULL OR p_digest NOT REGEXP '^[*][0-9A-F]{40}$' OR p_id IS NULL\n"
            u"       OR p_id NOT REGEXP '^[!-~]+$' OR TRIM(p_churchcode) = '' THEN\n"
            u"      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '신청 내용이 올바르지 않습니다.';\n"
            u"    END IF;\n"
            u"    SELECT COUNT(*) INTO v_taken FROM %1 WHERE CodeFValue = p_id FOR UPDATE;\n"
            u"    IF v_taken = 0 THEN\n"
            u"      SELECT COUNT(*) INTO v_taken FROM %1 WHERE churchcode = p_churchcode FOR UPDATE;\n"
            u"    END IF;\n"
            u"    IF v_taken = 0 THEN\n"
            u"      INSERT INTO %1 (CodeID, CodeFValue, CodeSValue, CodeCharged, CodeCharged2, CodeUserName, CodeLevel,\n"
            u"        churchcode, IsTrial, RegTrial) VALUES (3, p_id, p_digest, p_reply, '', p_name, 0, p_churchcode, 0, NOW());\n"
            u"      SET p_done = 1;\n"
            u"    END IF;\n"
            u"  END;\n"_s.arg(codes));
    s << u"GRANT EXECUTE ON %1.* TO %2"_s.arg(schema, who);
    return s;
}

bool UsableDigest(const QString& digest)
{
    static const QRegularExpression native(u"^\\*[0-9A-Fa-f]{40}$"_s);
    return native.match(digest).hasMatch();
}

QStringList AccountStatements(const QString& database, const QString& host, const QString& userId,
                              const QString& digest, const QString& churchCode)
{
    const QString who = Account(Isolation::AccountName(database, userId), host);
    const QString role = Ident(Isolation::RoleName(database, churchCode));
    return {u"CREATE USER IF NOT EXISTS %1 IDENTIFIED BY PASSWORD %2"_s.arg(who, Literal(digest.toUpper())),
            u"GRANT %1 TO %2"_s.arg(role, who), u"SET DEFAULT ROLE %1 FOR %2"_s.arg(role, who)};
}

} // namespace AccessLayer
