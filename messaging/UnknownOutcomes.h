#pragma once

#include "messaging/SendJob.h"

#include <QSet>
#include <QString>

class TGatewayPool;
class TSendLedger;

// Settles the recipients whose outcome was unknown (the request left and no
// answer came) by looking them up in the gateway's list of messages: sent
// to the number lately with the very body. Found, the message went out and is
// charged and logged now, once however often it is looked up; not found, it
// did not go out. When the gateway cannot be asked, the outcome stays unknown.
class TUnknownSettler
{
public:
    // `settledSids`: identifiers charged after an earlier look-up, for a
    // database without delivery reports (with them, the table tells).
    TUnknownSettler(TSendLedger& ledger, TGatewayPool& pool, QSet<QString>& settledSids)
        : m_ledger(ledger), m_pool(pool), m_settled(settledSids)
    {
    }

    // Settles, in place, every unknown outcome of the report.
    void Run(const TSendJob& job, TSendJobReport& report);

    // The query of the list look-up for a number: To, and sent since yesterday (UTC).
    static QString ListQuery(const QString& number, const QDate& todayUtc);

private:
    TSendLedger& m_ledger;
    TGatewayPool& m_pool;
    QSet<QString>& m_settled;
};
