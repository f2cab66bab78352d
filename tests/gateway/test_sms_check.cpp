// The sms-check tool, built on the gateway client, against the emulator.

#include "GatewayTestBase.h"

#include <QProcess>
#include <QTest>

class TestSmsCheck : public GatewayTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { startEmulator(); }
    void cleanupTestCase() { stopEmulator(); }
    void init() { m_emulator->clearRequests(); }

    // --- sms-check ---------------------------------------------------------

    void smsCheck_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("changedVariable"); // "NAME=value", or "NAME" to remove it
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrContains");
        QTest::addColumn<int>("requests");

        const QStringList ok{u"--to"_s, u"+15555550100"_s, u"--text"_s, u"점검 message"_s};
        QTest::newRow("accepted") << ok << QString() << 0 << QString() << 1;
        QTest::newRow("refused") << QStringList{u"--to"_s, u"+15005550009"_s, u"--text"_s, u"x"_s} << QString()
                                 << 1 << QString() << 1;
        QTest::newRow("transport error")
            << ok << u"TWILIO_BASE_ADDRESS=https://127.0.0.1:"_s + QString::number(closedPort()) << 2
            << u"curl 7"_s << 0;
        QTest::newRow("variable missing") << ok << u"TWILIO_FROM"_s << 2 << u"TWILIO_FROM"_s << 0;
        QTest::newRow("argument missing") << QStringList{u"--to"_s, u"+15555550100"_s} << QString() << 2
                                          << u"usage"_s << 0;
    }
    void smsCheck()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, changedVariable);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrContains);
        QFETCH(int, requests);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TWILIO_ACCOUNT_SID"_s, m_emulator->options().sid);
        env.insert(u"TWILIO_AUTH_TOKEN"_s, m_emulator->options().token);
        env.insert(u"TWILIO_FROM"_s, kFrom);
        env.insert(u"TWILIO_BASE_ADDRESS"_s, m_emulator->baseAddress());
        env.insert(u"TWILIO_CA_FILE"_s, m_emulator->caFile());
        if (changedVariable.contains(u'='))
            env.insert(changedVariable.section(u'=', 0, 0), changedVariable.section(u'=', 1));
        else if (!changedVariable.isEmpty())
            env.remove(changedVariable);

        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MEROLIN_SMS_CHECK), args);
        QVERIFY(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
        if (!stderrContains.isEmpty())
            QVERIFY2(err.contains(stderrContains), qPrintable(err));
        QVERIFY(!err.contains(m_emulator->options().token));

        const QJsonArray recorded = m_emulator->requests();
        QCOMPARE(recorded.size(), requests);
        if (requests == 1) {
            const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
            QVERIFY(!lines.isEmpty());
            QCOMPARE(lines.last(), expectedLastError(recorded.at(0).toObject()));
        }
    }
};

QTEST_GUILESS_MAIN(TestSmsCheck)
#include "test_sms_check.moc"
