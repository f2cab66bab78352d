#pragma once

#include "messaging/books/AttemptJournal.h"
#include "messaging/send/SendTypes.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class TGatewayPool;
class TSendLedger;
struct TGatewayMessage;

// What a program run remembers of the look-ups it made for attempts that are
// not journalled (a database without the journal): never logged or given
// back twice, however often the same report is looked up.
struct TSettleMemory
{
    QSet<QString> Sids; // logged after a look-up
    QHash<QString, QString> Settled; // "batch#index" -> the identifier logged, or empty: given back
};

// One attempt as the look-up matches it to the gateway's messages.
struct TLookUpClaim
{
    QDateTime Created; // by the database's clock
    QString Body;      // the exact body sent
};

// Settles attempts in doubt (the request left and no answer told) by looking
// them up in the gateway's message list of the organisation's number to that
// number (as sent: "+1" and its ten digits). The clocks' difference is
// measured (the list's Date header against the database's), and a message is
// an attempt's when it has the very body sent and was made in the attempt's
// window: from its time to the end of its request, each end widened by two
// minutes. The messages on a history row, or noted on an open attempt of any
// desktop, are others'; every open attempt of that number and text claims
// one, oldest first, each the free message made closest after its time, so
// that one desktop never takes another's. Found: it is logged with that
// identifier and its reserved unit stays spent. Not found, the list read to
// the window's start: it stays in doubt until it is older than the settling
// delay (the list can lag behind a message just made), then its unit goes
// back. A list that cannot be read settles nothing. Without a delivery table
// nothing is settled as sent: no one could tell a message already logged.
// Each attempt is claimed in the transaction that settles it, so two desktops
// never settle one twice.
class TUnknownSettler
{
public:
    TUnknownSettler(TSendLedger& ledger, TGatewayPool& pool, TSettleMemory& memory)
        : m_ledger(ledger), m_pool(pool), m_memory(memory)
    {
    }

    QString Owner; // this program run (AttemptOwner::ThisProcess() unless set)
    // Another run's attempts are settled once older than the longest a
    // request may take, so that a batch under way elsewhere is left alone.
    std::chrono::seconds OthersAfter{120};
    std::chrono::seconds SettleDelay{15 * 60};
    // What each end of an attempt's window is widened by, beyond the
    // measured difference of the clocks; and, when the gateway's answer names
    // no time to measure it by, the allowance for the clocks' difference.
    std::chrono::seconds Slack{2 * 60};
    std::chrono::seconds ClockAllowance{15 * 60};
    // The list is read this much further back than the oldest attempt, for
    // a gateway clock behind the database's.
    std::chrono::seconds MaxSkew{60 * 60};
    // An attempt still not told after this long (longer than the gateway
    // keeps a message queued) is offered to a person to give its unit back.
    std::chrono::seconds ReleaseAfter{72 * 60 * 60};
    int PageSize = 100;
    int MaxPages = 100;
    // Asked between requests: true once the look-up is to stop (the program
    // ends, or a send waits).
    std::function<bool()> Stop;

    // Settles the organisation's open attempts that may be settled now.
    TSettleSummary SettleOpen();
    // Settles the report's recipients in doubt or not recorded, in place, and
    // with a journal every other open attempt that may be settled now (told
    // in the report's `Earlier`).
    void SettleReport(const TSendJob& job, TSendJobReport& report);

    // The match, apart from the lists: each claim, oldest first, takes the
    // message with its body made closest after its time (its time by the
    // gateway's clock: Created plus `skew`), in its window of `request` after
    // it and `slack` either side; before its time only where none is after.
    // A message is taken once. For each claim, its message's place in
    // `messages`, or -1.
    static QList<int> MatchClaims(const QList<TLookUpClaim>& claims, const QList<TGatewayMessage>& messages,
                                  std::chrono::seconds skew, std::chrono::seconds slack,
                                  std::chrono::seconds request);

private:
    struct Item;
    void Settle(QList<Item>& items, TSettleSummary& summary, const QSet<QString>& known);
    void tally(TSettleSummary& summary, const Item& item) const;
    // The messages of the list from `from` to `to` down to `notBefore`, and
    // the gateway's clock at its first answer; false when they could not all
    // be read (`reachedEnd` false: not far enough to say "not there").
    bool ReadList(const QString& from, const QString& to, const QDateTime& notBefore,
                  QList<TGatewayMessage>& messages, bool& reachedEnd, std::optional<QDateTime>& gatewayNow,
                  TSettleSummary& summary, QString& detail);
    bool Stopped() const { return Stop && Stop(); }

    TSendLedger& m_ledger;
    TGatewayPool& m_pool;
    TSettleMemory& m_memory;
};
