// The program's own paths on an isolated deployment: sign-in as the user's
// database account, a batch charged and logged through the organisation's
// views and procedures, a late answer and a unit owed, the look-up of what a
// crash left in doubt, the history, statuses and replies, all against the
// emulator and the server's own privilege checks.
#include "Admin.h"

#include "accounts/Authentication.h"
#include "accounts/PasswordChange.h"
#include "accounts/PasswordDigest.h"
#include "accounts/Registration.h"
#include "app/Startup.h"
#include "app/common.h"
#include "data/Isolation.h"
#include "messaging/books/ScheduledSends.h"
#include "messaging/books/SendLedger.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/history/Delivery.h"
#include "messaging/history/HistoryQuery.h"
#include "messaging/inbox/InboxLedger.h"
#include "tests/support/SendingFixture.h"

#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
const QString kOk1 = u"2145550101"_s;
const QString kOk2 = u"2145550102"_s;
const QString kRefused = u"5005550001"_s; // the emulator answers 21211
const TestDatabase::Account kAccount;
} // namespace

class TestIsolatedProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase() { f.reset(); }
    void signInOpensTheUsersOwnAccount_data();
    void signInOpensTheUsersOwnAccount();
    void aBatchIsChargedAndLoggedThroughTheProcedures();
    void aLateAnswerIsChargedOnceAndTheUnitOwedIsPaidFirst();
    void theLookUpSettlesWhatACrashLeft();
    void historyStatusesAndRepliesReadTheOrganisationsOwn();
    void aPasswordChangeMovesTheAccountAndThenTheCopy();
    void aCopyLeftBehindIsRepairedAtSignIn();
    void registrationRunsAsTheRegistrarAndSignInWaitsForTheOperator();
    void aSignInThatFailsHalfWayLeavesNothingOnTheLink();
    void messagesSentLaterAreHeldCancelledAndSentThroughTheViews();

private:
    QStringList isolatedParams() const;
    bool signIn(const QString& id, const QString& password);

    std::unique_ptr<SendingFixture> f;
    TAdminConfig m_config;
};

QStringList TestIsolatedProgram::isolatedParams() const
{
    DeploymentSettings d = f->db().deployment();
    d.IsolatedAccess = true;
    d.DatabaseUser.clear();
    d.DatabasePassword.clear();
    return Startup::ConnectionParams(d);
}

bool TestIsolatedProgram::signIn(const QString& id, const QString& password)
{
    TDM& dm = f->dm();
    dm.Connection1->Close();
    dm.Connection1->Params = isolatedParams();
    if (AuthenticUser(*dm.Query1, id, password) != 1)
        return false;
    AccountContext() = [&] {
        TAccountContext account = AccountFromRow(*dm.Query1);
        return account;
    }();
    f->useConnectionParams(dm.Connection1->Params);
    return true;
}

void TestIsolatedProgram::initTestCase()
{
    f = std::make_unique<SendingFixture>(u"isolatedprogram"_s);
    // Accounts, roles and schemas outlive the database: an earlier run's go first.
    f->db().forgetIsolation({kAccount.churchcode, u"other_0001"_s, u"new@church.org_5678"_s},
                            {kAccount.id, u"other@church.org"_s, u"new@church.org"_s});
    f->reset();
    // A second organisation on the same database, whose rows must never show.
    f->db().exec(u"INSERT INTO CodeList (CodeID, CodeFValue, CodeSValue, CodeCharged, CodeLevel, churchcode)"
                 u" VALUES (3, 'other@church.org', PASSWORD('other1'), '+12145550199', 7, 'other_0001')"_s);
    TAdminConfig config;
    const TestDatabase::Server& s = f->db().server();
    config.Server = s.host;
    config.Port = s.port;
    config.Database = f->db().name();
    config.User = s.user;
    config.Password = s.password;
    config.TlsMode = u"required"_s;
    config.TlsCaFile = s.tlsCaFile;
    TConnection admin;
    admin.Params = config.LinkParams(s.user, s.password, f->db().name());
    QString said;
    QTextStream out(&said);
    TAdmin tool(admin, config, out);
    QVERIFY2(tool.Isolate(false) == 0, qPrintable(said));
    QVERIFY2(tool.Registrar(u"registrar-pw"_s) == 0, qPrintable(said));
    m_config = config;
}

void TestIsolatedProgram::init()
{
    f->reset();
    // A password a test changed goes back.
    f->db().exec(u"ALTER USER '%1'@'%' IDENTIFIED BY PASSWORD '%2'"_s.arg(
        Isolation::AccountName(f->db().name(), kAccount.id), PasswordDigest::Native(kAccount.password)));
    f->db().exec(u"INSERT INTO CodeList (CodeID, CodeFValue, CodeSValue, CodeCharged, CodeLevel, churchcode)"
                 u" VALUES (3, 'other@church.org', PASSWORD('other1'), '+12145550199', 7, 'other_0001')"_s);
    QVERIFY(signIn(kAccount.id, kAccount.password));
}

void TestIsolatedProgram::signInOpensTheUsersOwnAccount_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("signsIn");
    QTest::newRow("own password") << kAccount.id << kAccount.password << true;
    QTest::newRow("ID in other letters, blanks around") << u" Admin@Church.ORG "_s << kAccount.password << true;
    QTest::newRow("another password") << kAccount.id << u"secret2"_s << false;
    QTest::newRow("another's password") << kAccount.id << u"other1"_s << false;
    QTest::newRow("no such user") << u"nobody@church.org"_s << kAccount.password << false;
}

void TestIsolatedProgram::signInOpensTheUsersOwnAccount()
{
    QFETCH(QString, id);
    QFETCH(QString, password);
    QFETCH(bool, signsIn);
    TConnection& link = *f->dm().Connection1;
    QCOMPARE(signIn(id, password), signsIn);
    if (!signsIn) {
        // Nothing of the try stays on the link.
        QCOMPARE(link.Params, isolatedParams());
        QVERIFY(!link.Connected());
        return;
    }
    QVERIFY(link.Isolated());
    QVERIFY(link.Params.contains(u"Database="_s + Isolation::SchemaName(f->db().name(), kAccount.churchcode)));
    QVERIFY(link.Params.contains(u"User_Name="_s + Isolation::AccountName(f->db().name(), kAccount.id)));
    QCOMPARE(AccountContext().ChurchCode, kAccount.churchcode);
    QCOMPARE(AccountContext().TwilioToken, f->emulator().options().token);
    // The link reaches the organisation's rows only.
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode)"
                 u" VALUES ('other', '2145550101', 'other text', NOW(), 'other_0001')"_s);
    TQuery q(&link, u"rows"_s);
    q.AddSQL(u"select count(*) from smslog where churchcode <> :own"_s);
    q.BindText(u"own"_s, kAccount.churchcode);
    q.Open();
    QCOMPARE(q.Value(0, 0).toInt(), 0);
}

void TestIsolatedProgram::aBatchIsChargedAndLoggedThroughTheProcedures()
{
    const TSendJob job = SendingFixture::job({kOk1, kRefused, kOk2});
    const TSendJobReport report = f->runHere(job);
    QCOMPARE(report.Stop, TSendStop::Completed);
    QVERIFY(report.Journalled);
    QCOMPARE(report.Counts().Sent, 2);
    QCOMPARE(f->balance(), 8); // the refused one's unit came back
    QCOMPARE(f->loggedNumbers(), (QStringList{kOk1, kOk2}));
    QCOMPARE(f->openAttempts(), 0);
    QCOMPARE(f->db().scalar(u"SELECT COUNT(*) FROM smsdelivery WHERE churchcode = ?"_s, {kAccount.churchcode}).toInt(),
             2);
    QCOMPARE(f->db().scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = 'other_0001'"_s).toInt(), 7);
    // The window's balance, read through the view.
    QCOMPARE(f->sends().RefreshBalance(kAccount.churchcode), 8);
}

void TestIsolatedProgram::aLateAnswerIsChargedOnceAndTheUnitOwedIsPaidFirst()
{
    f->db().exec(u"UPDATE CodeList SET CodeLevel = 1 WHERE churchcode = ?"_s, {kAccount.churchcode});
    TSendLedger ledger(*f->dm().Connection1, kAccount.churchcode);
    const TAttemptRecord attempt = f->attemptTo(kOk1);
    const std::optional<qint64> a = ledger.Reserve(attempt);
    QVERIFY(a);
    const QString made = f->makeOutsideBooks(kOk1, attempt.Body);
    QVERIFY(!made.isEmpty());
    // Another desktop gave A's unit back, once, and another send took it.
    QVERIFY(ledger.GiveBack(*a));
    QVERIFY(!ledger.GiveBack(*a));
    QVERIFY(ledger.Reserve(f->attemptTo(kOk2)));
    QCOMPARE(f->balance(), 0);
    // A's answer comes: logged, and with no unit left, the unit is owed.
    QVERIFY(ledger.Record(*a, {u"수신자1"_s, kOk1, attempt.Sender, attempt.SenderPhone, attempt.Message, made,
                               u"queued"_s, std::nullopt, QDateTime()}) >= 0);
    QCOMPARE(f->logRows(), 1);
    QCOMPARE(f->owedUnits(), 1);
    QVERIFY(!ledger.Reserve(f->attemptTo(kOk2)));
    // Topped up by the operator: the owed unit is paid before the next attempt.
    f->db().exec(u"UPDATE CodeList SET CodeLevel = 5 WHERE churchcode = ?"_s, {kAccount.churchcode});
    QVERIFY(ledger.Reserve(f->attemptTo(kOk2)));
    QCOMPARE(f->balance(), 3);
    QCOMPARE(f->owedUnits(), 0);
    QCOMPARE(f->openAttempts(), 2);
}

void TestIsolatedProgram::theLookUpSettlesWhatACrashLeft()
{
    TSendLedger ledger(*f->dm().Connection1, kAccount.churchcode);
    // A request whose message the gateway made, its answer lost; and one of
    // another desktop that never left, from long ago.
    const TAttemptRecord made = f->attemptTo(kOk1, u"lost"_s);
    const std::optional<qint64> a = ledger.Reserve(made);
    QVERIFY(a);
    QVERIFY(!f->makeOutsideBooks(kOk1, made.Body).isEmpty());
    const std::optional<qint64> b = ledger.Reserve(f->attemptTo(kOk2, u"crashed"_s, u"nobody/1/1"_s));
    QVERIFY(b);
    f->db().exec(u"UPDATE smsattempt SET created_at = created_at - INTERVAL 1 HOUR WHERE id = ?"_s, {*b});
    f->checkOpenBooks(10);
    const TSettleSummary summary = f->settleHere(std::chrono::seconds(0));
    QCOMPARE(summary.Sent, 1);
    QCOMPARE(summary.NotSent, 1);
    QCOMPARE(f->openAttempts(), 0);
    QCOMPARE(f->balance(), 9);
    QCOMPARE(f->loggedNumbers(), QStringList{kOk1});
    // A person's release of an attempt settles nothing twice.
    const std::optional<qint64> c = ledger.Reserve(f->attemptTo(kOk2));
    QVERIFY(c);
    QVERIFY(ledger.Release(*c));
    QVERIFY(!ledger.Release(*c));
    QCOMPARE(f->balance(), 9);
}

void TestIsolatedProgram::historyStatusesAndRepliesReadTheOrganisationsOwn()
{
    const TSendJobReport report = f->runHere(SendingFixture::job({kOk1, kOk2}));
    QCOMPARE(report.Counts().Sent, 2);
    TConnection& link = *f->dm().Connection1;
    // The history: no index to name on a view, the organisation's rows only.
    const QString index = THistoryQuery::TimeIndex(link);
    QCOMPARE(index, THistoryQuery::ViewIndex);
    THistoryQuery history(link, kAccount.churchcode, {}, THistoryQuery::Snapshot(link), index);
    history.SetDeliveryReports(true);
    const qint64 total = history.Count();
    QCOMPARE(total, 2);
    const QList<THistoryRow> rows = history.RowsAt(0, 10, total);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).Status, u"queued"_s);
    // Statuses: what the gateway says now is written over what was read.
    QCOMPARE(TDeliveryLedger::Probe(link), TDeliveryTable::Available);
    TDeliveryLedger delivery(link, kAccount.churchcode);
    const QList<TPendingDelivery> pending = delivery.Pending(10);
    QCOMPARE(pending.size(), 2);
    // Replies: kept for the organisation, read back, marked read.
    QCOMPARE(TInboxLedger::Probe(link), TInboxLedger::Availability::Available);
    TInboxLedger inbox(link, kAccount.churchcode);
    const TInboxLedger::Kept kept = inbox.Keep(
        {{u"SMreply1"_s, u"+12145550101"_s, kAccount.number.toString(), u"Thank you"_s, QDateTime::currentDateTimeUtc()},
         {u"SMreply2"_s, u"+12145550102"_s, kAccount.number.toString(), u"STOP"_s, QDateTime::currentDateTimeUtc()}},
        kAccount.number.toString());
    QCOMPARE(kept.Added, 2);
    QCOMPARE(kept.OptedOut, 1);
    QCOMPARE(inbox.Unread(), 2);
    QCOMPARE(inbox.MarkRead(u"+12145550101"_s), 1);
    QCOMPARE(f->db().scalar(u"SELECT COUNT(*) FROM smsoptout WHERE churchcode = ?"_s, {kAccount.churchcode}).toInt(), 1);
}

void TestIsolatedProgram::aPasswordChangeMovesTheAccountAndThenTheCopy()
{
    TConnection& link = *f->dm().Connection1;
    QCOMPARE(PasswordChange::UpdatePassword(*f->dm().QueryCommand, kAccount.churchcode, kAccount.id, u" newpass1 "_s),
             1);
    QCOMPARE(f->db().scalar(u"SELECT CodeSValue = PASSWORD('newpass1') FROM CodeList WHERE churchcode = ?"_s,
                            {kAccount.churchcode})
                 .toInt(),
             1);
    // A link opened after the change uses the new password.
    link.Close();
    QCOMPARE(f->sends().RefreshBalance(kAccount.churchcode), 10);
    QVERIFY(!signIn(kAccount.id, kAccount.password));
    QVERIFY(signIn(kAccount.id, u"newpass1"_s));
}

void TestIsolatedProgram::aCopyLeftBehindIsRepairedAtSignIn()
{
    // The account's password changed and the copy did not follow (the link
    // was lost between the two): the user signs in with the new password,
    // and the copy is written then.
    f->db().exec(u"ALTER USER '%1'@'%' IDENTIFIED BY 'changed2'"_s.arg(
        Isolation::AccountName(f->db().name(), kAccount.id)));
    QVERIFY(!signIn(kAccount.id, kAccount.password));
    QVERIFY(signIn(kAccount.id, u"changed2"_s));
    QCOMPARE(f->db().scalar(u"SELECT CodeSValue = PASSWORD('changed2') FROM CodeList WHERE churchcode = ?"_s,
                            {kAccount.churchcode})
                 .toInt(),
             1);
    // Another user's copy is never the caller's to write.
    const QString other = f->db().scalar(u"SELECT CodeSValue FROM CodeList WHERE churchcode = 'other_0001'"_s).toString();
    TQuery store(f->dm().Connection1, u"store"_s);
    PasswordChange::StoreDigest(store, u"other@church.org"_s, PasswordDigest::Native(u"x"_s));
    QCOMPARE(f->db().scalar(u"SELECT CodeSValue FROM CodeList WHERE churchcode = 'other_0001'"_s).toString(), other);
}

void TestIsolatedProgram::registrationRunsAsTheRegistrarAndSignInWaitsForTheOperator()
{
    DeploymentSettings d = f->db().deployment();
    d.IsolatedAccess = true;
    d.RegistrarUser = Isolation::RegistrarName(f->db().name());
    d.RegistrarPassword = u"registrar-pw"_s;
    TConnection registrar;
    registrar.Params = Startup::RegistrarParams(d);
    TQuery q(&registrar, u"registration"_s);
    QVERIFY(Registration::EmailExists(q, kAccount.id));
    QVERIFY(!Registration::EmailExists(q, u"new@church.org"_s));
    Registration::Entries e{u"new@church.org"_s, u"newpw1"_s, u"newpw1"_s, u"5678"_s, u"새 교회"_s, u"1"_s,
                            u"2145550177"_s};
    const Registration::AccountRow row = Registration::MakeAccountRow(e, QDateTime::currentDateTime());
    QCOMPARE(Registration::RegisterAccount(q, row), Registration::InsertResult::Done);
    QCOMPARE(Registration::RegisterAccount(q, row), Registration::InsertResult::Exists);
    // An ID the server would fold onto another's (a no-break space after it) is refused.
    Registration::AccountRow lookalike = row;
    lookalike.id = kAccount.id + QChar(0x00A0);
    lookalike.churchcode = u"lookalike_0001"_s;
    QCOMPARE(Registration::RegisterAccount(q, lookalike), Registration::InsertResult::ExecuteFailed);
    QCOMPARE(f->db().scalar(u"SELECT COUNT(*) FROM CodeList WHERE churchcode = 'lookalike_0001'"_s).toInt(), 0);
    // Another ID with an organisation's code that is taken would join that organisation.
    Registration::AccountRow intruder = row;
    intruder.id = u"intruder@church.org"_s;
    intruder.churchcode = kAccount.churchcode;
    QCOMPARE(Registration::RegisterAccount(q, intruder), Registration::InsertResult::Exists);
    QCOMPARE(f->db().scalar(u"SELECT CONCAT(CodeLevel, ' ', CodeSValue = PASSWORD('newpw1'), ' ', churchcode)"
                            u" FROM CodeList WHERE CodeFValue = 'new@church.org'"_s)
                 .toString(),
             u"0 1 new@church.org_5678"_s);
    // The registrar reads and changes nothing else.
    QVERIFY_THROWS_EXCEPTION(TDatabaseError, registrar.ExecDirect(u"SELECT * FROM `%1`.CodeList"_s.arg(f->db().name())));
    QVERIFY_THROWS_EXCEPTION(TDatabaseError, registrar.ExecDirect(u"UPDATE `%1`.CodeList SET CodeLevel = 1"_s.arg(
                                                                      f->db().name())));
    // The new user signs in once the operator made the organisation's access.
    QVERIFY(!signIn(u"new@church.org"_s, u"newpw1"_s));
    QString said;
    QTextStream out(&said);
    TConnection admin;
    admin.Params = m_config.LinkParams(m_config.User, m_config.Password, m_config.Database);
    TAdmin tool(admin, m_config, out);
    QVERIFY2(tool.AddOrganisation(u"new@church.org_5678"_s, false) == 0, qPrintable(said));
    QVERIFY(signIn(u"new@church.org"_s, u"newpw1"_s));
    QCOMPARE(AccountContext().ChurchCode, u"new@church.org_5678"_s);
}

void TestIsolatedProgram::aSignInThatFailsHalfWayLeavesNothingOnTheLink()
{
    // The account opens, but sees no organisation's schema (its role was taken away).
    const QString account = u"'%1'@'%'"_s.arg(Isolation::AccountName(f->db().name(), kAccount.id));
    const QString role = u"`%1`"_s.arg(Isolation::RoleName(f->db().name(), kAccount.churchcode));
    f->db().exec(u"REVOKE %1 FROM %2"_s.arg(role, account));
    const auto restore = qScopeGuard([&] {
        f->db().exec(u"GRANT %1 TO %2"_s.arg(role, account));
        f->db().exec(u"SET DEFAULT ROLE %1 FOR %2"_s.arg(role, account));
    });
    TDM& dm = f->dm();
    dm.Connection1->Close();
    dm.Connection1->Params = isolatedParams();
    QVERIFY_THROWS_EXCEPTION(AppError, AuthenticUser(*dm.Query1, kAccount.id, kAccount.password));
    QCOMPARE(dm.Connection1->Params, isolatedParams());
    QVERIFY(!dm.Connection1->Connected());
}

void TestIsolatedProgram::messagesSentLaterAreHeldCancelledAndSentThroughTheViews()
{
    // The Messaging Service reads through the organisation's view of CodeList.
    f->db().exec(u"UPDATE CodeList SET twilioService = 'MG0123456789abcdef0123456789abcdef' WHERE churchcode = ?"_s,
                 {kAccount.churchcode});
    TQuery service(f->dm().Connection1, u"service"_s);
    ReadMessagingService(service, AccountContext());
    QVERIFY(AccountContext().ServiceColumn);
    QCOMPARE(AccountContext().TwilioService, u"MG0123456789abcdef0123456789abcdef"_s);
    // An emulator of its own: its clock is moved forward.
    const std::unique_ptr<GatewayEmulator> gateway = f->gatewayWith({});
    const auto back = qScopeGuard([this] { f->gateway().setTwilioBaseAddress(f->emulator().baseAddress()); });
    TSendJob job = SendingFixture::job({kOk1, kOk2});
    job.ServiceSid = AccountContext().TwilioService;
    job.ScheduledBy = kAccount.id;
    const QDateTime at = QDateTime::currentDateTimeUtc().addDays(1);
    for (TSendRecipient& r : job.Recipients)
        r.SendAt = at;
    QCOMPARE(f->runHere(job).Counts().Scheduled, 2);
    QCOMPARE(f->balance(), 8);
    QCOMPARE(f->db().scalar(u"SELECT COUNT(*) FROM smsschedule WHERE churchcode = ? AND state = 'scheduled'"_s,
                            {kAccount.churchcode})
                 .toInt(),
             2);
    TSendLedger ledger(*f->dm().Connection1, kAccount.churchcode);
    TGatewayPool pool(TGatewaySettings::of(f->gateway()), 2);
    TScheduledSends scheduled(ledger, pool);
    const QList<ScheduleRecord::Row> pending = scheduled.Pending();
    QCOMPARE(pending.size(), 2);
    QCOMPARE(scheduled.Cancel({pending.first().Id}).Cancelled, 1);
    QCOMPARE(f->balance(), 9);
    gateway->advanceClock(QDateTime::currentDateTimeUtc().msecsTo(at) + 5000);
    scheduled.Now = [at] { return at.addSecs(60); };
    QCOMPARE(scheduled.Refresh().Sent, 1);
    QCOMPARE(f->balance(), 9);
    QCOMPARE(f->loggedNumbers(), QStringList{pending.last().Number});
    QCOMPARE(f->openAttempts(), 0);
    QCOMPARE(f->db().scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = 'other_0001'"_s).toInt(), 7);
}

QTEST_MAIN(TestIsolatedProgram)
#include "test_isolated_program.moc"
