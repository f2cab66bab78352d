#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// What recipients answer, and what their answers mean for the next send.
namespace Replies {

// What a received text asks of the next send: nothing, to receive no more,
// to receive again, or a person is to read it first (it has an opt-out word
// among others: "Stop by the office at 5").
enum class Keyword { None, OptOut, OptIn, Unclear };
// By the words of data/reply-words.tsv, on the normalised text: a carrier
// keyword alone or with only filler words around it ("STOP please",
// "ＳＴＯＰ", "Stop."), or an opt-out phrase anywhere ("unsubscribe me",
// "수신거부 합니다"), is an opt-out; any other text with such a word is
// unclear. START, UNSTOP, and YES unless the organisation's number is
// toll-free (the gateway does not take YES there), only as the whole text.
Keyword KeywordOf(const QString& body, const QString& organisationNumber);
// The text as the words are compared with it: compatibility forms folded,
// upper case, apostrophes dropped, other marks, symbols and emoji made
// spaces, spaces collapsed.
QString Normalised(const QString& body);
bool TollFree(const QString& number);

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
    // In the order they weigh, when a number is more than one.
    enum class Kind { OptedOut, Unclear, NeverDelivers };
    QString Key; // as PhoneNumbers::Key gives it
    Kind kind = Kind::OptedOut;
    // The words the number sent ("STOP"), the reply a person is to read, or
    // the gateway's code ("21610", "30006").
    QString Reason;
    QDateTime Since; // UTC; may be unknown for a delivery failure
    QString Name;    // as last sent to, where known

    // "수신 거부 (STOP)", "확인 필요 (“Stop by at 5”)", "유효하지 않은 번호 (21211)", ...
    QString ReasonText() const;
    // Never sent to, whatever the user answers: the number asked to receive
    // no more, or a person is to read its reply first.
    bool NeverOverridden() const { return kind != Kind::NeverDelivers; }
};

Q_DECLARE_METATYPE(TBlockedNumber)
