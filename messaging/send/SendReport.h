#pragma once

#include "messaging/history/HistoryWorker.h"
#include "messaging/send/SendTypes.h"

#include <QString>

namespace sheet {
class Workbook;
}

// What the user is told of a send: the progress line, the report at the end,
// and the recipients that were not sent, copied into a sheet.
namespace SendReport {

// "발송 중 123 / 500 · 거부 2" while a job runs.
QString RunningLine(const TSendCounts& counts);
// "완료: 발송 497 · 거부 3" (or how it stopped) once it has ended.
QString FinalLine(const TSendJobReport& report);

// The gateway's own words for a refusal: "HTTP result 400:{json}" becomes the
// code and message of the JSON body where there is one.
QString RefusalReason(const QString& resultText);

// The report of a job in which some recipient was not sent: why it stopped,
// the count of each outcome, and the refused, unknown and unrecorded
// recipients (up to 20 of each, then "외 N건").
struct Text
{
    QString summary;
    QString details;
};
Text ReportText(const TSendJobReport& report);

// A new sheet, made the active one, holding every recipient that was not
// sent (refused, not attempted; never one in doubt) with name, number and the reason,
// under a heading row; returns its index.
int AddNotSentSheet(sheet::Workbook& workbook, const TSendJobReport& report);
// The same, of the numbers that never deliver, with the gateway's reason.
int AddUndeliverableSheet(sheet::Workbook& workbook, const QList<THistoryWorker::Undeliverable>& numbers);
// True when some recipient could be sent again from such a sheet.
bool HasNotSent(const TSendJobReport& report);

} // namespace SendReport
