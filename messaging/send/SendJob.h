#pragma once

#include "messaging/send/SendTypes.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

class TGatewayPool;
class TSendLedger;

// Sends a batch: up to the pool's capacity of requests in flight, never more
// than the units left, each accepted message charged and logged as its
// answer comes. Every outcome is decided here. Runs on the calling thread.
class TSendJobRunner
{
public:
    TSendJobRunner(TSendLedger& ledger, TGatewayPool& pool) : m_ledger(ledger), m_pool(pool) {}

    using ProgressFn = std::function<void(const TSendProgress&)>;
    // `cancel` is read between steps; whoever sets it also wakes the pool.
    TSendJobReport Run(const TSendJob& job, const std::atomic<bool>& cancel, const ProgressFn& progress = {});

    // An answer of 429 was not accepted, so it is sent again, at most this
    // many times, after the wait its Retry-After names or the next of Backoff
    // (the last one repeats), never longer than MaxRetryAfter.
    int MaxResends = 5;
    std::vector<std::chrono::milliseconds> Backoff{std::chrono::seconds(1), std::chrono::seconds(2),
                                                   std::chrono::seconds(4), std::chrono::seconds(8)};
    std::chrono::milliseconds MaxRetryAfter{std::chrono::seconds(60)};
    // Who makes the attempts (AttemptOwner::ThisProcess() unless set).
    QString Owner;

private:
    TSendLedger& m_ledger;
    TGatewayPool& m_pool;
};
