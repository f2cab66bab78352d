#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What recipients answer, and what their answers mean for the next send.
namespace Replies {

// A received text that is one of the gateway's keywords: the number asks to
// receive no more, or to receive again.
enum class Keyword { None, OptOut, OptIn };
// The whole text, trimmed, in any case: STOP, STOPALL, UNSUBSCRIBE, CANCEL,
// END, QUIT, REVOKE, OPTOUT; START, UNSTOP, and YES unless the organisation's
// number is toll-free (the gateway does not take YES there).
Keyword KeywordOf(const QString& body, const QString& organisationNumber);
bool TollFree(const QString& number);

// A number as the gateway knows it: what a sheet or a box holds is sent as
// "+1" and the text, so "213-555-0100" is "+12135550100"; a number that
// already starts with "+" keeps its own country code.
QString NumberKey(const QString& number);
// How the history may hold the number of a key, as users type US numbers:
// "2135550100", "213-555-0100", "(213) 555-0100", "213 555 0100", "213.555.0100".
QStringList HistoryForms(const QString& key);
// "+12135550100" as "(213) 555-0100"; other numbers as they are.
QString Shown(const QString& key);

} // namespace Replies

// A number left out of sends: it asked to receive no more, or the gateway
// or the carriers said it cannot take a text.
struct TBlockedNumber
{
    enum class Kind { OptedOut, NeverDelivers };
    QString Key; // as Replies::NumberKey gives it
    Kind kind = Kind::OptedOut;
    // The word the number sent ("STOP") or the gateway's code ("21610", "30006").
    QString Reason;
    QDateTime Since; // UTC; may be unknown for a delivery failure
    QString Name;    // as last sent to, where known

    // "수신 거부 (STOP)", "유효하지 않은 번호 (21211)", ...
    QString ReasonText() const;
};

Q_DECLARE_METATYPE(TBlockedNumber)
