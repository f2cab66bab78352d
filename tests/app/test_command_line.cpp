// The program's command line, run as a user runs it: with no display and no
// deployment file, "--help" and "--version" still answer, and an unknown
// option ends with the usage and status 2.
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutWindowOrDeployment_data();
    void answersWithoutWindowOrDeployment();

private:
    struct Run
    {
        int exitCode = -1;
        QString out, err;
    };
    static Run run(const QStringList& arguments, const QProcessEnvironment& environment);
    static QProcessEnvironment noDisplayNoDeployment();
};

QProcessEnvironment TestCommandLine::noDisplayNoDeployment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.insert(u"MEROLIN_DEPLOYMENT"_s, u"/nonexistent/deployment.ini"_s);
    return env;
}

TestCommandLine::Run TestCommandLine::run(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(MEROLIN_PROGRAM), arguments);
    Run r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void TestCommandLine::answersWithoutWindowOrDeployment_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // what stdout starts with
    QTest::addColumn<QString>("err"); // what stderr contains
    const QString usage = u"사용법: merolin [옵션]"_s;
    const QString version = u"merolin " MEROLIN_VERSION_TEXT "\n"_s;
    QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{u"-h"_s} << 0 << usage << QString();
    QTest::newRow("--version") << QStringList{u"--version"_s} << 0 << version << QString();
    QTest::newRow("-v") << QStringList{u"-v"_s} << 0 << version << QString();
    // Qt's own options are the toolkit's: taken, with their values, not refused.
    QTest::newRow("Qt options pass") << QStringList{u"-platform"_s, u"offscreen"_s, u"-reverse"_s, u"--version"_s} << 0
                                     << version << QString();
    QTest::newRow("unknown option") << QStringList{u"--send-all"_s} << 2 << QString()
                                    << u"send-all"_s;
    QTest::newRow("unknown short option") << QStringList{u"-x"_s} << 2 << QString() << u"사용법"_s;
}

void TestCommandLine::answersWithoutWindowOrDeployment()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run r = run(arguments, noDisplayNoDeployment());
    QVERIFY2(r.exitCode == exitCode, qPrintable(u"exit %1\n"_s.arg(r.exitCode) + r.out + r.err));
    QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
    if (exitCode == 2)
        QVERIFY2(r.err.contains(u"사용법: merolin [옵션]"_s), qPrintable(r.err)); // the usage follows the error
}

QTEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
