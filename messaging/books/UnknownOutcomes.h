#pragma once

#include "messaging/books/AttemptJournal.h"
#include "messaging/send/SendTypes.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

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

// Settles attempts in doubt (the request left and no answer told) by looking
// them up in the gateway's message list: a message from the organisation's
// number to that number, made at or after the attempt (less a clock
// allowance), whose body is exactly the body sent and whose identifier is on
// no history row yet. Found: it is logged with that identifier and its
// reserved unit stays spent. Not found: it stays in doubt until it is older
// than the settling delay (the list can lag behind a message just made), then
// its unit goes back. Each attempt is claimed in the transaction that settles
// it, so two desktops never settle one twice.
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
    // How far the database's clock (the attempt's time) and the gateway's
    // may differ. A message can only be an attempt's if it was made between
    // the attempt, less this, and the end of its request, plus this.
    std::chrono::seconds ClockAllowance{10 * 60};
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

private:
    struct Item;
    void Settle(QList<Item>& items, TSettleSummary& summary, const QSet<QString>& known);
    static void tally(TSettleSummary& summary, const Item& item);
    // The messages of the list down to `notBefore`; false when they could not
    // all be read (`reachedEnd` false: not far enough to say "not there").
    bool ReadList(const QString& from, const QString& number, const QDateTime& notBefore,
                  QList<TGatewayMessage>& messages, bool& reachedEnd, TSettleSummary& summary, QString& detail);
    bool Stopped() const { return Stop && Stop(); }

    TSendLedger& m_ledger;
    TGatewayPool& m_pool;
    TSettleMemory& m_memory;
};
