#include "messaging/send/SendReport.h"

#include "messaging/gateway/GatewayErrors.h"
#include "sheet/model/Workbook.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace SendReport {

namespace {
constexpr int kMaxListed = 20;

// " · 결과 불명 1" and the like, for the counts that are not zero.
QString otherCounts(const TSendCounts& c, bool withNotAttempted)
{
    QString text;
    if (c.Unknown > 0)
        text += u" · 결과 불명 %1"_s.arg(c.Unknown);
    if (c.NotRecorded > 0)
        text += u" · 기록 실패 %1"_s.arg(c.NotRecorded);
    if (c.Scheduled > 0)
        text += u" · 예약 %1"_s.arg(c.Scheduled);
    if (withNotAttempted && c.NotAttempted > 0)
        text += u" · 미발송 %1"_s.arg(c.NotAttempted);
    return text;
}

QString stopHeading(TSendStop stop)
{
    switch (stop) {
    case TSendStop::Completed:
        return u"완료"_s;
    case TSendStop::Cancelled:
        return u"중지됨"_s;
    case TSendStop::NoBalance:
    case TSendStop::OverBalance:
        return u"잔액 부족으로 중단"_s;
    case TSendStop::GatewayError:
    case TSendStop::GatewayFailed:
    case TSendStop::DatabaseError:
        return u"오류로 중단"_s;
    case TSendStop::QueueFull:
        return u"대기열이 가득 차 중단"_s;
    case TSendStop::NotScheduled:
    case TSendStop::ScheduleRefused:
        return u"예약이 되지 않아 중단"_s;
    }
    return QString();
}

QString outcomeName(TRecipientOutcome outcome)
{
    switch (outcome) {
    case TRecipientOutcome::NotAttempted:
        return u"미발송"_s;
    case TRecipientOutcome::Sent:
        return u"발송"_s;
    case TRecipientOutcome::Refused:
        return u"거부"_s;
    case TRecipientOutcome::Unknown:
        return u"결과 불명"_s;
    case TRecipientOutcome::SentNotRecorded:
        return u"기록 실패"_s;
    case TRecipientOutcome::Scheduled:
        return u"예약"_s;
    }
    return QString();
}

QString who(const TSendRecipient& r)
{
    return (r.Name.isEmpty() ? QString() : r.Name + u' ') + r.Number;
}

// The reason a recipient was not sent, in a line.
QString reason(const TRecipientResult& r)
{
    if (r.Outcome == TRecipientOutcome::Refused)
        return RefusalReason(r.Detail);
    return r.Detail;
}
} // namespace

QString RunningLine(const TSendCounts& c)
{
    return u"발송 중 %1 / %2 · 거부 %3"_s.arg(c.Done).arg(c.Total).arg(c.Refused) + otherCounts(c, false);
}

QString FinalLine(const TSendJobReport& report)
{
    const TSendCounts c = report.Counts();
    return stopHeading(report.Stop) + u": 발송 %1 · 거부 %2"_s.arg(c.Sent).arg(c.Refused) + otherCounts(c, true)
        + (report.LeftOut.isEmpty() ? QString() : u" · 제외 %1"_s.arg(report.LeftOut.size()));
}

QString RefusalReason(const QString& resultText)
{
    static const QRegularExpression pattern(u"^HTTP result (\\d+):(.*)$"_s,
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = pattern.match(resultText);
    if (!m.hasMatch())
        return resultText;
    const QJsonObject body = QJsonDocument::fromJson(m.captured(2).toUtf8()).object();
    const QString message = body.value(u"message"_s).toString();
    if (message.isEmpty()) {
        // A proxy's page in front of the gateway: its words, without the markup.
        static const QRegularExpression tag(u"<[^>]*>"_s);
        const QString answer = m.captured(2).trimmed();
        if (answer.startsWith(u'<'))
            return u"HTTP result "_s + m.captured(1) + u':' + QString(answer).replace(tag, u" "_s).simplified().left(200);
        return resultText;
    }
    const QString code = body.value(u"code"_s).toVariant().toString();
    const QString explanation = ExplainGatewayError(code.isEmpty() ? m.captured(1).toInt() : code.toInt());
    return (code.isEmpty() ? QString() : u"[%1] "_s.arg(code)) + message + u" (HTTP "_s + m.captured(1) + u')'
        + (explanation.isEmpty() ? QString() : u" → "_s + explanation);
}

Text ReportText(const TSendJobReport& report)
{
    Text text;
    switch (report.Stop) {
    case TSendStop::Completed:
    case TSendStop::OverBalance:
        text.summary = u"발송을 마쳤으나 보내지 못한 수신자가 있습니다."_s;
        break;
    case TSendStop::Cancelled:
        text.summary = u"발송을 중지했습니다."_s;
        break;
    case TSendStop::NoBalance:
        text.summary = u"잔액이 부족하여 발송을 멈췄습니다."_s;
        break;
    case TSendStop::GatewayError:
        text.summary = u"문자 서비스와 통신하지 못하여 발송을 멈췄습니다.\r\n"_s + report.ErrorText;
        break;
    case TSendStop::GatewayFailed:
        text.summary = u"문자 서비스가 오류로 응답하여 발송을 멈췄습니다. 메시지가 만들어졌을 수 있어 그 수신자에게 다시 "
                       u"보내지 않았"_s
            + (report.Counts().NotAttempted > 0 ? u"고, 나머지에게도 보내지 않았습니다.\r\n"_s : u"습니다.\r\n"_s)
            + RefusalReason(report.ErrorText);
        break;
    case TSendStop::DatabaseError:
        text.summary = u"데이터베이스 오류로 발송을 멈췄습니다.\r\n"_s + report.ErrorText;
        break;
    case TSendStop::QueueFull:
        text.summary = u"문자 서비스의 발송 대기열이 가득 차서(오류 21611) 발송을 멈췄습니다. 나머지 수신자에게는 보내지 "
                       u"않았고 차감되지 않았습니다. 대기 중인 문자가 나간 뒤(몇 시간 뒤) 미발송 수신자에게 다시 보내 주세요."_s;
        break;
    case TSendStop::NotScheduled:
        text.summary = u"문자 서비스가 예약하지 않고 바로 보낸 문자가 있어 예약을 멈췄습니다. 바로 나간 문자는 발송으로 "
                       u"기록하고 차감했으며, 나머지 수신자는 예약하지 않았고 차감되지 않았습니다. 기관의 Messaging "
                       u"Service 설정을 관리자에게 확인해 달라고 해 주세요."_s;
        break;
    case TSendStop::ScheduleRefused:
        text.summary = u"문자 서비스가 예약을 받지 않아 멈췄습니다. 나머지 수신자는 예약하지 않았고 차감되지 "
                       u"않았습니다.\r\n"_s
            + RefusalReason(report.ErrorText);
        break;
    }
    const TSendCounts c = report.Counts();
    text.summary += u"\r\n\r\n"_s + (c.Scheduled > 0 ? u"예약 %1건 · "_s.arg(c.Scheduled) : QString())
        + u"발송 %1건 · 거부 %2건 · 결과 불명 %3건 · 기록 실패 %4건 · 미발송 %5건"_s.arg(c.Sent)
                        .arg(c.Refused)
                        .arg(c.Unknown)
                        .arg(c.NotRecorded)
                        .arg(c.NotAttempted)
        + (report.LeftOut.isEmpty() ? QString() : u" · 제외 %1건"_s.arg(report.LeftOut.size()));

    const auto list = [&](TRecipientOutcome outcome, const QString& heading) {
        QStringList lines;
        int count = 0;
        for (int i = 0; i < report.Results.size(); ++i) {
            const TRecipientResult& r = report.Results.at(i);
            if (r.Outcome != outcome)
                continue;
            if (++count <= kMaxListed) {
                const QString why = reason(r);
                lines << u"- "_s + who(report.Recipients.at(i)) + (why.isEmpty() ? QString() : u": "_s + why);
            }
        }
        if (count == 0)
            return;
        if (count > kMaxListed)
            lines << u"... 외 %1건"_s.arg(count - kMaxListed);
        if (!text.details.isEmpty())
            text.details += u"\r\n\r\n"_s;
        text.details += heading.arg(count) + u"\r\n"_s + lines.join(u"\r\n"_s);
    };
    if (!report.LeftOut.isEmpty()) {
        QStringList lines;
        for (qsizetype i = 0; i < report.LeftOut.size() && i < kMaxListed; ++i)
            lines << u"- "_s + who(report.LeftOut.at(i).Recipient) + u": "_s + report.LeftOut.at(i).Reason;
        if (report.LeftOut.size() > kMaxListed)
            lines << u"... 외 %1건"_s.arg(report.LeftOut.size() - kMaxListed);
        text.details += u"다음 %1건은 발송 전에 제외하여 보내지 않았고, 차감되지 않았습니다.\r\n"_s.arg(report.LeftOut.size())
            + lines.join(u"\r\n"_s);
    }
    list(TRecipientOutcome::Refused, u"다음 %1건은 문자 서비스가 거부하여 발송되지 않았고, 차감되지 않았습니다."_s);
    list(TRecipientOutcome::Unknown,
         u"결과 불명: 다음 %1건은 요청이 문자 서비스에 전달되었으나 발송되었는지 알 수 없습니다. 두 번 발송되지 "
         u"않도록 다시 보내지 않았고, 확인될 때까지 1건씩 차감해 두었습니다. '결과 확인'으로 확인할 수 있으며, "_s
             + (report.Journalled ? u"다음 로그인 때도 확인합니다."_s
                                  : u"확인하지 않으면 프로그램을 닫은 뒤에는 알 수 없습니다."_s));
    list(TRecipientOutcome::SentNotRecorded,
         u"다음 %1건은 발송되었고 차감되었으나 History 기록을 저장하지 못했습니다. "_s
             + (report.Journalled ? u"데이터베이스에 다시 연결되면 기록합니다."_s : u"관리자에게 알려 주세요."_s));
    return text;
}

bool HasNotSent(const TSendJobReport& report)
{
    // Recipients in doubt may have been sent: they never go into the sheet
    // until the look-up says they were not.
    const TSendCounts c = report.Counts();
    return c.Refused + c.NotAttempted > 0;
}

namespace {
// A new sheet, made the active one, of names and numbers with the reason for
// each, under a heading row; returns its index.
int addListSheet(sheet::Workbook& workbook, const QString& baseName, const QList<QStringList>& rows)
{
    QString name = baseName;
    for (int n = 2; workbook.sheetByName(name); ++n)
        name = u"%1 %2"_s.arg(baseName).arg(n);
    sheet::Sheet* sheet = workbook.addSheet(name);
    if (!sheet)
        sheet = workbook.addSheet();
    // Values go in as text, exactly as they were: nothing typed is re-read.
    int row = 0;
    const auto put = [&](const QStringList& cells) {
        for (int c = 0; c < cells.size(); ++c)
            sheet->setValue(row, c, sheet::Value::text(cells.at(c)));
        ++row;
    };
    // A heading of 8 characters or fewer in column B is no recipient.
    put({u"이름"_s, u"전화번호"_s, u"사유"_s});
    // Wide enough that a number and the reason read whole.
    sheet->setColumnWidth(0, 14);
    sheet->setColumnWidth(1, 16);
    sheet->setColumnWidth(2, 70);
    for (const QStringList& cells : rows)
        put(cells);
    const int index = workbook.indexOf(sheet);
    workbook.setActiveSheetIndex(index);
    return index;
}
} // namespace

int AddNotSentSheet(sheet::Workbook& workbook, const TSendJobReport& report)
{
    QList<QStringList> rows;
    for (int i = 0; i < report.Results.size(); ++i) {
        const TRecipientResult& r = report.Results.at(i);
        if (r.Outcome != TRecipientOutcome::Refused && r.Outcome != TRecipientOutcome::NotAttempted)
            continue;
        const QString why = reason(r);
        const TSendRecipient& who = report.Recipients.at(i);
        rows.append({who.Name, who.Number, outcomeName(r.Outcome) + (why.isEmpty() ? QString() : u": "_s + why)});
    }
    return addListSheet(workbook, u"미발송"_s, rows);
}

int AddUndeliverableSheet(sheet::Workbook& workbook, const QList<THistoryWorker::Undeliverable>& numbers)
{
    QList<QStringList> rows;
    for (const THistoryWorker::Undeliverable& n : numbers)
        rows.append({n.Name, n.Number, u"[%1] "_s.arg(n.ErrorCode) + ExplainGatewayError(n.ErrorCode)});
    return addListSheet(workbook, u"전달 안 되는 번호"_s, rows);
}

} // namespace SendReport
