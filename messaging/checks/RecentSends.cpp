#include "messaging/checks/RecentSends.h"

#include "data/DataModule.h"
#include "messaging/books/AttemptJournal.h"
#include "messaging/gateway/PhoneNumbers.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {
// The numbers sent exactly `message` since then, by their key.
QSet<QString> sentText(TQuery& q, const QString& churchCode, const QString& message, const QDateTime& since,
                       bool withAttempts)
{
    // The organisation's rows since then, through the index (churchcode,
    // createat); the text compared byte for byte, not as the column's
    // collation would (which ignores case and trailing blanks).
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select distinct hand_phone from smslog"_s);
    q.AddSQL(u"where churchcode = :churchcode and createat >= :since"_s);
    q.AddSQL(u" and cast(message as binary) = cast(:message as binary)"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindDateTime(u"since"_s, since);
    q.BindText(u"message"_s, message);
    q.Open();
    QSet<QString> keys;
    for (int r = 0; r < q.RecordCount(); ++r)
        keys.insert(PhoneNumbers::Key(q.Value(r, 0).toString()));
    if (!withAttempts)
        return keys;
    // Attempts still open may have gone out: they count, whatever their age.
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select distinct hand_phone from smsattempt"_s);
    q.AddSQL(u"where churchcode = :churchcode and cast(message as binary) = cast(:message as binary)"_s);
    q.AddSQL(u" and state not in (:owed, :released)"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"message"_s, message);
    q.BindText(u"owed"_s, AttemptJournal::Owed);
    q.BindText(u"released"_s, AttemptJournal::Released);
    q.Open();
    for (int r = 0; r < q.RecordCount(); ++r)
        keys.insert(PhoneNumbers::Key(q.Value(r, 0).toString()));
    return keys;
}
} // namespace

QStringList RecentSends::Numbers(TConnection& link, const QString& churchCode, const TSendJob& job,
                                 const QDateTime& since, bool withAttempts)
{
    TQuery q(&link, u"RecentSends"_s);
    QSet<QString> numbers;
    if (!job.Personal) {
        const QSet<QString> keys = sentText(q, churchCode, job.MessageText, since, withAttempts);
        for (const TSendRecipient& r : job.Recipients)
            if (keys.contains(PhoneNumbers::Key(r.Number)))
                numbers.insert(r.Number);
        return numbers.values();
    }
    // Every text the organisation sent since then (through the index on
    // (churchcode, createat)) and every attempt still open, by number; each
    // recipient is then matched with its own text, byte for byte.
    QHash<QString, QStringList> sent;
    const auto read = [&](const QString& sql, bool withSince) {
        q.Close();
        q.ClearSQL();
        q.AddSQL(sql);
        q.BindText(u"churchcode"_s, churchCode);
        if (withSince)
            q.BindDateTime(u"since"_s, since);
        else {
            q.BindText(u"owed"_s, AttemptJournal::Owed);
            q.BindText(u"released"_s, AttemptJournal::Released);
        }
        q.Open();
        for (int r = 0; r < q.RecordCount(); ++r)
            sent[PhoneNumbers::Key(q.Value(r, 0).toString())] << q.Value(r, 1).toString();
    };
    read(u"select hand_phone, message from smslog where churchcode = :churchcode and createat >= :since"_s, true);
    if (withAttempts)
        read(u"select hand_phone, message from smsattempt where churchcode = :churchcode"_s
             u" and state not in (:owed, :released)"_s,
             false);
    for (qsizetype i = 0; i < job.Recipients.size(); ++i) {
        const QString& number = job.Recipients.at(i).Number;
        const auto it = sent.constFind(PhoneNumbers::Key(number));
        if (it != sent.cend() && it->contains(job.MessageOf(i)))
            numbers.insert(number);
    }
    return numbers.values();
}
