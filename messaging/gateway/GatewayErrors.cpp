#include "messaging/gateway/GatewayErrors.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {
struct Entry
{
    int code;
    const char16_t* name;
    const char16_t* advice;
};

// Every code a church meets, with what to do about it.
constexpr Entry kReasons[] = {
    {20003, u"문자 서비스 계정 인증 실패", u"관리자에게 계정 정보를 확인해 달라고 해 주세요."},
    {20429, u"요청이 너무 많아 잠시 거절됨", u"잠시 후 다시 보내 주세요."},
    {429, u"요청이 너무 많아 잠시 거절됨", u"잠시 후 다시 보내 주세요."},
    {21211, u"유효하지 않은 번호", u"받는 번호가 올바른 전화번호가 아닙니다. 번호를 확인해 주세요."},
    {21408, u"이 지역으로 보낼 권한이 없음", u"관리자에게 문의해 주세요."},
    {21606, u"이 발신 번호로는 보낼 수 없음", u"발신 번호 설정을 관리자에게 확인해 달라고 해 주세요."},
    {21659, u"이 발신 번호로는 보낼 수 없음", u"발신 번호 설정을 관리자에게 확인해 달라고 해 주세요."},
    {21610, u"수신 거부(STOP)", u"수신자가 수신 거부를 보냈습니다. 이 번호는 명단에서 빼 주세요. 다시 받으려면 그 번호에서 "
                               u"START를 보내면 됩니다."},
    {21611, u"발신 번호의 대기열이 가득 참", u"대기 중인 문자가 나간 뒤(몇 시간 뒤) 보내지 못한 수신자에게 다시 보내 "
                                             u"주세요."},
    {21612, u"이 발신 번호에서 이 수신자에게 보낼 수 없음", u"관리자에게 문의해 주세요."},
    {21614, u"휴대전화가 아닌 번호", u"유선 전화 등 문자를 받을 수 없는 번호입니다. 휴대전화 번호로 바꿔 주세요."},
    {21617, u"메시지가 너무 김(1,600자 초과)", u"내용을 줄여 주세요."},
    {21701, u"Messaging Service가 없음", u"문자 서비스가 기관의 Messaging Service를 모릅니다(없거나 다른 계정의 것). "
                                         u"관리자에게 CodeList의 twilioService 값을 확인해 달라고 해 주세요."},
    {21705, u"Messaging Service 값이 올바르지 않음", u"MG로 시작하는 34자여야 합니다. 관리자에게 확인해 달라고 해 주세요."},
    {30127, u"Messaging Service 값이 올바르지 않음", u"MG로 시작하는 34자여야 합니다. 관리자에게 확인해 달라고 해 주세요."},
    {30003, u"연결할 수 없는 번호", u"휴대전화가 꺼져 있거나 서비스 지역 밖일 수 있습니다. 나중에 다시 보내 보세요."},
    {30004, u"메시지 차단됨", u"통신사나 수신자가 이 발신 번호의 문자를 막았습니다. 다른 방법으로 연락해 차단을 풀어 달라고 "
                              u"하거나 명단에서 빼 주세요."},
    {30005, u"없는 번호", u"더 이상 쓰지 않는 번호일 수 있습니다. 명단을 확인해 주세요."},
    {30006, u"유선 전화 또는 문자를 받을 수 없는 번호", u"휴대전화 번호로 바꿔 주세요."},
    {30007, u"통신사가 스팸으로 걸러 냄", u"단축 링크와 모두 대문자인 글을 피하고, 링크는 줄이고, 기관 이름과 수신 거부 "
                                          u"안내(수신거부: STOP)를 넣어 보세요. 계속되면 관리자에게 문의해 주세요."},
    {30008, u"알 수 없는 전달 오류", u"잠시 후 다시 보내 보세요."},
    {30022, u"캠페인의 발송 속도 초과", u"통신사가 정한 속도보다 빨리 보냈습니다. 관리자에게 발송 속도"
                                        u"(SegmentsPerSecond)를 낮춰 달라고 해 주세요."},
    {30032, u"toll-free 번호가 인증되지 않음", u"관리자가 발신 번호(toll-free)의 인증을 마쳐야 통신사가 문자를 "
                                               u"전달합니다."},
    {30034, u"10DLC 번호가 등록되지 않음", u"미국 통신사는 등록되지 않은 일반 번호의 문자를 막습니다. 기관의 브랜드와 "
                                           u"캠페인을 등록해 달라고 관리자에게 요청해 주세요."},
    {63038, u"하루 발송 한도 초과", u"계정이 하루에 보낼 수 있는 수를 넘었습니다. 내일 다시 보내거나 관리자에게 한도를 "
                                    u"올려 달라고 해 주세요."},
    {30409, u"취소할 수 없는 문자", u"이미 발송되었거나 취소된 문자입니다."},
    {35111, u"예약 시각이 맞지 않음", u"예약 시각은 지금부터 15분 뒤에서 35일 안이어야 합니다. 시각을 다시 정해 주세요."},
    {35114, u"예약 시각이 맞지 않음", u"예약 시각은 지금부터 15분 뒤에서 35일 안이어야 합니다. 시각을 다시 정해 주세요."},
    {35115, u"예약 시각이 맞지 않음", u"예약 시각은 지금부터 15분 뒤에서 35일 안이어야 합니다. 시각을 다시 정해 주세요."},
    {35118, u"예약에 필요한 Messaging Service가 없음", u"관리자에게 기관의 Messaging Service를 설정해 달라고 해 "
                                                       u"주세요."},
    {35126, u"받지 않는 예약 방식", u"문자 서비스가 이 예약 방식을 받지 않습니다."},
};
} // namespace

std::optional<TGatewayReason> GatewayReason(int code)
{
    for (const Entry& e : kReasons)
        if (e.code == code)
            return TGatewayReason{QString::fromUtf16(e.name), QString::fromUtf16(e.advice)};
    return std::nullopt;
}

QString ExplainGatewayError(int code)
{
    const std::optional<TGatewayReason> reason = GatewayReason(code);
    return reason ? reason->Name + u". "_s + reason->Advice : QString();
}

QString GatewayReasonLine(int code, const QString& gatewayMessage)
{
    if (const std::optional<TGatewayReason> reason = GatewayReason(code))
        return u"[%1] "_s.arg(code) + reason->Name;
    return u"[%1] "_s.arg(code) + (gatewayMessage.isEmpty() ? u"알 수 없는 오류"_s : gatewayMessage);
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
