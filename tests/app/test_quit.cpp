// Quitting never waits for the gateway: the program, signed in and asking
// the gateway for delivery statuses that take 30 s to answer, is closed; its
// look-ups are dropped and the process has ended while the gateway still
// holds them unanswered. The program runs as a child process of this test,
// with its real windows, on a deployment file as an installation has one.
#include "GatewayEmulator.h"
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "accounts/UnitMainLogin.h"
#include "app/Application.h"
#include "app/DeploymentSettings.h"
#include "ui/SpreadSheetMain.h"
#include "ui_SpreadSheetMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// The program, from the deployment file the test wrote: signs in, opens the
// History tab (which asks for the statuses) and closes its main window when
// the test says "close" on standard input.
int runProgram(int argc, char** argv)
{
    TMerolinApplication app(argc, argv);
    ScriptedPrompts prompts;
    Deployment() = DeploymentSettings::load(qEnvironmentVariable("MEROLIN_DEPLOYMENT"));
    TApplicationObjects objects;
    QTimer::singleShot(0, [&objects] {
        objects.LoginDialog()->UserID()->setText(u"admin@church.org"_s);
        objects.LoginDialog()->Password()->setText(u"secret1"_s);
        objects.LoginDialog()->OKBtnClick();
    });
    TSpreadSheetForm* window = objects.MainForm();
    QObject::connect(window, &TSpreadSheetForm::terminateRequested, &app, [] { QCoreApplication::exit(0); });
    if (!window->FormShow())
        return 3;
    window->show();
    window->Controls().PageControl1->setCurrentIndex(2);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, window, [window, &input] {
        char line[64] = {};
        if (!std::fgets(line, sizeof line, stdin) || QByteArray(line).trimmed() == "close") {
            input.setEnabled(false);
            window->close();
        }
    });
    std::puts("ready");
    std::fflush(stdout);
    return QApplication::exec();
}
} // namespace

class TestQuit : public QObject
{
    Q_OBJECT

private slots:
    void quittingDropsTheLookUpsInFlight();
};

void TestQuit::quittingDropsTheLookUpsInFlight()
{
    TestDatabase db(u"quit"_s);
    GatewayEmulator::Options options;
    options.latencyMs = 30000;
    GatewayEmulator gateway(options);
    gateway.start();
    TestDatabase::Account account;
    account.sid = options.sid;
    account.token = options.token;
    db.addAccount(account);
    // Forty messages sent lately, whose statuses are still to be asked.
    for (int i = 0; i < 40; ++i) {
        db.exec(u"insert into smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode) "
                u"values ('', ?, 's', 'n', 'm', now(), ?)"_s,
                {u"21455550%1"_s.arg(i, 2, 10, QLatin1Char('0')), account.churchcode});
        db.exec(u"insert into smsdelivery (smslog_id, churchcode, sid, hand_phone, status, updated_at) "
                u"values (last_insert_id(), ?, ?, '', 'queued', now())"_s,
                {account.churchcode, u"SMquit%1"_s.arg(i, 30, 10, QLatin1Char('0'))});
    }

    QTemporaryDir home;
    const DeploymentSettings d = db.deployment();
    const QString ini = home.filePath(u"deployment.ini"_s);
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(u"[Database]\nServer=%1\nPort=%2\nDatabase=%3\nUser=%4\nPassword=%5\nTlsMode=required\nTlsCaFile=%6\n"
               u"[Web]\nWebBaseAddress=https://www.merolin.example\n"
               u"[Gateway]\nTwilioBaseAddress=%7\nCaFile=%8\nConcurrentSends=4\n"
               u"[Notify]\nNotifyAccountSid=AC00000000000000000000000000000000\n"
               u"NotifyAuthToken=00000000000000000000000000000000\nNotifyFromNumber=+15005550006\n"_s
                   .arg(d.DatabaseServer)
                   .arg(d.DatabasePort)
                   .arg(d.DatabaseName, d.DatabaseUser, d.DatabasePassword, d.DatabaseTlsCaFile,
                        gateway.baseAddress(), gateway.caFile())
                   .toUtf8());
    file.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"MEROLIN_DEPLOYMENT"_s, ini);
    env.insert(u"HOME"_s, home.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(), {u"--program"_s});
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForReadyRead(30000));
    QCOMPARE(program.readLine().trimmed(), QByteArray("ready"));
    // The refresh's read of the message list is under way at the gateway,
    // which answers in 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(gateway.pending() >= 1, 10000);

    program.write("close\n");
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The process is gone and the gateway has answered none of them yet: it
    // did not wait for a single answer.
    QVERIFY(gateway.pending() >= 1);
    for (const QJsonValue& v : gateway.requests())
        QVERIFY2(v.toObject().value(u"method"_s).toString() != u"GET"_s, "a look-up was answered before the end");
    gateway.kill();
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--program") == 0)
        return runProgram(argc, argv);
    QCoreApplication app(argc, argv);
    TestQuit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_quit.moc"
