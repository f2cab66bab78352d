#pragma once

#include "messaging/inbox/Replies.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace sheet {
class Workbook;
}

// Column B of one row of the sheet, as the check reads it.
struct TSheetRow
{
    int Row = 0;
    std::optional<QString> Number; // none: the row has no cell in column B
    // The columns a personal message reads, in the order asked for; only
    // for rows that are recipients.
    QStringList Fields;
};

struct TRecipientIssue
{
    int Row = 0;
    QString Number;
    QString Reason;
    QString Place; // where the number is, as the geocoder says ("Dallas, TX"); may be empty
};

struct TDuplicateNumber
{
    QString Number; // as the first of its rows holds it
    QList<int> Rows;
    QString Place;
};

// The recipients of one time zone, and their local time when checked.
struct TZoneGroup
{
    QString Zone; // IANA id
    QString Name; // "동부 (America/New_York)"
    int Recipients = 0;
    QTime LocalTime;
    bool Quiet = false; // within QuietHours
};

// What the sheet holds for a batch, for the user to see before sending. It
// only informs: the batch itself goes by the recipient rule alone.
struct TRecipientCheck
{
    int Recipients = 0;                  // rows whose column B is longer than 8 characters
    QList<TRecipientIssue> Skipped;      // rows that are no recipient
    QList<TRecipientIssue> BadTails;     // would stop the batch before it sends
    QList<TRecipientIssue> NotUsNumbers; // will not reach a US phone as "+1" and the text
    QList<TRecipientIssue> Warnings;     // may reach someone, but look first: another +1 region, a new area code
    QList<TDuplicateNumber> Duplicates;  // the same phone on more than one row
    QList<TRecipientIssue> OptedOut;      // asked to receive no more
    QList<TRecipientIssue> NeverDelivers; // cannot take a text, as the gateway or the carriers said
    QList<TRecipientIssue> EmptyFields;   // a field of the personal message is empty in the row
    QList<TZoneGroup> Zones;              // by UsNumbers::ZoneOrder
    int NoZone = 0;                       // recipients whose time zone is unknown

    // Column B of every existing row of the active sheet: cheap enough for
    // the window's thread; the check itself can then run elsewhere.
    // `fieldColumns`: the columns the message's fields read (A is 0).
    static QList<TSheetRow> Snapshot(const sheet::Workbook& workbook, const QList<int>& fieldColumns = {});
    // `leftOut`: the numbers left out of sends, by PhoneNumbers::Key;
    // `utcNow`: the time the zones' local times are told at; `fieldColumns`:
    // the columns of the rows' Fields, as Snapshot was given them.
    static TRecipientCheck Of(const QList<TSheetRow>& rows, const QHash<QString, TBlockedNumber>& leftOut = {},
                              const QDateTime& utcNow = QDateTime::currentDateTimeUtc(),
                              const QList<int>& fieldColumns = {});
};
