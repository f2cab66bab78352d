#include "messaging/inbox/InboxLedger.h"

#include "data/DataModule.h"
#include "messaging/gateway/PhoneNumbers.h"
#include "messaging/history/Delivery.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Times are kept in UTC and passed as text, so that no zone of the desktop
// or the server moves them.
QString utcText(const QDateTime& at) { return at.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s); }

QDateTime utcFrom(const QVariant& text)
{
    const QString s = text.toString();
    return QDateTime(QDate::fromString(s.left(10), Qt::ISODate), QTime::fromString(s.mid(11, 8), Qt::ISODate), Qt::UTC);
}

const QString kOptOut = u"optout"_s;
const QString kRefused = u"refused"_s;
const QString kUnclear = u"unclear"_s;

// A LIKE pattern that finds the text as it is.
QString containing(const QString& text)
{
    QString escaped = text;
    escaped.replace(u"\\"_s, u"\\\\"_s).replace(u"%"_s, u"\\%"_s).replace(u"_"_s, u"\\_"_s);
    return u'%' + escaped + u'%';
}

} // namespace

TInboxLedger::TInboxLedger(TConnection& link, QString churchCode)
    : m_link(link), m_churchCode(std::move(churchCode)), m_query(std::make_unique<TQuery>(&link, u"Inbox"_s))
{
}

TInboxLedger::~TInboxLedger() = default;

bool TInboxLedger::OptOutsTable(TConnection& link)
{
    TQuery q(&link, u"OptOutTable"_s);
    q.AddSQL(u"select count(*) as n from information_schema.tables"_s);
    q.AddSQL(u"where table_schema = database() and table_name = 'smsoptout'"_s);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger() > 0;
}

TInboxLedger::Availability TInboxLedger::Probe(TConnection& link)
{
    TQuery q(&link, u"InboxProbe"_s);
    q.AddSQL(u"select count(*) as n from information_schema.tables"_s);
    q.AddSQL(u"where table_schema = database() and table_name in ('smsinbox', 'smsoptout')"_s);
    q.Open();
    if (q.FieldByName(u"n"_s).AsInteger() < 2)
        return Availability::Missing;
    // Isolated, the tables are views of the organisation's schema, made by
    // the operator's tool only where every migration has run, with the
    // layout's rights; a probe row of no organisation would be refused
    // (1369) and a view lists no keys.
    if (link.Isolated())
        return Availability::Available;
    // The rights reading needs, tried on rows no one else ever sees.
    link.StartTransaction();
    try {
        TInboxLedger probe(link, u"(probe)"_s);
        probe.Keep({{u"(probe)"_s, u"+10000000000"_s, u"+10000000001"_s, u"STOP"_s, QDateTime::currentDateTimeUtc()}},
                   QString(), false);
        probe.MarkRead(u"+10000000000"_s);
        probe.OptIn(u"+10000000000"_s, QDateTime::currentDateTimeUtc().addSecs(1));
        TQuery d(&link, u"InboxProbeDelete"_s);
        d.AddSQL(u"delete from smsinbox where sid = '(probe)'"_s);
        d.ExecSQL();
        link.Rollback();
    } catch (const TDatabaseError& e) {
        link.Rollback();
        if (e.Unavailable())
            return Availability::NoRights;
        throw;
    }
    // A unique key on the identifier alone keeps a reply for one organisation.
    // (The table's own index list: the catalogue's is slow to read.)
    TQuery k(&link, u"InboxKey"_s);
    k.AddSQL(u"show index from smsinbox where non_unique = 0"_s);
    k.Open();
    QHash<QString, QStringList> unique; // key name -> its columns
    for (int r = 0; r < k.RecordCount(); ++r)
        unique[k.Value(r, 2).toString()] << k.Value(r, 4).toString();
    for (const QStringList& columns : std::as_const(unique))
        if (columns == QStringList{u"sid"_s})
            return Availability::SharedKey;
    return Availability::Available;
}

std::optional<QDateTime> TInboxLedger::NewestReceived()
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select date_format(max(received_at), '%Y-%m-%d %H:%i:%s') as newest from smsinbox"_s);
    q.AddSQL(u"where churchcode = :churchcode"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.Open();
    const QVariant v = q.Value(0, 0);
    if (v.isNull())
        return std::nullopt;
    return utcFrom(v);
}

QSet<QString> TInboxLedger::Known(const QStringList& sids)
{
    QSet<QString> known;
    constexpr qsizetype kBatch = 500;
    for (qsizetype from = 0; from < sids.size(); from += kBatch) {
        TQuery& q = *m_query;
        q.Close();
        q.ClearSQL();
        const QStringList part = sids.mid(from, kBatch);
        q.AddSQL(u"select sid from smsinbox where churchcode = :churchcode and sid in ("_s + q.BindTextList(u"s"_s, part)
                 + u")"_s);
        q.BindText(u"churchcode"_s, m_churchCode);
        q.Open();
        for (int r = 0; r < q.RecordCount(); ++r)
            known.insert(q.Value(r, 0).toString());
    }
    return known;
}

QHash<QString, QString> TInboxLedger::LastNames(const QStringList& keys)
{
    QHash<QString, QString> names;
    QHash<QString, QString> keyOf; // each form of a number, to its key
    QStringList forms;
    for (const QString& key : keys)
        for (const QString& form : Replies::HistoryForms(key))
            if (!keyOf.contains(form)) {
                keyOf.insert(form, key);
                forms << form;
            }
    constexpr qsizetype kBatch = 500;
    for (qsizetype from = 0; from < forms.size(); from += kBatch) {
        TQuery q(&m_link, u"InboxNames"_s);
        // Each number's rows through the index on the history's numbers; the
        // newest row of each form wins.
        q.AddSQL(u"select hand_phone, name, id from smslog where churchcode = :churchcode and hand_phone in ("_s
                 + q.BindTextList(u"f"_s, forms.mid(from, kBatch)) + u") order by id desc"_s);
        q.BindText(u"churchcode"_s, m_churchCode);
        q.Open();
        QHash<QString, qint64> newest;
        for (int r = 0; r < q.RecordCount(); ++r) {
            const QString key = keyOf.value(q.Value(r, 0).toString());
            const qint64 id = q.Value(r, 2).toLongLong();
            if (key.isEmpty() || newest.value(key, -1) >= id)
                continue;
            newest.insert(key, id);
            names.insert(key, q.Value(r, 1).toString());
        }
    }
    return names;
}

QSet<QString> TInboxLedger::Members(const QStringList& keys)
{
    // The organisation's members are read whole, through the index by
    // organisation: their numbers are written in any form, and have no index
    // of their own.
    const QSet<QString> wanted(keys.begin(), keys.end());
    QSet<QString> members;
    TQuery q(&m_link, u"InboxMembers"_s);
    q.AddSQL(u"select hand_phone from Person where churchcode = :churchcode"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.Open();
    for (int r = 0; r < q.RecordCount(); ++r)
        if (const QString key = PhoneNumbers::Key(q.Value(r, 0).toString()); wanted.contains(key))
            members.insert(key);
    return members;
}

TInboxLedger::Kept TInboxLedger::Keep(const QList<TReply>& oldestFirst, const QString& organisationNumber,
                                      bool ownTransaction)
{
    Kept kept;
    if (oldestFirst.isEmpty())
        return kept;
    QStringList keys;
    for (const TReply& r : oldestFirst)
        keys << PhoneNumbers::Key(r.From);
    keys.removeDuplicates();
    const QHash<QString, QString> names = LastNames(keys);
    QSet<QString> members;
    try {
        members = Members(keys);
    } catch (const TDatabaseError&) {
        // A database without the members' table: the history alone says whose a number is.
    }
    if (ownTransaction)
        m_link.StartTransaction();
    try {
        for (const TReply& r : oldestFirst) {
            const QString key = PhoneNumbers::Key(r.From);
            const Replies::Keyword word = Replies::KeywordOf(r.Body, organisationNumber);
            const bool optWord = word == Replies::Keyword::OptOut || word == Replies::Keyword::OptIn;
            if (!optWord && !names.contains(key) && !members.contains(key)) {
                ++kept.Others; // another organisation's, on a shared number
                continue;
            }
            TQuery& q = *m_query;
            q.Close();
            q.ClearSQL();
            q.AddSQL(u"insert ignore into smsinbox (churchcode, sid, from_phone, to_phone, name, body, received_at, is_read)"_s);
            q.AddSQL(u" values (:churchcode, :sid, :from_phone, :to_phone, :name, :body, :received_at, 0)"_s);
            q.BindText(u"churchcode"_s, m_churchCode);
            q.BindText(u"sid"_s, r.Sid);
            q.BindText(u"from_phone"_s, key);
            q.BindText(u"to_phone"_s, r.To);
            q.BindText(u"name"_s, names.value(key));
            q.BindText(u"body"_s, r.Body);
            q.BindText(u"received_at"_s, utcText(r.Received));
            q.ExecSQL();
            if (q.RowsAffected() == 0)
                continue; // kept by another desktop meanwhile
            ++kept.Added;
            switch (word) {
            case Replies::Keyword::OptOut:
                OptOut(key, Replies::Normalised(r.Body), r.Received);
                ++kept.OptedOut;
                break;
            case Replies::Keyword::OptIn:
                kept.OptedIn += OptIn(key, r.Received);
                break;
            case Replies::Keyword::Unclear:
                MarkUnclear(key, r.Body.simplified(), r.Received);
                ++kept.Unclear;
                break;
            case Replies::Keyword::None:
                break;
            }
        }
        if (ownTransaction)
            m_link.Commit();
    } catch (...) {
        if (ownTransaction)
            m_link.Rollback();
        throw;
    }
    return kept;
}

int TInboxLedger::Unread()
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select count(*) as n from smsinbox where churchcode = :churchcode and is_read = 0"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.Open();
    return int(q.FieldByName(u"n"_s).AsInteger());
}

QList<TInboxRow> TInboxLedger::List(const QString& search, const std::optional<TInboxKey>& after, int limit)
{
    TQuery q(&m_link, u"InboxList"_s);
    q.AddSQL(u"select i.id, date_format(i.received_at, '%Y-%m-%d %H:%i:%s') as received, i.name, i.from_phone,"_s);
    // The number's marks, by the opt-outs' key, for the rows of the page only.
    q.AddSQL(u" i.body, i.is_read, (select group_concat(o.kind) from smsoptout o where o.churchcode = i.churchcode"_s);
    q.AddSQL(u"  and o.hand_phone = i.from_phone) as marks from smsinbox i"_s);
    q.AddSQL(u"where i.churchcode = :churchcode"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    const QString text = search.trimmed();
    if (!text.isEmpty()) {
        QString digits;
        for (const QChar c : text)
            if (c.isDigit() && c.unicode() < 128)
                digits += c;
        q.AddSQL(u" and (i.name like :name or i.body like :body"_s
                 + (digits.size() >= 3 ? u" or i.from_phone like :number"_s : QString()) + u")"_s);
        q.BindText(u"name"_s, containing(text));
        q.BindText(u"body"_s, containing(text));
        if (digits.size() >= 3)
            q.BindText(u"number"_s, containing(digits));
    }
    if (after) {
        q.AddSQL(u" and (i.received_at < :at or (i.received_at = :same and i.id < :id))"_s);
        q.BindText(u"at"_s, utcText(after->Received));
        q.BindText(u"same"_s, utcText(after->Received));
        q.BindInteger(u"id"_s, after->Id);
    }
    q.AddSQL(u"order by i.received_at desc, i.id desc limit :rowlimit"_s);
    q.BindInteger(u"rowlimit"_s, limit);
    q.Open();
    QList<TInboxRow> rows;
    rows.reserve(q.RecordCount());
    for (int r = 0; r < q.RecordCount(); ++r)
        rows.append({q.Value(r, 0).toLongLong(), utcFrom(q.Value(r, 1)), q.Value(r, 2).toString(),
                     q.Value(r, 3).toString(), q.Value(r, 4).toString(), q.Value(r, 5).toInt() != 0,
                     q.Value(r, 6).toString().contains(kOptOut), q.Value(r, 6).toString().contains(kUnclear)});
    return rows;
}

QList<TConversationLine> TInboxLedger::Conversation(const QString& key, int limit)
{
    QList<TConversationLine> lines;
    {
        TQuery q(&m_link, u"InboxConversationSent"_s);
        const QStringList forms = Replies::HistoryForms(key);
        q.AddSQL(u"select createat, message, name from smslog where churchcode = :churchcode and hand_phone in ("_s
                 + q.BindTextList(u"f"_s, forms) + u") order by id desc limit :rowlimit"_s);
        q.BindText(u"churchcode"_s, m_churchCode);
        q.BindInteger(u"rowlimit"_s, limit);
        q.Open();
        for (int r = 0; r < q.RecordCount(); ++r) {
            // The history keeps the desktop's wall-clock time.
            QDateTime at = q.Value(r, 0).toDateTime();
            at.setTimeSpec(Qt::LocalTime);
            lines.append({at, true, q.Value(r, 1).toString(), q.Value(r, 2).toString()});
        }
    }
    {
        TQuery q(&m_link, u"InboxConversationReplies"_s);
        q.AddSQL(u"select date_format(received_at, '%Y-%m-%d %H:%i:%s') as received, body from smsinbox"_s);
        q.AddSQL(u"where churchcode = :churchcode and from_phone = :key order by received_at desc, id desc"_s);
        q.AddSQL(u"limit :rowlimit"_s);
        q.BindText(u"churchcode"_s, m_churchCode);
        q.BindText(u"key"_s, key);
        q.BindInteger(u"rowlimit"_s, limit);
        q.Open();
        for (int r = 0; r < q.RecordCount(); ++r)
            lines.append({utcFrom(q.Value(r, 0)).toLocalTime(), false, q.Value(r, 1).toString(), QString()});
    }
    // A reply to a text comes after it even within the same second.
    std::stable_sort(lines.begin(), lines.end(), [](const TConversationLine& a, const TConversationLine& b) {
        return a.At.toSecsSinceEpoch() < b.At.toSecsSinceEpoch()
            || (a.At.toSecsSinceEpoch() == b.At.toSecsSinceEpoch() && a.Sent && !b.Sent);
    });
    return lines;
}

int TInboxLedger::MarkRead(const QString& key)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"update smsinbox set is_read = 1 where churchcode = :churchcode and from_phone = :key and is_read = 0"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"key"_s, key);
    q.ExecSQL();
    return int(q.RowsAffected());
}

void TInboxLedger::Mark(const QString& kind, const QString& key, const QString& reason, const QDateTime& since)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    // A later word wins; an older one read late changes nothing.
    q.AddSQL(u"insert into smsoptout (churchcode, hand_phone, kind, reason, since)"_s);
    q.AddSQL(u" values (:churchcode, :key, :kind, :reason, :since)"_s);
    q.AddSQL(u" on duplicate key update reason = if(values(since) >= since, values(reason), reason),"_s);
    q.AddSQL(u"  since = greatest(since, values(since))"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"key"_s, key);
    q.BindText(u"kind"_s, kind);
    q.BindText(u"reason"_s, reason.left(64));
    q.BindText(u"since"_s, utcText(since));
    q.ExecSQL();
}

void TInboxLedger::OptOut(const QString& key, const QString& reason, const QDateTime& since)
{
    Mark(kOptOut, key, reason, since);
}

bool TInboxLedger::OptIn(const QString& key, const QDateTime& at)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"delete from smsoptout where churchcode = :churchcode and hand_phone = :key and kind in ('"_s + kOptOut
             + u"', '"_s + kUnclear + u"') and since <= :at"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"key"_s, key);
    q.BindText(u"at"_s, utcText(at));
    q.ExecSQL();
    return q.RowsAffected() > 0;
}

void TInboxLedger::MarkUnclear(const QString& key, const QString& text, const QDateTime& since)
{
    Mark(kUnclear, key, text, since); // the latest such reply is the one shown
}

bool TInboxLedger::ClearUnclear(const QString& key)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"delete from smsoptout where churchcode = :churchcode and hand_phone = :key and kind = '"_s + kUnclear
             + u"'"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"key"_s, key);
    q.ExecSQL();
    return q.RowsAffected() > 0;
}

void TInboxLedger::KeepRefusal(const QString& key, int code)
{
    if (code == 21610)
        return OptOut(key, QString::number(code), QDateTime::currentDateTimeUtc());
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"insert into smsoptout (churchcode, hand_phone, kind, reason, since)"_s);
    q.AddSQL(u" values (:churchcode, :key, '"_s + kRefused + u"', :reason, :since)"_s);
    q.AddSQL(u" on duplicate key update reason = values(reason), since = values(since)"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"key"_s, key);
    q.BindText(u"reason"_s, QString::number(code));
    q.BindText(u"since"_s, utcText(QDateTime::currentDateTimeUtc()));
    q.ExecSQL();
}

QList<TBlockedNumber> TInboxLedger::Blocked()
{
    TQuery q(&m_link, u"InboxBlocked"_s);
    q.AddSQL(u"select hand_phone, kind, reason, date_format(since, '%Y-%m-%d %H:%i:%s') as since from smsoptout"_s);
    q.AddSQL(u"where churchcode = :churchcode"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.Open();
    QList<TBlockedNumber> list;
    for (int r = 0; r < q.RecordCount(); ++r) {
        const QString kind = q.Value(r, 1).toString();
        list.append({q.Value(r, 0).toString(),
                     kind == kOptOut    ? TBlockedNumber::Kind::OptedOut
                     : kind == kUnclear ? TBlockedNumber::Kind::Unclear
                                        : TBlockedNumber::Kind::NeverDelivers,
                     q.Value(r, 2).toString(), utcFrom(q.Value(r, 3)), QString()});
    }
    return list;
}

QList<TBlockedNumber> TInboxLedger::LeftOut(TConnection& link, const QString& churchCode)
{
    QHash<QString, TBlockedNumber> byKey;
    if (OptOutsTable(link))
        for (const TBlockedNumber& b : TInboxLedger(link, churchCode).Blocked()) {
            // A number counts once: as opted out, else as to be read, else as never delivering.
            const auto it = byKey.constFind(b.Key);
            if (it == byKey.cend() || int(b.kind) < int(it->kind))
                byKey.insert(b.Key, b);
        }
    if (TDeliveryLedger::Available(link))
        for (const TUndeliverable& u : Delivery::NeverDelivering(link, churchCode)) {
            const QString key = PhoneNumbers::Key(u.Number);
            if (!key.isEmpty() && !byKey.contains(key))
                byKey.insert(key, {key, TBlockedNumber::Kind::NeverDelivers, QString::number(u.ErrorCode), QDateTime(),
                                   u.Name});
        }
    QList<TBlockedNumber> list = byKey.values();
    std::sort(list.begin(), list.end(), [](const TBlockedNumber& a, const TBlockedNumber& b) { return a.Key < b.Key; });
    return list;
}
