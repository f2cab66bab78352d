// Start-up and shut-down of the main window against a real database: the
// sign-in inside the start-up sequence, the sender slots in the settings
// file, the database down at start, and the two ways out.
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "accounts/UnitMainLogin.h"
#include "app/Application.h"
#include "app/DeploymentSettings.h"
#include "app/Startup.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"
#include "platform/IniFile.h"
#include "ui/SpreadSheetMain.h"
#include "ui_SpreadSheetMain.h"

#include <QFile>
#include <QLineEdit>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
const QString kNoGatewayAccount = u"문자 발송을 위한 번호 생성에 가입해주세요."_s;
const QStringList kSenderKeys = {u"ID1"_s, u"ID2"_s, u"ID3"_s, u"ID4"_s};

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signInPreparesTheWindow();
    void storedSendersAreLoadedButNumbersFollowTheAccount();
    void accountWithoutGatewayIsWarned();
    void cancelledSignInEndsAndSavesNothing();
    void closeSavesSendersButExitDoesNot();
    void failedSaveKeepsTheWindowOpen();
    void unwritableSettingsStopStepTen();
    void databaseDownAtStartThenUp();
    void startUpStepsWithoutTheWindow();

private:
    // Answers the sign-in dialog once it is shown, then lets FormShow go on.
    void signInWhenShown(const QString& id, const QString& password);
    QString settingsPath() const { return m_home->path() + u"/Documents/merolin.INI"_s; }
    QString setting(const QString& section, const QString& key) const
    {
        return IniFile::read(settingsPath(), section, key).value_or(u"<missing>"_s);
    }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TApplicationObjects> m_app;
};

void TestStartup::initTestCase() { m_db = std::make_unique<TestDatabase>(u"startup"_s); }

void TestStartup::init()
{
    m_db->clearTables();
    m_db->addAccount({});
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", m_home->path().toUtf8());
    AccountContext() = {};
    Deployment() = m_db->deployment();
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_app = std::make_unique<TApplicationObjects>();
}

void TestStartup::cleanup()
{
    m_app.reset();
    m_prompts.reset();
}

void TestStartup::signInWhenShown(const QString& id, const QString& password)
{
    QTimer::singleShot(0, this, [this, id, password] {
        TFrmMainLoginDlg* dialog = m_app->LoginDialog();
        dialog->UserID()->setText(id);
        dialog->Password()->setText(password);
        dialog->OKBtnClick();
    });
}

void TestStartup::signInPreparesTheWindow()
{
    signInWhenShown(u"admin@church.org"_s, u"secret1"_s);
    TSpreadSheetForm* w = m_app->MainForm();
    QCOMPARE(w->Controls().Label5->text(), u"건"_s);
    QVERIFY(w->FormShow());
    QVERIFY(!w->isVisible()); // shown by the caller once the sequence is over
    auto& c = w->Controls();
    QCOMPARE(c.PageControl1->currentIndex(), 1);
    QVERIFY(!c.PageControl1->isTabVisible(0));
    QCOMPARE(c.Label5->text(), u"10 건"_s);
    QCOMPARE(c.Edit3->text(), u"+12145550100"_s);
    QCOMPARE(c.req1->text(), u"+12145550100"_s);
    QVERIFY(c.Edit3->isReadOnly() && c.req1->isReadOnly());
    QVERIFY(!c.Edit1->isReadOnly() && !c.Edit7->isReadOnly());
    QVERIFY(m_prompts->boxes.isEmpty());
    QCOMPARE(w->smsg()->App.Key(), u"AC0123456789abcdef0123456789abcdef"_s);
    QCOMPARE(w->smsg()->App.Secret(), u"0123456789abcdef0123456789abcdef"_s);
    QCOMPARE(w->smsg()->App.Name(), u"+15005550006"_s);
    // The first start writes every sender key, empty.
    for (const QString& key : kSenderKeys) {
        QCOMPARE(setting(u"Name"_s, key), QString());
        QCOMPARE(setting(u"Number"_s, key), QString());
    }
}

void TestStartup::storedSendersAreLoadedButNumbersFollowTheAccount()
{
    WriteSetting(u"Name"_s, u"ID1"_s, u"새벽교회"_s);
    WriteSetting(u"Number"_s, u"ID1"_s, u"2145550111"_s);
    WriteSetting(u"Name"_s, u"ID2"_s, u"Error"_s);
    WriteSetting(u"Number"_s, u"ID2"_s, u"error"_s);
    WriteSetting(u"Name"_s, u"ID3"_s, u"목사님"_s);
    WriteSetting(u"Number"_s, u"ID3"_s, u"9999999999"_s);
    WriteSetting(u"Number"_s, u"ID4"_s, u"Error"_s);
    signInWhenShown(u"admin@church.org"_s, u"secret1"_s);
    QVERIFY(m_app->MainForm()->FormShow());
    auto& c = m_app->MainForm()->Controls();
    QCOMPARE(c.Edit0->text(), u"새벽교회"_s);
    QCOMPARE(c.Edit1->text(), u"2145550111"_s);
    QCOMPARE(c.Edit5->text(), QString()); // "Error" reads as missing
    QCOMPARE(setting(u"Name"_s, u"ID2"_s), QString());
    QCOMPARE(c.Edit7->text(), u"error"_s);
    QCOMPARE(c.Edit2->text(), u"목사님"_s);
    QCOMPARE(c.Edit3->text(), u"+12145550100"_s); // never the remembered number
    QCOMPARE(c.req1->text(), u"+12145550100"_s);
    QCOMPARE(setting(u"Number"_s, u"ID4"_s), QString());
}

void TestStartup::accountWithoutGatewayIsWarned()
{
    m_db->exec(u"UPDATE CodeList SET twilioSID = NULL, twilioToken = NULL, twilioNumber = NULL"_s);
    signInWhenShown(u"admin@church.org"_s, u"secret1"_s);
    QVERIFY(m_app->MainForm()->FormShow());
    QCOMPARE(m_prompts->texts(), QStringList{kNoGatewayAccount});
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "warning");
    QCOMPARE(m_app->MainForm()->Controls().Label5->text(), u"10 건"_s);
    QCOMPARE(m_app->MainForm()->smsg()->App.Key(), QString());
}

void TestStartup::cancelledSignInEndsAndSavesNothing()
{
    WriteSetting(u"Name"_s, u"ID3"_s, u"keep me"_s);
    QTimer::singleShot(0, this, [this] { m_app->LoginDialog()->CancelBtnClick(); });
    QVERIFY(!m_app->MainForm()->FormShow());
    QCOMPARE(setting(u"Name"_s, u"ID3"_s), u"keep me"_s);
    QCOMPARE(setting(u"Name"_s, u"ID1"_s), u"<missing>"_s); // the sender slots were never loaded
    QCOMPARE(setting(u"SYSTEMLOGIN"_s, u"ISSave"_s), u"True"_s); // the dialog's own default
    QVERIFY(m_prompts->boxes.isEmpty());
}

void TestStartup::closeSavesSendersButExitDoesNot()
{
    signInWhenShown(u"admin@church.org"_s, u"secret1"_s);
    TSpreadSheetForm* w = m_app->MainForm();
    QVERIFY(w->FormShow());
    w->show();
    auto& c = w->Controls();
    c.Edit2->setText(u"  새 이름 "_s);
    c.callName->setText(u"홍길동"_s);
    c.Edit6->setText(u"ignored"_s);

    QSignalSpy terminate(w, &TSpreadSheetForm::terminateRequested);
    w->actExit->trigger(); // ends at once, nothing saved
    QCOMPARE(terminate.count(), 1);
    QCOMPARE(setting(u"Name"_s, u"ID3"_s), QString());

    w->close();
    QCOMPARE(terminate.count(), 2);
    QVERIFY(!w->isVisible());
    QFile f(settingsPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(f.readAll()).contains(u"ID3=  새 이름 \r\n"_s)); // as typed
    QCOMPARE(setting(u"Name"_s, u"ID4"_s), u"홍길동"_s);
    QCOMPARE(setting(u"Number"_s, u"ID3"_s), u"+12145550100"_s);
    QCOMPARE(setting(u"Number"_s, u"ID4"_s), u"+12145550100"_s);
    QVERIFY(w->smsg() == nullptr); // released
}

void TestStartup::failedSaveKeepsTheWindowOpen()
{
    signInWhenShown(u"admin@church.org"_s, u"secret1"_s);
    TSpreadSheetForm* w = m_app->MainForm();
    QVERIFY(w->FormShow());
    w->show();
    QVERIFY(QFile::remove(settingsPath()));
    QVERIFY(QDir(m_home->path()).rmdir(u"Documents"_s));
    QFile blocker(m_home->path() + u"/Documents"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w->close();
    QVERIFY(w->isVisible());
    QCOMPARE(m_prompts->boxes.size(), 1);
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "error");
    QVERIFY(w->smsg() != nullptr);
}

void TestStartup::unwritableSettingsStopStepTen()
{
    // Sign-in cannot write either; it says so and goes on. Step 10 then fails
    // at its first write-back and stops, leaving the remaining fields empty.
    QFile blocker(m_home->path() + u"/Documents"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTimer::singleShot(0, this, [this] {
        TFrmMainLoginDlg* dialog = m_app->LoginDialog();
        dialog->UserID()->setText(u"admin@church.org"_s);
        dialog->Password()->setText(u"secret1"_s);
        dialog->OKBtnClick();
    });
    QVERIFY(m_app->MainForm()->FormShow());
    const QStringList texts = m_prompts->texts();
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(0), u"ini파일 기록에 문제가 있습니다. 수정권한을 부여해주세요."_s);
    QVERIFY2(texts.at(1).contains(u"merolin.INI"_s), qPrintable(texts.at(1)));
    auto& c = m_app->MainForm()->Controls();
    QCOMPARE(c.Label5->text(), u"10 건"_s);
    QVERIFY(!c.Edit3->isReadOnly()); // the step stopped before the reply number went in
}

void TestStartup::databaseDownAtStartThenUp()
{
    const int port = freePort();
    DeploymentSettings d = m_db->deployment();
    d.DatabasePort = port;
    d.DatabaseName = u"late"_s;
    // The late server offers no TLS.
    d.DatabaseTlsMode = DatabaseTls::Mode::Preferred;
    d.DatabaseTlsCaFile.clear();
    Deployment() = d;
    QTemporaryDir serverDir;
    const QString script = qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/scripts/mariadb"_s;

    QTimer::singleShot(0, this, [&] {
        TFrmMainLoginDlg* dialog = m_app->LoginDialog();
        dialog->UserID()->setText(u"admin@church.org"_s);
        dialog->Password()->setText(u"secret1"_s);
        QWidget* signIn = dialog->findChild<QWidget*>(u"Image2"_s);
        QTest::mouseClick(signIn, Qt::LeftButton); // the server is not there yet
        QCOMPARE(m_prompts->boxes.size(), 1);
        QCOMPARE(dialog->AttemptCount(), 0);
        QCOMPARE(QProcess::execute(script, {u"start"_s, serverDir.path(), QString::number(port),
                                            TestDatabase::user(), TestDatabase::password()}),
                 0);
        {
            QSqlDatabase late = QSqlDatabase::addDatabase(u"QMYSQL"_s, u"late-setup"_s);
            late.setHostName(TestDatabase::host());
            late.setPort(port);
            late.setUserName(TestDatabase::user());
            late.setPassword(TestDatabase::password());
            QVERIFY(late.open());
            QSqlQuery(late).exec(u"CREATE DATABASE late"_s);
            late.close();
            late.setDatabaseName(u"late"_s);
            QVERIFY(late.open());
            TestDatabase::loadSqlFile(late, qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/schema.sql"_s);
            QSqlQuery q(late);
            QVERIFY(q.exec(u"INSERT INTO CodeList (CodeID, CodeFValue, CodeSValue, CodeCharged, CodeLevel, churchcode,"
                           u" twilioSID, twilioToken, twilioNumber) VALUES (3, 'admin@church.org',"
                           u" PASSWORD('secret1'), '+12145550100', 7, 'late_0001', 'AC1', 't', '+1')"_s));
        }
        QSqlDatabase::removeDatabase(u"late-setup"_s);
        QTest::mouseClick(signIn, Qt::LeftButton);
    });
    const bool started = m_app->MainForm()->FormShow();
    QProcess::execute(script, {u"stop"_s, serverDir.path()});
    QVERIFY(started);
    // The first press failed with the server's message; the failure of the
    // start-up connection is reported last, once the window is ready.
    QCOMPARE(m_prompts->boxes.size(), 2);
    QCOMPARE(m_prompts->boxes.at(0).text, m_prompts->boxes.at(1).text);
    QCOMPARE(iconName(m_prompts->boxes.at(1).icon), "error");
    QCOMPARE(m_app->MainForm()->Controls().Label5->text(), u"7 건"_s);
    QCOMPARE(AccountContext().ChurchCode, u"late_0001"_s);
}

// The steps the window runs, on their own: no widget needed to check them.
void TestStartup::startUpStepsWithoutTheWindow()
{
    const DeploymentSettings d = m_db->deployment();
    const QStringList params = Startup::ConnectionParams(d);
    QVERIFY(params.contains(u"Server="_s + d.DatabaseServer));
    QVERIFY(params.contains(u"Port="_s + QString::number(d.DatabasePort)));
    QVERIFY(params.contains(u"Database="_s + d.DatabaseName));

    TConnection link;
    QCOMPARE(Startup::OpenLink(link, d), QString());
    QVERIFY(link.Connected());
    DeploymentSettings nowhere = d;
    nowhere.DatabasePort = freePort();
    TConnection down;
    QVERIFY(!Startup::OpenLink(down, nowhere).isEmpty());
    QVERIFY(!down.Connected());

    const auto gateway = Startup::MakeGateway(d);
    QVERIFY(!Startup::UseAccount(*gateway, TAccountContext{}));
    QVERIFY(Startup::UseAccount(*gateway, {u"c"_s, u"+12145550100"_s, u"ACx"_s, u"token"_s, u"+15005550006"_s, QString(), false, QString()}));
    QCOMPARE(gateway->App.Name(), u"+15005550006"_s);

    // The sender slots survive a round trip through the settings file, each in its slot.
    const std::array<Startup::Sender, 4> senders = {{{u"일"_s, u"1"_s}, {u"이"_s, u"2"_s}, {u"삼"_s, u"3"_s}, {u"사"_s, u"4"_s}}};
    Startup::WriteSenders(senders);
    const auto read = Startup::ReadSenders();
    for (size_t i = 0; i < read.size(); ++i) {
        QCOMPARE(read[i].Name, senders[i].Name);
        QCOMPARE(read[i].Number, senders[i].Number);
    }
    QCOMPARE(ReadSetting(u"Name"_s, u"ID3"_s, QString()), u"삼"_s);
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
