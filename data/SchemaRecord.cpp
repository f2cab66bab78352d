/*
 * Compares the database's own record of migrations with the shipped list, checks which storage
 * engine the program's tables use, and turns the result into one notice. Read fills a Findings
 * with two independent queries, and NoticeText words whichever of its lists are not empty.
 */
#include "data/SchemaRecord.h"

#include "data/DataModule.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace SchemaRecord {

// Position carries meaning: the file at index i is number i + 1 in schema_migrations, so entries
// cannot be reordered or skipped. Read also relies on the last entry being the file to name when
// that table is missing.
const QStringList& Files()
{
    static const QStringList files{u"001_smsdelivery.sql"_s,
                                   u"002_smsattempt.sql"_s,
                                   u"003_history_indexes.sql"_s,
                                   u"004_replies.sql"_s,
                                   u"005_inbox_per_organisation.sql"_s,
                                   u"006_delivery_unique_sid.sql"_s,
                                   u"007_schema_migrations.sql"_s};
    return files;
}

Findings Read(TConnection& link)
{
    Findings found;
    try {
        TQuery q(&link, u"SchemaRecord"_s);
        q.AddSQL(u"select number from schema_migrations"_s);
        q.Open();
        QSet<int> done;
        for (int r = 0; r < q.RecordCount(); ++r)
            done.insert(q.Value(r, 0).toInt());
        // With 1, 2, 3 and 5 recorded, this lists files 004, 006 and 007. Recorded numbers beyond
        // the list are ignored.
        for (int i = 0; i < Files().size(); ++i)
            if (!done.contains(i + 1))
                found.toRun << Files().at(i);
    } catch (const TDatabaseError& e) {
        // Only Open can throw a database error here, before anything was added to toRun, so a
        // missing table reports just the last file. A denied read adds nothing and the engine
        // check still runs.
        if (e.code() == 1146)
            found.toRun << Files().last();
        else if (!e.Unavailable())
            throw;
    }
    // The books change the balance and write the history in one transaction;
    // a table that cannot take part keeps whatever half it was given.
    TQuery q(&link, u"SchemaEngines"_s);
    // Views have a NULL engine and are left out, so an account that sees only views gets no engine
    // warning.
    q.AddSQL(u"select table_name, engine from information_schema.tables where table_schema = database()"_s);
    q.AddSQL(u"and table_name in ('smslog', 'CodeList', 'smsattempt', 'smsdelivery') and engine is not null"_s);
    q.AddSQL(u"order by table_name"_s);
    q.Open();
    for (int r = 0; r < q.RecordCount(); ++r) {
        const QString engine = q.Value(r, 1).toString();
        if (engine.compare(u"InnoDB"_s, Qt::CaseInsensitive) != 0)
            found.withoutTransactions << u"%1 (%2)"_s.arg(q.Value(r, 0).toString(), engine);
    }
    return found;
}

QString NoticeText(const Findings& findings)
{
    QStringList parts;
    if (!findings.toRun.isEmpty())
        parts << u"데이터베이스에 아직 실행되지 않은 변경이 있습니다. 관리자에게 data/migrations 폴더의 다음 파일을 "
                 u"이 순서대로 실행해 달라고 해 주세요:\n"_s
                + findings.toRun.join(u'\n');
    if (!findings.withoutTransactions.isEmpty())
        parts << u"다음 표는 트랜잭션이 없는 저장 방식이라 문자 잔액과 보낸 기록을 정확히 함께 지킬 수 없습니다: "_s
                + findings.withoutTransactions.join(u", "_s)
                + u"\n관리자에게 InnoDB로 바꿔 달라고 해 주세요 (예: ALTER TABLE smslog ENGINE=InnoDB "
                  u"ROW_FORMAT=DYNAMIC; 표를 복사하는 동안 쓰기가 멈추므로 아무도 보내지 않을 때)."_s;
    // With no parts the join gives empty text, which means there is nothing to show.
    return parts.join(u"\n\n"_s);
}

} // namespace SchemaRecord
