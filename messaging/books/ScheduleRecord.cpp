/*
 * Keeps the rows of smsschedule, one for a message handed over to be sent at a later time, tied to
 * its journal row by attempt_id. Insert writes a row as Requested, and Update moves it on while it
 * is Requested or Scheduled; after that the row no longer changes here. The other functions read
 * rows for one organisation, and times cross to and from the database as UTC text through ToColumn
 * and FromColumn. The statements run on the caller's query, so they share whatever transaction is
 * open there.
 */
#include "messaging/books/ScheduleRecord.h"

#include "data/DataModule.h"

using namespace Qt::StringLiterals;

namespace ScheduleRecord {

namespace {
// rowAt reads these by position, so both change together. The alias send_at is also what "order by
// send_at" sorts by in MySQL; the text has a fixed width from year to second, so it sorts as the
// time does.
const QString kColumns = u"id, attempt_id, batch, sid, name, hand_phone, message, "
                         u"date_format(send_at, '%Y-%m-%dT%H:%i:%s') as send_at, zone, scheduled_by, "
                         u"date_format(scheduled_at, '%Y-%m-%dT%H:%i:%s') as scheduled_at, state, error_code"_s;

Row rowAt(const TQuery& q, int r)
{
    Row row;
    row.Id = q.Value(r, 0).toLongLong();
    row.AttemptId = q.Value(r, 1).toLongLong();
    row.Batch = q.Value(r, 2).toString();
    row.Sid = q.Value(r, 3).toString();
    row.Name = q.Value(r, 4).toString();
    row.Number = q.Value(r, 5).toString();
    row.Message = q.Value(r, 6).toString();
    row.SendAt = FromColumn(q.Value(r, 7).toString());
    row.Zone = q.Value(r, 8).toString();
    row.ScheduledBy = q.Value(r, 9).toString();
    row.ScheduledAt = FromColumn(q.Value(r, 10).toString());
    row.State = q.Value(r, 11).toString();
    // Null is kept apart from 0: without this test toInt would turn a missing code into the number
    // 0.
    if (!q.Value(r, 12).isNull())
        row.ErrorCode = q.Value(r, 12).toInt();
    return row;
}

// Opens the statement the caller has already written and bound, so parameters have to be set
// before the call.
QList<Row> rowsOf(TQuery& q)
{
    q.Open();
    QList<Row> rows;
    rows.reserve(q.RecordCount());
    for (int r = 0; r < q.RecordCount(); ++r)
        rows.append(rowAt(q, r));
    return rows;
}
} // namespace

// Looks only in the link's current database, and finds a view of that name as well as a table.
bool Exists(TConnection& link)
{
    TQuery q(&link, u"ScheduleProbe"_s);
    q.AddSQL(u"select count(*) as n from information_schema.tables"_s);
    q.AddSQL(u"where table_schema = database() and table_name = 'smsschedule'"_s);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger() > 0;
}

// As text: a UTC time may not exist in the desktop's own zone.
QString ToColumn(const QDateTime& utc) { return utc.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s); }

// The 19 characters are 10 of date, a separator and 8 of time. The separator is skipped unread, so
// a T and a space both work, and a null or shortened value gives an invalid time instead of a
// wrong one.
QDateTime FromColumn(const QString& text)
{
    if (text.size() < 19)
        return {};
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate), QTime::fromString(text.mid(11, 8), Qt::ISODate),
                     Qt::UTC);
}

// The identifier, the error code, the sending time and the log id are left unset; Update fills
// them in later, finding the row by `attemptId`.
void Insert(TQuery& q, const QString& churchCode, qint64 attemptId, const Entry& e)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"insert into smsschedule (churchcode, batch, attempt_id, name, hand_phone, message, send_at, zone,"_s);
    q.AddSQL(u" scheduled_by, scheduled_at, state, updated_at)"_s);
    q.AddSQL(u" values (:churchcode, :batch, :attempt, :name, :hand_phone, :message, :send_at, :zone,"_s);
    q.AddSQL(u" :scheduled_by, utc_timestamp(), :state, utc_timestamp())"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"batch"_s, e.Batch);
    q.BindInteger(u"attempt"_s, attemptId);
    q.BindText(u"name"_s, e.Name);
    q.BindText(u"hand_phone"_s, e.Number);
    q.BindText(u"message"_s, e.Message);
    q.BindText(u"send_at"_s, ToColumn(e.SendAt));
    q.BindText(u"zone"_s, e.Zone);
    q.BindText(u"scheduled_by"_s, e.ScheduledBy);
    q.BindText(u"state"_s, Requested);
    q.ExecSQL();
}

// False means that no open row matched: the message was settled before, belongs to another
// organisation or was never recorded. A row can go from Requested to Scheduled and then to a final
// state; a further call finds nothing to change.
bool Update(TQuery& q, const QString& churchCode, qint64 attemptId, const Outcome& o)
{
    q.Close();
    q.ClearSQL();
    // coalesce keeps the stored identifier when the outcome brings none. The error code, sending
    // time and log id have no such guard: an outcome without them sets them to null.
    q.AddSQL(u"update smsschedule set state = :state, sid = coalesce(:sid, sid), error_code = :error,"_s);
    q.AddSQL(u" sent_at = :sent_at, smslog_id = :log, updated_at = utc_timestamp()"_s);
    // Only a message still open: what is settled stays as it was settled.
    q.AddSQL(u"where attempt_id = :attempt and churchcode = :churchcode and state in (:requested, :scheduled)"_s);
    q.BindText(u"state"_s, o.State);
    if (o.Sid.isEmpty())
        q.BindNull(u"sid"_s);
    else
        q.BindText(u"sid"_s, o.Sid);
    if (o.ErrorCode)
        q.BindInteger(u"error"_s, *o.ErrorCode);
    else
        q.BindNull(u"error"_s);
    if (o.SentAt.isValid())
        q.BindText(u"sent_at"_s, ToColumn(o.SentAt));
    else
        q.BindNull(u"sent_at"_s);
    // 0 and above is taken as a log id; a negative number means that there is no log row.
    if (o.LogId >= 0)
        q.BindInteger(u"log"_s, o.LogId);
    else
        q.BindNull(u"log"_s);
    q.BindInteger(u"attempt"_s, attemptId);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"requested"_s, Requested);
    q.BindText(u"scheduled"_s, Scheduled);
    q.ExecSQL();
    return q.RowsAffected() > 0;
}

// `until` is inclusive, and an invalid one sets no limit. The clause and its parameter depend on
// the same test, so that :until is bound only when the statement contains it.
QList<Row> List(TQuery& q, const QString& churchCode, const QStringList& states, const QDateTime& until)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select "_s + kColumns + u" from smsschedule"_s);
    q.AddSQL(u"where churchcode = :churchcode and state in ("_s + q.BindTextList(u"s"_s, states) + u')');
    if (until.isValid())
        q.AddSQL(u" and send_at <= :until"_s);
    q.AddSQL(u"order by send_at, id"_s);
    q.BindText(u"churchcode"_s, churchCode);
    if (until.isValid())
        q.BindText(u"until"_s, ToColumn(until));
    return rowsOf(q);
}

// Ids that do not exist or belong to another organisation are left out without an error, so the
// result can be shorter than the selection. An empty selection runs no statement.
QList<Row> ByIds(TQuery& q, const QString& churchCode, const QList<qint64>& ids)
{
    QList<Row> rows;
    // In slices, so that a statement stays small whatever the selection.
    for (qsizetype from = 0; from < ids.size(); from += 500) {
        q.Close();
        q.ClearSQL();
        q.AddSQL(u"select "_s + kColumns + u" from smsschedule"_s);
        // For 1200 ids the slices hold 500, 500 and 200, as mid stops at the end of the list. The
        // sorting applies within a slice; the slices themselves follow the order of `ids`.
        q.AddSQL(u"where churchcode = :churchcode and id in ("_s + q.BindIntegerList(u"i"_s, ids.mid(from, 500))
                 + u") order by send_at, id"_s);
        q.BindText(u"churchcode"_s, churchCode);
        rows += rowsOf(q);
    }
    return rows;
}

// Rows still Requested do not count. One matching row is enough, so the limit spares the database
// from reading the rest.
bool AnyHeld(TQuery& q, const QString& churchCode)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select 1 from smsschedule where churchcode = :churchcode and state = :scheduled limit 1"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"scheduled"_s, Scheduled);
    q.Open();
    return q.RecordCount() > 0;
}

// Keyed by the journal's attempt id, not by the id of the schedule row, so that a caller holding
// attempts can look up their times. Once Update has moved a row on from Requested, it no longer
// appears here.
QHash<qint64, QDateTime> RequestedSendTimes(TQuery& q, const QString& churchCode)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select attempt_id, date_format(send_at, '%Y-%m-%dT%H:%i:%s') from smsschedule"_s);
    q.AddSQL(u"where churchcode = :churchcode and state = :requested"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"requested"_s, Requested);
    q.Open();
    QHash<qint64, QDateTime> times;
    for (int r = 0; r < q.RecordCount(); ++r)
        times.insert(q.Value(r, 0).toLongLong(), FromColumn(q.Value(r, 1).toString()));
    return times;
}

} // namespace ScheduleRecord
