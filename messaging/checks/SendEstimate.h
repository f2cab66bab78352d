#pragma once

#include <QString>

// How long the gateway takes to get a batch to everyone: it sends from one
// number a few segments a second and queues at most ten hours of them, then
// refuses more (21611).
namespace SendEstimate {

// The rate the deployment gives (`setting`, 0 when not given), else the
// default for the sending number's kind: 1 a second from a long code, 3 from
// a toll-free number.
double SegmentsPerSecond(double setting, const QString& sendingNumber);
// Seconds to send `segments` at `rate`.
qint64 Seconds(qint64 segments, double rate);
inline constexpr qint64 QueueLimitSeconds = 10 * 3600;

// "모두 받기까지 약 42분 (예상, 초당 1건)"
QString Line(qint64 segments, double rate);
// What the question before a batch adds when it is longer than the queue holds.
QString OverQueueNote(qint64 segments, double rate);
// "약 42분", "약 3시간 20분", "1분 미만"
QString Duration(qint64 seconds);

} // namespace SendEstimate
