#pragma once

#include "messaging/send/SendTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class TConnection;

// The guard against sending one text twice in a day: the question before a
// send names the recipients who had it already. It reads the books (the
// history and the journal's open attempts) and changes nothing.
namespace RecentSends {

// The job's numbers that were sent exactly their text since `since` (local
// time, as the history keeps it), the texts compared byte for byte and the
// numbers by their key (PhoneNumbers::Key), however written; with
// `withAttempts`, those of attempts still open with it too, whatever their
// age (they may have gone out).
QStringList Numbers(TConnection& link, const QString& churchCode, const TSendJob& job, const QDateTime& since,
                    bool withAttempts);

} // namespace RecentSends
