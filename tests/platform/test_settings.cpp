// The settings file: the INI rules of the profile functions, and the
// read-with-default and write operations built on them.
#include "app/DeploymentSettings.h"
#include "app/Startup.h"
#include "app/common.h"
#include "platform/AppError.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QByteArray korean949(const QString& text)
{
    QStringEncoder e("windows-949");
    return e.encode(text);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void writeFailureRaisesAndKeepsFile();
    void readSettingDefaults_data();
    void readSettingDefaults();
    void readSettingFailsWhenDefaultCannotBeWritten();
    void deploymentSettings_data();
    void deploymentSettings();
    void deploymentAccess_data();
    void deploymentAccess();

private:
    QTemporaryDir m_dir;
};

void TestSettings::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected"); // invalid: missing

    const QByteArray basic = "[SYSTEMLOGIN]\r\nISSave=True\r\nUSERID=admin@church.org\r\n";
    QTest::newRow("exact") << basic << u"SYSTEMLOGIN"_s << u"ISSave"_s << QVariant(u"True"_s);
    QTest::newRow("names ignore case") << basic << u"systemlogin"_s << u"userid"_s
                                       << QVariant(u"admin@church.org"_s);
    QTest::newRow("missing key") << basic << u"SYSTEMLOGIN"_s << u"Other"_s << QVariant();
    QTest::newRow("missing section") << basic << u"Name"_s << u"ID1"_s << QVariant();
    QTest::newRow("blanks around key and value")
        << QByteArray("[Name]\n  ID1  =   홍길동  \n") << u"Name"_s << u"ID1"_s << QVariant(u"홍길동"_s);
    QTest::newRow("quotes dropped") << QByteArray("[Name]\nID1=\" a b \"\n") << u"Name"_s << u"ID1"_s
                                    << QVariant(u" a b "_s);
    QTest::newRow("empty value") << QByteArray("[Name]\nID1=\n") << u"Name"_s << u"ID1"_s
                                 << QVariant(u""_s);
    QTest::newRow("value keeps '='") << QByteArray("[Web]\nA=x=y\n") << u"Web"_s << u"A"_s
                                     << QVariant(u"x=y"_s);
    QTest::newRow("duplicate key: first wins")
        << QByteArray("[Name]\nID1=first\nID1=second\n") << u"Name"_s << u"ID1"_s << QVariant(u"first"_s);
    QTest::newRow("duplicate section: first wins")
        << QByteArray("[Name]\nID2=x\n[Number]\nID1=1\n[Name]\nID1=late\n") << u"Name"_s << u"ID1"_s
        << QVariant();
    QTest::newRow("no sections") << QByteArray("ISSave=1\r\n") << u"SYSTEMLOGIN"_s << u"ISSave"_s
                                 << QVariant();
    QTest::newRow("key of another section") << QByteArray("[Name]\nID1=a\n[Number]\nID2=b\n") << u"Number"_s
                                            << u"ID1"_s << QVariant();
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[Name]\r\nID3=김철수\r\n") << u"Name"_s
                                    << u"ID3"_s << QVariant(u"김철수"_s);
    QTest::newRow("Korean Windows code page")
        << (QByteArray("[Name]\r\nID3=") + korean949(u"똠방각하"_s) + "\r\n") << u"Name"_s << u"ID3"_s
        << QVariant(u"똠방각하"_s);
    QTest::newRow("last line without break") << QByteArray("[Number]\nID4=+12145550100") << u"Number"_s
                                             << u"ID4"_s << QVariant(u"+12145550100"_s);
}

void TestSettings::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    const QString path = m_dir.filePath(u"read.ini"_s);
    writeFile(path, content);
    const auto value = IniFile::read(path, section, key);
    QCOMPARE(value.has_value(), expected.isValid());
    if (value)
        QCOMPARE(*value, expected.toString());
}

void TestSettings::write_data()
{
    QTest::addColumn<QByteArray>("before"); // "<none>": no file
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << QByteArray("<none>") << u"Name"_s << u"ID1"_s << u"홍길동"_s
                              << QByteArray("[Name]\r\nID1=홍길동\r\n");
    QTest::newRow("replace keeps the rest byte for byte")
        << QByteArray("; comment\r\n[SYSTEMLOGIN]\r\nisSAVE = True\r\n  odd line\r\nUSERID=a\r\n")
        << u"systemlogin"_s << u"ISSave"_s << u"-1"_s
        << QByteArray("; comment\r\n[SYSTEMLOGIN]\r\nISSave=-1\r\n  odd line\r\nUSERID=a\r\n");
    QTest::newRow("LF file stays LF")
        << QByteArray("[Name]\nID1=a\n\n[Number]\nID1=1\n") << u"Name"_s << u"ID2"_s << u"b"_s
        << QByteArray("[Name]\nID1=a\nID2=b\n\n[Number]\nID1=1\n");
    QTest::newRow("new section after a last line without break")
        << QByteArray("[Name]\r\nID1=a") << u"Number"_s << u"ID1"_s << u"+1"_s
        << QByteArray("[Name]\r\nID1=a\r\n[Number]\r\nID1=+1\r\n");
    QTest::newRow("first of duplicate keys replaced")
        << QByteArray("[Name]\nID1=x\nID1=y\n") << u"Name"_s << u"ID1"_s << u"z"_s
        << QByteArray("[Name]\nID1=z\nID1=y\n");
    QTest::newRow("BOM kept") << QByteArray("\xEF\xBB\xBF[Name]\r\nID1=a\r\n") << u"Name"_s << u"ID1"_s
                              << u"나"_s << QByteArray("\xEF\xBB\xBF[Name]\r\nID1=나\r\n");
    QTest::newRow("Korean code page kept")
        << (QByteArray("[Name]\r\nID1=") + korean949(u"가"_s) + "\r\n") << u"Name"_s << u"ID2"_s << u"똠"_s
        << (QByteArray("[Name]\r\nID1=") + korean949(u"가"_s) + "\r\nID2=" + korean949(u"똠"_s) + "\r\n");
    QTest::newRow("empty value") << QByteArray("[Name]\r\nID1=a\r\n") << u"Name"_s << u"ID1"_s << u""_s
                                 << QByteArray("[Name]\r\nID1=\r\n");
}

void TestSettings::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    const QString path = m_dir.filePath(u"write.ini"_s);
    QFile::remove(path);
    if (before != "<none>")
        writeFile(path, before);
    IniFile::write(path, section, key, value);
    QCOMPARE(readFile(path), after);
    QCOMPARE(IniFile::read(path, section, key).value_or(u"<missing>"_s), value.trimmed());
}

void TestSettings::writeFailureRaisesAndKeepsFile()
{
    // A folder that cannot exist: its parent is a plain file.
    const QString blocker = m_dir.filePath(u"blocker"_s);
    writeFile(blocker, "not a folder");
    const QString path = blocker + u"/merolin.INI"_s;
    QVERIFY_THROWS_EXCEPTION(AppError, IniFile::write(path, u"Name"_s, u"ID1"_s, u"a"_s));
    try {
        IniFile::write(path, u"Name"_s, u"ID1"_s, u"a"_s);
    } catch (const AppError& e) {
        QVERIFY2(e.message().contains(u"merolin.INI"_s), qPrintable(e.message()));
    }
    QCOMPARE(readFile(blocker), QByteArray("not a folder"));
}

void TestSettings::readSettingDefaults_data()
{
    QTest::addColumn<QByteArray>("stored"); // "<none>": key missing
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("storedAfter");
    QTest::newRow("missing key takes the default and stores it") << QByteArray("<none>") << u"dflt"_s
                                                                 << u"dflt"_s;
    QTest::newRow("'Error' counts as missing") << QByteArray("Error") << u"dflt"_s << u"dflt"_s;
    QTest::newRow("'error' is a value") << QByteArray("error") << u"error"_s << u"error"_s;
    QTest::newRow("stored value wins") << QByteArray("김") << u"김"_s << u"김"_s;
    QTest::newRow("empty stored value is a value") << QByteArray("") << u""_s << u""_s;
}

void TestSettings::readSettingDefaults()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, result);
    QFETCH(QString, storedAfter);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_s).toUtf8());
    const QString path = SettingsFilePath();
    QVERIFY2(path.startsWith(home.path()), qPrintable(path));
    QVERIFY(path.endsWith(u"/merolin.INI"_s));
    if (stored != "<none>")
        WriteSetting(u"Name"_s, u"ID1"_s, QString::fromUtf8(stored));
    QCOMPARE(ReadSetting(u"Name"_s, u"ID1"_s, u"dflt"_s), result);
    QCOMPARE(IniFile::read(path, u"Name"_s, u"ID1"_s).value_or(u"<missing>"_s), storedAfter);
}

void TestSettings::readSettingFailsWhenDefaultCannotBeWritten()
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    // Documents is a plain file here, so nothing can be written below it.
    writeFile(home.filePath(u"Documents"_s), "x");
    QVERIFY_THROWS_EXCEPTION(AppError, ReadSetting(u"Name"_s, u"ID1"_s, QString()));
}

void TestSettings::deploymentSettings_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QString>("error");      // what the message must name; empty: loads
    const QByteArray full = "[Database]\nServer=db.example\nDatabase=merolin\nUser=app\nPassword=s3cret!\n"
                            "[Web]\nWebBaseAddress=https://www.example.org/\n"
                            "[Notify]\nNotifyAccountSid=AC1\nNotifyAuthToken=tok\nNotifyFromNumber=+15005550006\n";
    QTest::newRow("complete, defaults for the rest") << full << QString();
    QTest::newRow("no file") << QByteArray("<none>") << u"deployment.ini"_s;
    QTest::newRow("missing key") << QByteArray(full).replace("User=app\n", "") << u"User"_s;
    QTest::newRow("missing section") << QByteArray(full).replace("[Notify]", "[Other]") << u"NotifyAccountSid"_s;
    QTest::newRow("bad port") << QByteArray(full).replace("[Web]", "Port=99999\n[Web]") << u"Port"_s;
    QTest::newRow("unknown TLS mode") << QByteArray(full).replace("[Web]", "TlsMode=verify\n[Web]") << u"TlsMode"_s;
    QTest::newRow("TLS CA file missing")
        << QByteArray(full).replace("[Web]", "TlsCaFile=/nonexistent/ca.pem\n[Web]") << u"/nonexistent/ca.pem"_s;
}

void TestSettings::deploymentSettings()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const QString path = m_dir.filePath(u"deployment.ini"_s);
    QFile::remove(path);
    if (content != "<none>")
        writeFile(path, content);
    try {
        const DeploymentSettings d = DeploymentSettings::load(path);
        QVERIFY2(error.isEmpty(), "the file should have been refused");
        QCOMPARE(d.DatabaseServer, u"db.example"_s);
        QCOMPARE(d.DatabasePort, 3306);
        QCOMPARE(d.DatabasePassword, u"s3cret!"_s);
        QCOMPARE(d.WebBaseAddress, u"https://www.example.org"_s); // no trailing slash before a path
        QCOMPARE(d.TwilioBaseAddress, u"https://api.twilio.com"_s);
        QVERIFY(d.CaFile.isEmpty());
        QCOMPARE(d.DatabaseTlsMode, DatabaseTls::Mode::Preferred); // encrypted whenever the server offers it
        QVERIFY(d.DatabaseTlsCaFile.isEmpty());
    } catch (const AppError& e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        QVERIFY(!e.message().contains(u"s3cret!"_s));
    }
}

void TestSettings::deploymentAccess_data()
{
    QTest::addColumn<QByteArray>("database"); // the [Database] section's lines after Server and Database
    QTest::addColumn<QString>("error");       // what the message must name; empty: loads
    QTest::addColumn<bool>("isolated");
    QTest::addColumn<QString>("registrar");
    QTest::newRow("shared by default") << QByteArray("User=app\nPassword=pw\n") << QString() << false << QString();
    QTest::newRow("isolated: no account in the file") << QByteArray("Access=isolated\n") << QString() << true
                                                      << QString();
    QTest::newRow("isolated, any letter case, with the registrar")
        << QByteArray("Access= Isolated\nRegistrarUser=mrl_g_1\nRegistrarPassword=rpw\n") << QString() << true
        << u"mrl_g_1"_s;
    QTest::newRow("isolated: a registrar needs its password")
        << QByteArray("Access=isolated\nRegistrarUser=mrl_g_1\n") << u"RegistrarPassword"_s << true << QString();
    QTest::newRow("shared: the password stays required") << QByteArray("Access=shared\nUser=app\n") << u"Password"_s
                                                         << false << QString();
    QTest::newRow("unknown access") << QByteArray("Access=private\nUser=app\nPassword=pw\n") << u"Access"_s << false
                                    << QString();
}

void TestSettings::deploymentAccess()
{
    QFETCH(QByteArray, database);
    QFETCH(QString, error);
    QFETCH(bool, isolated);
    QFETCH(QString, registrar);
    const QString path = m_dir.filePath(u"deployment.ini"_s);
    writeFile(path, "[Database]\nServer=db.example\nDatabase=merolin\n" + database
                        + "[Web]\nWebBaseAddress=https://www.example.org/\n"
                          "[Notify]\nNotifyAccountSid=AC1\nNotifyAuthToken=tok\nNotifyFromNumber=+15005550006\n");
    try {
        const DeploymentSettings d = DeploymentSettings::load(path);
        QVERIFY2(error.isEmpty(), "the file should have been refused");
        QCOMPARE(d.IsolatedAccess, isolated);
        QCOMPARE(d.RegistrarUser, registrar);
        if (isolated) {
            // The links carry no account of the file's; sign-in puts the user's in.
            QVERIFY(d.DatabaseUser.isEmpty());
            QVERIFY(Startup::ConnectionParams(d).contains(u"Access=isolated"_s));
            QCOMPARE(Startup::RegistrarParams(d).isEmpty(), registrar.isEmpty());
        }
    } catch (const AppError& e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().contains(error), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
