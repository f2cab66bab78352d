#include "messaging/gateway/GatewayErrors.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

QString ExplainGatewayError(int code)
{
    switch (code) {
    case 21211:
        return u"받는 번호가 올바른 전화번호가 아닙니다. 번호를 확인해 주세요."_s;
    case 21408:
        return u"이 지역으로 보내는 권한이 켜져 있지 않습니다. 관리자에게 문의해 주세요."_s;
    case 21606:
    case 21659:
        return u"발신 번호로는 보낼 수 없습니다. 발신 번호 설정을 관리자에게 확인해 주세요."_s;
    case 21610:
        return u"수신자가 수신 거부(STOP)를 보냈습니다. 이 번호는 명단에서 빼 주세요."_s;
    case 21612:
        return u"이 발신 번호에서 이 수신자에게는 보낼 수 없습니다. 관리자에게 문의해 주세요."_s;
    case 21614:
        return u"휴대전화 번호가 아닙니다(유선 전화 등). 휴대전화 번호로 바꿔 주세요."_s;
    case 21617:
        return u"메시지가 너무 깁니다(1,600자 초과). 내용을 줄여 주세요."_s;
    case 20003:
        return u"문자 서비스 계정 인증에 실패했습니다. 관리자에게 계정 정보를 확인해 달라고 해 주세요."_s;
    case 20429:
    case 429:
        return u"요청이 너무 많아 잠시 거절되었습니다. 잠시 후 다시 보내 주세요."_s;
    case 30003:
        return u"수신자의 휴대전화에 연결할 수 없습니다(전원 꺼짐, 서비스 지역 밖 등). 나중에 다시 보내 보세요."_s;
    case 30004:
        return u"수신자가 메시지를 차단했습니다."_s;
    case 30005:
        return u"없는 번호이거나 더 이상 쓰지 않는 번호입니다. 명단을 확인해 주세요."_s;
    case 30006:
        return u"유선 전화이거나 문자를 받을 수 없는 번호입니다. 휴대전화 번호로 바꿔 주세요."_s;
    case 30007:
        return u"통신사가 스팸으로 걸러 냈습니다. 내용을 바꾸어 보거나 관리자에게 문의해 주세요."_s;
    case 30008:
        return u"알 수 없는 전달 오류입니다. 잠시 후 다시 보내 보세요."_s;
    case 21701:
        return u"기관의 Messaging Service를 문자 서비스가 모릅니다(없거나 다른 계정의 것). 관리자에게 CodeList의 "
               u"twilioService 값을 확인해 달라고 해 주세요."_s;
    case 21705:
    case 30127:
        return u"기관의 Messaging Service 값이 올바르지 않습니다(MG로 시작하는 34자). 관리자에게 확인해 달라고 해 주세요."_s;
    case 35111:
    case 35114:
    case 35115:
        return u"예약 시각은 지금부터 15분 뒤에서 35일 안이어야 합니다. 시각을 다시 정해 주세요."_s;
    case 35118:
        return u"예약 발송에는 기관의 Messaging Service가 필요합니다. 관리자에게 설정해 달라고 해 주세요."_s;
    case 35126:
        return u"문자 서비스가 이 예약 방식을 받지 않습니다."_s;
    case 30409:
        return u"이미 발송되었거나 취소된 문자라 취소할 수 없습니다."_s;
    default:
        return QString();
    }
}

bool GatewayRefusesSchedule(std::optional<int> code)
{
    if (!code)
        return false;
    switch (*code) {
    case 21701:
    case 21705:
    case 30127:
    case 35111:
    case 35114:
    case 35115:
    case 35118:
    case 35126:
        return true;
    default:
        return false;
    }
}

std::optional<int> GatewayErrorCode(const QString& resultText)
{
    const qsizetype colon = resultText.indexOf(u':');
    if (!resultText.startsWith(QStringLiteral("HTTP result ")) || colon < 0)
        return std::nullopt;
    const QJsonValue code = QJsonDocument::fromJson(resultText.mid(colon + 1).toUtf8()).object().value(u"code");
    if (code.isDouble())
        return code.toInt();
    bool ok = false;
    const int n = code.toString().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}
