#pragma once

#include <QString>

#include <optional>

// What a gateway error code means for a church sending to its members, and
// what to do about it, in a line; empty for codes it does not know. The one
// table of these explanations.
QString ExplainGatewayError(int code);

// The gateway's error code in an answer kept as "HTTP result 400:{json}";
// none when the answer carries no code.
std::optional<int> GatewayErrorCode(const QString& resultText);

// Whether an error refuses to hold messages for later as such (the time, or
// the Messaging Service): every other request of the batch would meet it too.
bool GatewayRefusesSchedule(std::optional<int> code);
