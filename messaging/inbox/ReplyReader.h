#pragma once

#include "messaging/inbox/InboxLedger.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

class TGatewayPool;

// Brings the organisation's replies in: the gateway's list of messages to
// the organisation's number, newest first, page by page, down to the replies
// kept already (ten minutes further, for a list that shows a message late).
// One request when nothing is new. What is new is kept in one transaction,
// with what its keywords ask.
class TReplyReader
{
public:
    TReplyReader(TInboxLedger& ledger, TGatewayPool& pool, QString organisationNumber)
        : m_ledger(ledger), m_pool(pool), m_number(std::move(organisationNumber))
    {
    }

    int PageSize = 1000;
    // The newest message an earlier reading of this run saw: the list is
    // read down to it too, though nothing of it was kept (a number shared
    // with other organisations brings their replies).
    std::optional<QDateTime> SeenUntil;
    static constexpr int MaxListPages = 500;
    // A message the list shows this much later than a newer one is still found.
    static constexpr qint64 ListLagSeconds = 10 * 60;

    struct Result
    {
        int Requests = 0;
        TInboxLedger::Kept Kept;
        bool Stopped = false;        // `stop` was set, or the gateway could not be reached
        bool AccountRefused = false; // 401, 403, or the account's list is not there
        std::optional<std::chrono::milliseconds> RetryAfter; // a 429 ended the reading
        QString Error; // what the gateway answered, when the reading failed
        std::optional<QDateTime> Newest; // of the messages seen, when the reading was whole
    };
    // `stop` is read between requests; stopped, nothing is kept (the next
    // reading starts again from the top).
    Result Run(const std::atomic<bool>& stop);

private:
    TInboxLedger& m_ledger;
    TGatewayPool& m_pool;
    QString m_number;
};
