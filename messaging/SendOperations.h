#pragma once

#include <QList>
#include <QString>

class TDM;
class TBaseSMSGateway;

// The text of the message box a send was started from.
class TTextSource
{
public:
    virtual ~TTextSource() = default;
    virtual QString Text() const = 0;
};

// What the send operations need of the main window.
class TSendView
{
public:
    virtual ~TSendView() = default;
    // The remaining count in the top bar, e.g. "12 건".
    virtual void ShowBalance(const QString& text) = 0;
    // The composition buffer: the body of the message being sent.
    virtual void SetComposition(const QString& text) = 0;
};

// A message the gateway answered with an error status: not charged, not logged.
struct TSendRefusal
{
    QString Name;
    QString Number;
    QString LastError;
};

// Sends, charges and logs the organisation's messages, and shows the balance.
class TSendOperations
{
public:
    TSendOperations(TDM& dm, TSendView& view);

    void SetGateway(TBaseSMSGateway* gateway) { m_gateway = gateway; }
    TBaseSMSGateway* Gateway() const { return m_gateway; }

    // Reads the remaining count, shows it and returns it (0 when there is none).
    int RefreshBalance();

    enum class Outcome { Sent, NoBalance, Refused };
    // Sends the message box's text with the reply line to "+1" + Number, then
    // charges one unit and writes the history row in one transaction. A send
    // the gateway refuses is neither charged nor logged but kept in Refusals().
    // Transport and database errors are thrown.
    Outcome SendOneMessage(const QString& Name, const QString& Number, const QString& SenderName,
                           const QString& SenderNumber, const TTextSource& Message);

    // The body sent for a message text: the text, then the reply line.
    static QString ComposeBody(const QString& text, const QString& replyNumber);

    const QList<TSendRefusal>& Refusals() const { return m_refusals; }
    QList<TSendRefusal> TakeRefusals();

private:
    void ChargeAndLog(const QString& Name, const QString& Number, const QString& SenderName,
                      const QString& SenderNumber, const QString& text);

    TDM& m_dm;
    TSendView& m_view;
    TBaseSMSGateway* m_gateway = nullptr;
    QList<TSendRefusal> m_refusals;
};
