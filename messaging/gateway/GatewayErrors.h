#pragma once

#include <QString>

#include <optional>

// What a gateway error code means for a church sending to its members, and
// what to do about it: the one table of these reasons, used by the report
// after a batch, the questions before a send, the delivery reports and the
// History tab.
struct TGatewayReason
{
    QString Name;   // in a few words: "통신사가 스팸으로 걸러 냄"
    QString Advice; // what to do next, in a sentence or two
};

// The reason of a code; none for a code the table does not know.
std::optional<TGatewayReason> GatewayReason(int code);

// "Name. Advice" of a known code; empty for one the table does not know.
QString ExplainGatewayError(int code);

// A code in words for a list: "[30007] 통신사가 스팸으로 걸러 냄"; a code the
// table does not know shows the gateway's own message where there is one.
QString GatewayReasonLine(int code, const QString& gatewayMessage = QString());

// The gateway's error code in an answer kept as "HTTP result 400:{json}";
// none when the answer carries no code.
std::optional<int> GatewayErrorCode(const QString& resultText);

// Whether an error refuses to hold messages for later as such (the time, or
// the Messaging Service): every other request of the batch would meet it too.
bool GatewayRefusesSchedule(std::optional<int> code);
