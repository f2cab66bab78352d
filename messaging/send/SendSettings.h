#pragma once

#include <QString>

// What the send side is told of the signed-in organisation and of the
// installation. The application fills it; the send side reads no setting of
// its own.
struct TSendSettings
{
    QString ChurchCode;    // whose balance, members and history
    QString ReplyNumber;   // the number on every body's reply line
    QString SendingNumber; // the organisation's gateway number: its kind sets the estimate's default rate
    // Segments the gateway sends a second, for the estimate of a batch; 0:
    // the default for the sending number's kind.
    double SegmentsPerSecond = 0;
    // The organisation's Messaging Service, which messages sent later need;
    // empty when it has none.
    QString ServiceSid;
    QString UserId; // who signed in: who scheduled a message
};
