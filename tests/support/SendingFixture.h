#pragma once

#include "GatewayEmulator.h"
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "data/DataModule.h"
#include "messaging/SendOperations.h"
#include "messaging/SmsGateway.h"

#include <memory>

// A signed-in organisation ready to send: a fresh account whose gateway
// credentials are the emulator's, the data module on the test database, a
// gateway client on the emulator over TLS and the send operations.
class SendingFixture
{
public:
    SendingFixture(const QString& databaseName);
    ~SendingFixture();

    // A clean state for the next test: tables emptied, the account added
    // (balance 10), the context filled, the emulator's record cleared.
    void reset();
    void release();

    struct NullView : TSendView
    {
        QStringList balances;
        QString composition = QStringLiteral("Memo4");
        void ShowBalance(const QString& text) override { balances << text; }
        void SetComposition(const QString& text) override { composition = text; }
    };

    struct Memo : TTextSource
    {
        QString text;
        Memo() = default;
        explicit Memo(QString t) : text(std::move(t)) {}
        QString Text() const override { return text; }
    };

    TestDatabase& db() { return *m_db; }
    GatewayEmulator& emulator() { return *m_emulator; }
    TDM& dm() { return *m_dm; }
    TTwilioSMS& gateway() { return *m_gateway; }
    TSendOperations& sends() { return *m_sends; }
    ScriptedPrompts& prompts() { return *m_prompts; }
    NullView view;

    int balance();
    int logRows();

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<GatewayEmulator> m_emulator;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TTwilioSMS> m_gateway;
    std::unique_ptr<TSendOperations> m_sends;
};
