#pragma once

#include <QString>

// What a gateway error code means for a church sending to its members, and
// what to do about it, in a line; empty for codes it does not know. The one
// table of these explanations.
QString ExplainGatewayError(int code);
