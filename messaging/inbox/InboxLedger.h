#pragma once

#include "messaging/inbox/Replies.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class TConnection;
class TQuery;

// A text a recipient sent to the organisation's number, as the gateway listed it.
struct TReply
{
    QString Sid;
    QString From; // as the gateway gives it, "+12135550100"
    QString To;
    QString Body;
    QDateTime Received; // UTC
};

// A kept reply, as the inbox lists it.
struct TInboxRow
{
    qint64 Id = 0;
    QDateTime Received; // UTC
    QString Name;       // as last sent to when it came; empty when never sent to
    QString From;
    QString Body;
    bool Read = false;
    bool OptedOut = false; // the number asks to receive no more now
    bool Unclear = false;  // a reply of the number is to be read by a person before it is sent to again
};

// One line of a conversation with a number: a text sent to it, or its answer.
struct TConversationLine
{
    QDateTime At; // local time
    bool Sent = false;
    QString Text;
    QString Name; // of a text sent, the name it was sent to
};

// Where the list goes on from: the last row shown.
struct TInboxKey
{
    QDateTime Received; // UTC
    qint64 Id = 0;
};

// The replies and the numbers left out of sends of one organisation, on one link.
class TInboxLedger
{
public:
    TInboxLedger(TConnection& link, QString churchCode);
    ~TInboxLedger();

    enum class Availability
    {
        Available,
        Missing,  // a table is not there
        NoRights, // the tables are there, but this user may not write them
        // The tables work, but a reply is kept once for every organisation
        // (made before 005): of one gateway number shared by several, only
        // the first to read a reply keeps it.
        SharedKey,
    };
    // Whether replies and opt-outs can be kept: both tables exist and this
    // user may insert, update and delete in them (tried, then rolled back).
    static Availability Probe(TConnection& link);
    // Whether replies can be read and kept (the notice may still say what to run).
    static bool Usable(Availability a) { return a == Availability::Available || a == Availability::SharedKey; }
    // Just whether the opt-out table is there, for the checks before a send.
    static bool OptOutsTable(TConnection& link);

    // When the newest reply kept came; none when none is kept.
    std::optional<QDateTime> NewestReceived();
    // Of these identifiers, those the organisation keeps already.
    QSet<QString> Known(const QStringList& sids);
    // Keeps the replies (oldest first) with the name last sent to each
    // number, and what their words ask, in one transaction; a reply kept
    // already is not kept again. A gateway number may serve several
    // organisations: a reply is the organisation's when its number is one
    // the organisation has texted or one of its members; a word that opts
    // a number out or in is kept whatever the number, as the gateway holds
    // it for the sending number as a whole. Returns how many were added.
    // Without `ownTransaction` it runs inside the caller's.
    struct Kept
    {
        int Added = 0;
        int OptedOut = 0;
        int OptedIn = 0;
        int Unclear = 0; // to be read by a person before the number is sent to again
        int Others = 0;  // from numbers the organisation never texted: not kept
    };
    Kept Keep(const QList<TReply>& oldestFirst, const QString& organisationNumber, bool ownTransaction = true);

    int Unread();
    // Up to `limit` replies, newest first, after `after` when given; `search`
    // finds a name, a number or a text.
    QList<TInboxRow> List(const QString& search, const std::optional<TInboxKey>& after, int limit);
    // What was sent to the number and what it answered, in time order: the
    // last `limit` of each.
    QList<TConversationLine> Conversation(const QString& key, int limit);
    // Every reply of the number is read now. Returns how many were unread.
    int MarkRead(const QString& key);

    // A number asked to receive no more (`reason`: its word, or the
    // gateway's code 21610), from `since` (UTC).
    void OptOut(const QString& key, const QString& reason, const QDateTime& since);
    // It asked to receive again at `at`: an opt-out, or a reply to be read,
    // from before then ends.
    bool OptIn(const QString& key, const QDateTime& at);
    // A reply of the number has an opt-out word among others (`text`, as it
    // came): the number is left out of sends until a person has read it.
    void MarkUnclear(const QString& key, const QString& text, const QDateTime& since);
    // A person read the number's replies: they asked for nothing ("수신 거부
    // 아님"). Returns whether a mark was cleared.
    bool ClearUnclear(const QString& key);
    // The gateway refused a send to the number as not a number (21211) or
    // not a mobile one (21614): it leaves no history to learn it from.
    void KeepRefusal(const QString& key, int code);
    // Every number left out of the organisation's sends that this table keeps.
    QList<TBlockedNumber> Blocked();

    // Every number left out of the organisation's sends: the opt-outs and
    // refusals kept here (when the table is there) and the numbers whose
    // delivery reports show they never deliver (when those are kept). A
    // number counts once, as opted out where it is both.
    static QList<TBlockedNumber> LeftOut(TConnection& link, const QString& churchCode);

    // The name last sent to each number, by key; a number never texted has none.
    QHash<QString, QString> LastNames(const QStringList& keys);
    // Of these numbers, those of the organisation's members.
    QSet<QString> Members(const QStringList& keys);

private:
    // Marks the number as `kind` ("optout", "unclear") from `since`, with its
    // reason; a later mark wins over an earlier one read late.
    void Mark(const QString& kind, const QString& key, const QString& reason, const QDateTime& since);

    TConnection& m_link;
    QString m_churchCode;
    std::unique_ptr<TQuery> m_query;
};

Q_DECLARE_METATYPE(TInboxRow)
Q_DECLARE_METATYPE(TConversationLine)
