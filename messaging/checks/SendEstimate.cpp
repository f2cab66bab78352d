#include "messaging/checks/SendEstimate.h"

#include "messaging/inbox/Replies.h"

#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace SendEstimate {

double SegmentsPerSecond(double setting, const QString& sendingNumber)
{
    if (setting > 0)
        return setting;
    return Replies::TollFree(sendingNumber) ? 3 : 1;
}

qint64 Seconds(qint64 segments, double rate)
{
    return rate > 0 ? qint64(std::ceil(double(segments) / rate)) : 0;
}

QString Duration(qint64 seconds)
{
    if (seconds < 60)
        return u"1분 미만"_s;
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return u"약 %1분"_s.arg(minutes);
    const qint64 hours = minutes / 60, rest = minutes % 60;
    return rest == 0 ? u"약 %1시간"_s.arg(hours) : u"약 %1시간 %2분"_s.arg(hours).arg(rest);
}

QString Line(qint64 segments, double rate)
{
    const QString perSecond = QLocale(QLocale::Korean).toString(rate, 'g', 4);
    return u"모두 받기까지 %1 (예상, 초당 %2건)"_s.arg(Duration(Seconds(segments, rate)), perSecond);
}

QString OverQueueNote(qint64 segments, double rate)
{
    return u"모두 받기까지 %1이 걸립니다. 문자 서비스는 번호마다 10시간 분량까지만 대기열에 두므로, 그 뒤의 수신자는 "
           u"거부되고(오류 21611) 발송이 그때 멈춥니다."_s.arg(Duration(Seconds(segments, rate)));
}

} // namespace SendEstimate
