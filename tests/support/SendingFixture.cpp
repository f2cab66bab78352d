#include "SendingFixture.h"

#include "app/common.h"

using namespace Qt::StringLiterals;

SendingFixture::SendingFixture(const QString& databaseName)
    : m_db(std::make_unique<TestDatabase>(databaseName)), m_emulator(std::make_unique<GatewayEmulator>())
{
    m_emulator->start();
}

SendingFixture::~SendingFixture() { release(); }

void SendingFixture::release()
{
    m_sends.reset();
    m_gateway.reset();
    m_dm.reset();
    m_prompts.reset();
}

void SendingFixture::reset()
{
    release();
    m_db->clearTables();
    TestDatabase::Account account;
    account.sid = m_emulator->options().sid;
    account.token = m_emulator->options().token;
    m_db->addAccount(account);
    AccountContext() = {account.churchcode, account.replyNumber.toString(), account.sid.toString(),
                        account.token.toString(), account.number.toString()};
    m_emulator->clearRequests();
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_dm = std::make_unique<TDM>();
    m_dm->Connection1->Params = m_db->connectionParams();
    m_gateway = std::make_unique<TTwilioSMS>();
    m_gateway->setTwilioBaseAddress(m_emulator->baseAddress());
    m_gateway->setCaFile(m_emulator->caFile());
    m_gateway->App.setKey(account.sid.toString());
    m_gateway->App.setSecret(account.token.toString());
    m_gateway->App.setName(account.number.toString());
    view = NullView();
    m_sends = std::make_unique<TSendOperations>(*m_dm, view);
    m_sends->SetGateway(m_gateway.get());
}

int SendingFixture::balance()
{
    return m_db->scalar(u"select CodeLevel from CodeList where churchcode = ?"_s, {AccountContext().ChurchCode})
        .toInt();
}

int SendingFixture::logRows() { return m_db->scalar(u"select count(*) from smslog"_s).toInt(); }
