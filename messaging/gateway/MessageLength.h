#pragma once

#include <QString>

// What a message costs on the network, as the gateway will split it, for the
// counter under the message boxes.
struct TMessageLength
{
    // The gateway refuses a body longer than this (its error 21617).
    static constexpr int MaxCharacters = 1600;

    int characters = 0;
    bool gsm7 = true;
    int parts = 0;

    bool tooLong() const { return characters > MaxCharacters; }

    // Of a body exactly as it is sent (the text and the reply line).
    static TMessageLength of(const QString& body);

    // "312자 · UCS-2 · 5건 분할"
    QString line() const;
    // "수신자 500명 × 4건 = 2,000 세그먼트"
    QString batchLine(qint64 recipients) const;
    // What the counter and the question add when the body is too long.
    static QString tooLongNote();
};
