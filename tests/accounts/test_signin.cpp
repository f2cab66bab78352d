// The sign-in dialog against a real database: the account check, the press
// sequence with its messages, the remembered ID and the settings file.
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "accounts/UnitMainLogin.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "platform/IniFile.h"
#include "platform/Shell.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Prompts::Icon;

namespace {
const QString kNotAuthenticated = u"로그인이 정상적으로 처리되지 않았습니다."_s;
}

// Qt Test runs init() and cleanup() around each data row as well as each plain test, so attempt
// counts, account context and settings don't carry over. Only the database object and the
// Deployment() settings last for the whole run.
class TestSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void authenticUser_data();
    void authenticUser();
    void severalMatchingRowsUseTheFirst();
    void pressSequence_data();
    void pressSequence();
    void successFillsContextAndSettings_data();
    void successFillsContextAndSettings();
    void nullKeyColumnFailsThePressUncounted();
    void databaseDownFailsThePressUncounted();
    void unwritableSettingsStillSignIn();
    void formShowFollowsIsSave_data();
    void formShowFollowsIsSave();
    void enterInPasswordSignsIn();
    void webPages();

private:
    void press(const QString& id, const QString& password);
    // Depends on init() having pointed HOME at the temporary directory; the program is expected to
    // put its settings file below that directory.
    QString settingsPath() const { return m_home->path() + u"/Documents/merolin.INI"_s; }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TFrmMainLoginDlg> m_dialog;
};

void TestSignIn::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"signin"_s);
    Deployment() = m_db->deployment();
}

// The order matters at the end: the data module gets its connection parameters before the dialog
// exists, and HOME is changed before either is built. Clearing AccountContext() keeps an earlier
// sign-in from satisfying a later test's checks.
void TestSignIn::init()
{
    m_db->clearTables();
    m_db->addAccount({});
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", m_home->path().toUtf8());
    AccountContext() = {};
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_dm = std::make_unique<TDM>();
    m_dm->Connection1->Params = m_db->connectionParams();
    m_dialog = std::make_unique<TFrmMainLoginDlg>();
}

// The dialog goes first because it works through the data module and raises the prompts. The
// temporary home stays on disk until the next init() replaces it.
void TestSignIn::cleanup()
{
    m_dialog.reset();
    m_dm.reset();
    m_prompts.reset();
}

// Goes through a real click on Image2, so the empty-field checks, the attempt count and the
// message boxes all take part, which a direct call of AuthenticUser would skip. Both fields are
// overwritten on each press.
void TestSignIn::press(const QString& id, const QString& password)
{
    m_dialog->UserID()->setText(id);
    m_dialog->Password()->setText(password);
    QTest::mouseClick(m_dialog->findChild<QWidget*>(u"Image2"_s), Qt::LeftButton);
}

void TestSignIn::authenticUser_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("expected");
    QTest::newRow("match") << u"admin@church.org"_s << u"secret1"_s << 1;
    QTest::newRow("ID trimmed") << u"  admin@church.org\t"_s << u"secret1"_s << 1;
    QTest::newRow("password trimmed") << u"admin@church.org"_s << u" secret1 "_s << 1;
    QTest::newRow("wrong password") << u"admin@church.org"_s << u"secret2"_s << 0;
    QTest::newRow("password case counts") << u"admin@church.org"_s << u"SECRET1"_s << 0;
    // This is the text an unfilled ID field shows, so it has to fail like any unknown ID.
    QTest::newRow("hint text as ID") << u"아이디"_s << u"secret1"_s << 0;
    QTest::newRow("blank ID") << u"   "_s << u"secret1"_s << 0;
    // The ID and password do match the row added in the test; only its codeId of 4 keeps it from
    // counting.
    QTest::newRow("other kind of row") << u"member@church.org"_s << u"pw"_s << 0;
    // Pasted into the statement text, these quotes would close the literal and make the condition
    // true. The expected 0 shows that the input is compared as a plain value.
    QTest::newRow("quote in ID") << u"admin@church.org' or '1'='1"_s << u"x' or '1'='1"_s << 0;
}

void TestSignIn::authenticUser()
{
    QFETCH(QString, id);
    QFETCH(QString, password);
    QFETCH(int, expected);
    TestDatabase::Account member;
    member.id = u"member@church.org"_s;
    member.password = u"pw"_s;
    member.codeId = 4; // not an administrator account
    m_db->addAccount(member);
    QCOMPARE(m_dialog->AuthenticUser(id, password), expected);
    // The result and the row count agree here because at most one row can match; with twin
    // accounts the count is 2.
    QCOMPARE(m_dm->Query1->RecordCount(), expected);
}

// The twin shares the default ID and password and differs only in churchcode. The test doesn't say
// which of the two comes first, only that the context holds the code from row 0, column 0 of the
// result.
void TestSignIn::severalMatchingRowsUseTheFirst()
{
    TestDatabase::Account twin;
    twin.churchcode = u"admin@church.org_9999"_s;
    m_db->addAccount(twin);
    press(u"admin@church.org"_s, u"secret1"_s);
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(m_dm->Query1->RecordCount(), 2);
    QCOMPARE(AccountContext().ChurchCode, m_dm->Query1->Value(0, 0).toString());
}

void TestSignIn::pressSequence_data()
{
    // Each press is "id|password"; the expected boxes in order.
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("result");
    QTest::newRow("empty ID, empty password, wrong password")
        << QStringList{u"|x"_s, u"admin@church.org|"_s, u"admin@church.org|nope"_s}
        << QStringList{u"사용자 ID가 입력되지 않았습니다."_s, u"비밀번호가 입력되지 않았습니다."_s,
                       kNotAuthenticated}
        << int(QDialog::Rejected);
    // The empty check doesn't trim, so three spaces get past it and fail in the account check
    // instead.
    QTest::newRow("blank ID is not empty but matches nothing")
        << QStringList{u"   |secret1"_s} << QStringList{kNotAuthenticated} << int(QDialog::Rejected);
    // Presses with empty fields count too: two of them plus two failed checks make four, so the
    // fifth ends the dialog even though its ID and password are right.
    QTest::newRow("fifth press ends whatever the fields hold")
        << QStringList{u"|"_s, u"|"_s, u"a|b"_s, u"a|b"_s, u"admin@church.org|secret1"_s}
        << QStringList{u"사용자 ID가 입력되지 않았습니다."_s, u"사용자 ID가 입력되지 않았습니다."_s,
                       kNotAuthenticated, kNotAuthenticated,
                       u"인증된 사용자가 아닙니다. 시스템을 종료합니다."_s}
        << int(QDialog::Rejected);
    QTest::newRow("fourth press may still sign in")
        << QStringList{u"|"_s, u"|"_s, u"a|b"_s, u"admin@church.org|secret1"_s}
        << QStringList{u"사용자 ID가 입력되지 않았습니다."_s, u"사용자 ID가 입력되지 않았습니다."_s,
                       kNotAuthenticated}
        << int(QDialog::Accepted);
}

void TestSignIn::pressSequence()
{
    QFETCH(QStringList, presses);
    QFETCH(QStringList, boxes);
    QFETCH(int, result);
    // A new QDialog already has result 0, the same as Rejected. The marker -1 tells a dialog that
    // is still open from one that was closed by rejection.
    m_dialog->setResult(-1);
    for (const QString& p : presses) {
        // split() keeps empty parts, so "|x" gives an empty ID and "x", and "|" gives two empty
        // strings; parts.at(1) therefore exists for each row.
        const QStringList parts = p.split(u'|');
        press(parts.at(0), parts.at(1));
    }
    QCOMPARE(m_prompts->texts(), boxes);
    for (const auto& box : m_prompts->boxes) {
        // Comparing addresses works because box is a reference into the list, not a copy. Only a
        // five-press sequence ends with the closing notice, which has the information icon; the
        // other boxes are errors.
        const bool last = &box == &m_prompts->boxes.last() && presses.size() == 5;
        QCOMPARE(iconName(box.icon), last ? "information" : "error");
        QCOMPARE(box.buttons, Prompts::Buttons::Ok);
    }
    // Rejected in a row with fewer than five presses means "not signed in, still open", so the
    // marker must be untouched: three presses expect -1, five expect 0, and the accepted
    // four-press row expects 1.
    QCOMPARE(m_dialog->result(), result == int(QDialog::Rejected) && presses.size() < 5 ? -1 : result);
}

void TestSignIn::successFillsContextAndSettings_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("gatewayNull");
    QTest::newRow("box ticked, gateway set") << true << false;
    QTest::newRow("box unticked, gateway NULL") << false << true;
}

void TestSignIn::successFillsContextAndSettings()
{
    QFETCH(bool, ticked);
    QFETCH(bool, gatewayNull);
    // NULL gateway columns must read as empty strings and not stop the sign-in, unlike a NULL
    // CodeCharged.
    if (gatewayNull)
        m_db->exec(u"UPDATE CodeList SET twilioSID = NULL, twilioToken = NULL, twilioNumber = NULL"_s);
    m_dialog->CheckBox1()->setChecked(ticked);
    // The blanks serve two checks: the account check must ignore them, while the settings file
    // must keep them.
    press(u" admin@church.org "_s, u"secret1"_s);
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QVERIFY(m_prompts->boxes.isEmpty());
    const TAccountContext& a = AccountContext();
    QCOMPARE(a.ChurchCode, u"admin@church.org_1234"_s);
    QCOMPARE(a.ReplyNumber, u"+12145550100"_s);
    QCOMPARE(a.TwilioSid, gatewayNull ? QString() : u"AC0123456789abcdef0123456789abcdef"_s);
    QCOMPARE(a.TwilioToken, gatewayNull ? QString() : u"0123456789abcdef0123456789abcdef"_s);
    QCOMPARE(a.TwilioNumber, gatewayNull ? QString() : u"+15005550006"_s);
    QCOMPARE(IniFile::read(settingsPath(), u"SYSTEMLOGIN"_s, u"ISSave"_s).value_or(u"?"_s),
             ticked ? u"-1"_s : u"0"_s);
    // Written whether or not the box is ticked, and not trimmed.
    QCOMPARE(IniFile::read(settingsPath(), u"SYSTEMLOGIN"_s, u"USERID"_s).value_or(u"?"_s),
             u"admin@church.org"_s); // the reader trims, so check the bytes too
    QFile f(settingsPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("USERID= admin@church.org \r\n"));
}

// A failure while reading the row gives an error box naming the column, but uses up none of the
// user's attempts and leaves both the context and the settings file untouched.
void TestSignIn::nullKeyColumnFailsThePressUncounted()
{
    m_db->exec(u"UPDATE CodeList SET CodeCharged = NULL"_s);
    press(u"admin@church.org"_s, u"secret1"_s);
    QCOMPARE(m_prompts->boxes.size(), 1);
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "error");
    QVERIFY(m_prompts->boxes.first().text.contains(u"CodeCharged"_s, Qt::CaseInsensitive));
    QCOMPARE(m_dialog->AttemptCount(), 0);
    QVERIFY(AccountContext().ChurchCode.isEmpty()); // nothing half-filled
    QVERIFY(!QFile::exists(settingsPath()));
}

void TestSignIn::databaseDownFailsThePressUncounted()
{
    QStringList params = m_db->connectionParams();
    // The anchor limits the change to the entry that starts with Port=, so host, user and database
    // stay valid and only the connection itself fails.
    params.replaceInStrings(QRegularExpression(u"^Port=.*"_s), u"Port=1"_s);
    m_dm->Connection1->Params = params;
    press(u"admin@church.org"_s, u"secret1"_s);
    QCOMPARE(m_prompts->boxes.size(), 1);
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "error");
    QVERIFY2(m_prompts->boxes.first().text.contains(u"connect"_s, Qt::CaseInsensitive),
             qPrintable(m_prompts->boxes.first().text));
    QCOMPARE(m_dialog->AttemptCount(), 0);
    // Reachable again: the next press opens the link and signs in.
    m_dm->Connection1->Params = m_db->connectionParams();
    press(u"admin@church.org"_s, u"secret1"_s);
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
}

void TestSignIn::unwritableSettingsStillSignIn()
{
    QFile blocker(m_home->path() + u"/Documents"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // Documents is a file: nothing below it can be written
    blocker.close();
    press(u"admin@church.org"_s, u"secret1"_s);
    QCOMPARE(m_prompts->texts(), QStringList{u"ini파일 기록에 문제가 있습니다. 수정권한을 부여해주세요."_s});
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "error");
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(AccountContext().ChurchCode, u"admin@church.org_1234"_s);
}

void TestSignIn::formShowFollowsIsSave_data()
{
    QTest::addColumn<QString>("isSave"); // "<none>": no settings file
    QTest::addColumn<bool>("ticked");
    QTest::newRow("no file") << u"<none>"_s << true;
    QTest::newRow("True") << u"True"_s << true;
    // A ticked sign-in stores -1 and an unticked one 0, so these two rows check that the dialog
    // understands its own values.
    QTest::newRow("-1") << u"-1"_s << true;
    QTest::newRow("1") << u"1"_s << true;
    QTest::newRow("false") << u"false"_s << false;
    QTest::newRow("0") << u"0"_s << false;
    QTest::newRow("yes") << u"yes"_s << false;
    QTest::newRow("Error") << u"Error"_s << true;
}

void TestSignIn::formShowFollowsIsSave()
{
    QFETCH(QString, isSave);
    QFETCH(bool, ticked);
    if (isSave != u"<none>"_s) {
        // The dialog was already built in init(), so these values can only take effect if the
        // settings are read when the form is shown.
        WriteSetting(u"SYSTEMLOGIN"_s, u"ISSave"_s, isSave);
        WriteSetting(u"SYSTEMLOGIN"_s, u"USERID"_s, u"last@church.org"_s);
    }
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    QCOMPARE(m_dialog->CheckBox1()->isChecked(), ticked);
    const QString expectedId = isSave == u"<none>"_s ? u"아이디"_s : u"last@church.org"_s;
    QCOMPARE(m_dialog->UserID()->text(), ticked ? expectedId : u"아이디"_s);
    // Focus arrives through the event loop, so the check retries. Ticked expects the password
    // field, even when the ID is still the hint.
    QTRY_COMPARE(QApplication::focusWidget(),
                 static_cast<QWidget*>(ticked ? m_dialog->Password() : m_dialog->UserID()));
    // Showing the form without a settings file creates one with the defaults.
    if (isSave == u"<none>"_s) {
        QCOMPARE(IniFile::read(settingsPath(), u"SYSTEMLOGIN"_s, u"ISSave"_s).value_or(u"?"_s), u"True"_s);
        QCOMPARE(IniFile::read(settingsPath(), u"SYSTEMLOGIN"_s, u"USERID"_s).value_or(u"?"_s), u"아이디"_s);
    }
    QVERIFY(m_prompts->boxes.isEmpty());
}

void TestSignIn::enterInPasswordSignsIn()
{
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    m_dialog->UserID()->setText(u"admin@church.org"_s);
    QTest::keyClick(m_dialog->UserID(), Qt::Key_Return); // nothing special in the ID field
    QVERIFY(m_dialog->isVisible());
    // A count of 0 shows that Return in the ID field didn't trigger a press that failed unnoticed.
    QCOMPARE(m_dialog->AttemptCount(), 0);
    m_dialog->Password()->setText(u"secret1"_s);
    QTest::keyClick(m_dialog->Password(), Qt::Key_Return);
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
}

void TestSignIn::webPages()
{
    QStringList opened;
    // Takes the place of the real opener, so the clicks only record the addresses in order.
    Shell::setOpener([&](const QString& a) { opened << a; });
    QTest::mouseClick(m_dialog->findChild<QWidget*>(u"Image4"_s), Qt::LeftButton);
    QTest::mouseClick(m_dialog->findChild<QWidget*>(u"Image6"_s), Qt::LeftButton);
    QCOMPARE(opened, QStringList({u"https://www.merolin.example/product/add-fund-for-long-message-service/"_s,
                                  u"https://www.merolin.example/"_s}));
    // The lambda refers to the local list, so it must not stay installed after this function
    // returns.
    Shell::setOpener(nullptr);
}

QTEST_MAIN(TestSignIn)
#include "test_signin.moc"
