#include "messaging/checks/RecentSends.h"

#include "data/DataModule.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {
QStringList sentText(TQuery& q, const QString& churchCode, const QString& message, const QDateTime& since,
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
    QStringList numbers;
    for (int r = 0; r < q.RecordCount(); ++r)
        numbers << q.Value(r, 0).toString();
    if (!withAttempts)
        return numbers;
    // Attempts still open may have gone out: they count, whatever their age.
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select distinct hand_phone from smsattempt"_s);
    q.AddSQL(u"where churchcode = :churchcode and cast(message as binary) = cast(:message as binary)"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"message"_s, message);
    q.Open();
    for (int r = 0; r < q.RecordCount(); ++r)
        if (!numbers.contains(q.Value(r, 0).toString()))
            numbers << q.Value(r, 0).toString();
    return numbers;
}
} // namespace

QStringList RecentSends::Numbers(TConnection& link, const QString& churchCode, const TSendJob& job,
                                 const QDateTime& since, bool withAttempts)
{
    TQuery q(&link, u"RecentSends"_s);
    if (!job.Personal)
        return sentText(q, churchCode, job.MessageText, since, withAttempts);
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
        q.Open();
        for (int r = 0; r < q.RecordCount(); ++r)
            sent[q.Value(r, 0).toString()] << q.Value(r, 1).toString();
    };
    read(u"select hand_phone, message from smslog where churchcode = :churchcode and createat >= :since"_s, true);
    if (withAttempts)
        read(u"select hand_phone, message from smsattempt where churchcode = :churchcode"_s, false);
    QSet<QString> numbers;
    for (qsizetype i = 0; i < job.Recipients.size(); ++i) {
        const QString& number = job.Recipients.at(i).Number;
        const auto it = sent.constFind(number);
        if (it != sent.cend() && it->contains(job.MessageOf(i)))
            numbers.insert(number);
    }
    return numbers.values();
}
