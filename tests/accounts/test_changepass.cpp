// The password dialog against a real database: the refusals in their order,
// the update with its trimmed values, an update that matched nothing, and the
// dialog shown from the main window.
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "accounts/UnitChangePass.h"
#include "accounts/UnitMainLogin.h"
#include "app/Application.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "ui/SpreadSheetMain.h"
#include "ui_SpreadSheetMain.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
// The churchcode of the account that addAccount({}) inserts. init() copies it into AccountContext,
// which is how the dialog learns whose password to change.
const QString kAdminKey = u"admin@church.org_1234"_s;
// Expected both for a wrong current password and for two new passwords that differ; the user sees
// the same text in either case.
const QString kWrong = u"비밀번호가 틀립니다."_s;
const QString kChanged = u"비밀번호가 성공적으로 변경되었습니다."_s;
const QString kChangeFailed = u"수정하는 과정에서 문제가 발생했습니다."_s;
} // namespace

// Tests drive the dialog through its widgets and read the outcome from the recorded prompts, the
// boxes and the database. The database is read through m_db's own link, so the checks keep working
// when the dialog's connection is broken on purpose.
class TestChangePass : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusals_data();
    void refusals();
    void change_data();
    void change();
    void updateThatMatchedNothingIsNotSuccess_data();
    void updateThatMatchedNothingIsNotSuccess();
    void verificationErrorReachesTheErrorBox();
    void showingEmptiesBoxesAndActivationFocusesEdit1();
    void mainWindowShowsItModally();

private:
    void press(const QString& current, const QString& next, const QString& again);
    QStringList boxTexts() const
    {
        return {m_dialog->Edit1()->text(), m_dialog->Edit2()->text(), m_dialog->Edit3()->text()};
    }
    // True when the account of this key has this password.
    bool passwordIs(const QString& churchcode, const QString& password) const
    {
        // The server digests the given password and compares it with the stored value, so the test
        // needs no knowledge of the digest format.
        return m_db->scalar(u"SELECT CodeSValue = PASSWORD(?) FROM CodeList WHERE churchcode = ?"_s,
                            {password, churchcode})
                   .toInt() == 1;
    }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TFrmMainLoginDlg> m_login;
    // Built with a raw pointer to m_login, so it must be destroyed first. cleanup() does that, and
    // the declaration order gives the same result if cleanup() is not reached.
    std::unique_ptr<TFrmChangePass> m_dialog;
};

void TestChangePass::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"changepass"_s);
    Deployment() = m_db->deployment();
}

void TestChangePass::init()
{
    m_db->clearTables();
    // A trigger belongs to the table and not to its rows, so the one created by the "statement
    // refused by the server" case would keep refusing updates in later tests. IF EXISTS covers the
    // usual case where there is none.
    m_db->exec(u"DROP TRIGGER IF EXISTS refuse_update"_s);
    m_db->addAccount({});
    // A second account lets the tests prove that a change touches one row and leaves the other
    // alone.
    TestDatabase::Account demo;
    demo.id = u"test@merolin.org"_s;
    demo.password = u"test"_s;
    demo.churchcode = u"test_0000"_s;
    m_db->addAccount(demo);
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", m_home->path().toUtf8());
    // The context is global and refusals() overwrites its key, so it is rebuilt before each test.
    AccountContext() = {};
    AccountContext().ChurchCode = kAdminKey;
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_dm = std::make_unique<TDM>();
    m_dm->Connection1->Params = m_db->connectionParams();
    m_login = std::make_unique<TFrmMainLoginDlg>();
    // Nobody signs in here. The key in AccountContext and the ID in this box are what the dialog
    // would find after a sign-in.
    m_login->UserID()->setText(u"admin@church.org"_s);
    m_dialog = std::make_unique<TFrmChangePass>(nullptr, m_login.get());
}

void TestChangePass::cleanup()
{
    // Reverse order of init(): the dialog goes before the sign-in dialog it points to, and the
    // prompts go last so they can still catch a box during teardown.
    m_dialog.reset();
    m_login.reset();
    m_dm.reset();
    m_prompts.reset();
}

void TestChangePass::press(const QString& current, const QString& next, const QString& again)
{
    m_dialog->Edit1()->setText(current);
    m_dialog->Edit2()->setText(next);
    m_dialog->Edit3()->setText(again);
    // Clicking the real button covers the signal connection as well as the handler.
    QTest::mouseClick(m_dialog->findChild<QWidget*>(u"GlassButton1"_s), Qt::LeftButton);
}

void TestChangePass::refusals_data()
{
    QTest::addColumn<QString>("churchcode");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QStringList>("boxes"); // current, new, again
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("icon");
    const QString testAccount = u"test 계정은 수정할 수 없습니다."_s;
    // All boxes are empty, yet the account refusal is expected, so the account check has to come
    // before the check for empty boxes.
    QTest::newRow("test account, empty boxes")
        << u"test_0000"_s << u"test@merolin.org"_s << QStringList{QString(), QString(), QString()}
        << testAccount << u"warning"_s;
    QTest::newRow("test account, right password")
        << u"test_0000"_s << u"test@merolin.org"_s << QStringList{u"test"_s, u"x1"_s, u"x1"_s} << testAccount
        << u"warning"_s;
    // The new passwords differ as well, which pins the order: an empty current password is
    // reported before a mismatch.
    QTest::newRow("current password empty")
        << kAdminKey << u"admin@church.org"_s << QStringList{QString(), u"new1"_s, u"new2"_s}
        << u"비밀번호가 입력되지 않았습니다."_s << u"error"_s;
    // The new passwords match here, so the current password alone can cause the refusal.
    QTest::newRow("current password wrong")
        << kAdminKey << u"admin@church.org"_s << QStringList{u"secret2"_s, u"new1"_s, u"new1"_s} << kWrong
        << u"error"_s;
    QTest::newRow("new passwords differ")
        << kAdminKey << u"admin@church.org"_s << QStringList{u"secret1"_s, u"new1"_s, u"new2"_s} << kWrong
        << u"error"_s;
    QTest::newRow("new passwords differ in case")
        << kAdminKey << u"admin@church.org"_s << QStringList{u"secret1"_s, u"new1"_s, u"NEW1"_s} << kWrong
        << u"error"_s;
    // Stored trimmed it would be the empty password, which a single space signs in with.
    QTest::newRow("new password only spaces")
        << kAdminKey << u"admin@church.org"_s << QStringList{u"secret1"_s, u"   "_s, u"   "_s}
        << u"비밀번호가 입력되지 않았습니다."_s << u"error"_s;
    // The two new passwords are compared as typed, blanks included, although the value is trimmed
    // before it is stored. Trimming before the comparison would let this row through.
    QTest::newRow("confirmation without the spaces")
        << kAdminKey << u"admin@church.org"_s << QStringList{u"secret1"_s, u" new1 "_s, u"new1"_s} << kWrong
        << u"error"_s;
}

void TestChangePass::refusals()
{
    QFETCH(QString, churchcode);
    QFETCH(QString, userId);
    QFETCH(QStringList, boxes);
    QFETCH(QString, message);
    QFETCH(QString, icon);
    AccountContext().ChurchCode = churchcode;
    m_login->UserID()->setText(userId);
    press(boxes.at(0), boxes.at(1), boxes.at(2));
    // Comparing the whole list proves that exactly one box appeared. QCOMPARE leaves the function
    // on failure, so first() below is not reached with an empty list.
    QCOMPARE(m_prompts->texts(), QStringList{message});
    QCOMPARE(QString::fromLatin1(iconName(m_prompts->boxes.first().icon)), icon);
    QCOMPARE(m_prompts->boxes.first().buttons, Prompts::Buttons::Ok);
    // A refusal leaves the boxes as typed so that the user can correct them.
    QCOMPARE(boxTexts(), boxes);
    // Both accounts are checked, whichever one the row tried to change.
    QVERIFY(passwordIs(kAdminKey, u"secret1"_s));
    QVERIFY(passwordIs(u"test_0000"_s, u"test"_s));
}

void TestChangePass::change_data()
{
    QTest::addColumn<QString>("userId"); // the sign-in box as typed
    QTest::addColumn<QString>("typed");  // new password, typed twice
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << u"admin@church.org"_s << u"newpass"_s << u"newpass"_s;
    QTest::newRow("surrounding spaces trimmed") << u"admin@church.org"_s << u" newpass\t"_s << u"newpass"_s;
    // MySQL and MariaDB by default count a row as affected only when its value really changes.
    // Writing the same digest again can therefore report zero rows, which must not be mistaken for
    // an update that found no account.
    QTest::newRow("same as the old one still succeeds")
        << u"admin@church.org"_s << u"secret1"_s << u"secret1"_s;
    // The typed text holds a single quote, a backslash and a double quote, which would break or
    // alter a statement put together from strings. The emoji needs four bytes in UTF-8.
    QTest::newRow("quotes, backslash, Korean, emoji")
        << u"admin@church.org"_s << u"새'비\\\"번😀"_s << u"새'비\\\"번😀"_s;
    // The dialog reads the ID from the sign-in box with its blanks, and the update must still find
    // the row.
    QTest::newRow("signed in with spaces around the ID")
        << u"  admin@church.org\t"_s << u"newpass"_s << u"newpass"_s;
}

void TestChangePass::change()
{
    QFETCH(QString, userId);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    m_login->UserID()->setText(userId);
    press(u" secret1 "_s, typed, typed); // the current password is compared trimmed, as at sign-in
    QCOMPARE(m_prompts->texts(), QStringList{kChanged});
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "information");
    // Success empties the boxes, while a refusal keeps them.
    QCOMPARE(boxTexts(), QStringList({QString(), QString(), QString()}));
    QVERIFY(passwordIs(kAdminKey, stored));
    QVERIFY(passwordIs(u"test_0000"_s, u"test"_s));
    if (!stored.isEmpty()) {
        // Signing in now takes the new password.
        QCOMPARE(m_login->AuthenticUser(u"admin@church.org"_s, stored), 1);
        // The old password must stop working, except in the row where old and new are the same;
        // there the expected result is 1.
        QCOMPARE(m_login->AuthenticUser(u"admin@church.org"_s, u"secret1"_s), int(stored == u"secret1"_s));
    }
}

void TestChangePass::updateThatMatchedNothingIsNotSuccess_data()
{
    QTest::addColumn<QString>("change"); // a statement run after sign-in
    // The row's key moves from the suffix 1234 to 9999 while AccountContext keeps the old one. The
    // current password still verifies, but the update finds no row with the old key.
    QTest::newRow("account key changed since sign-in")
        << u"UPDATE CodeList SET churchcode = 'admin@church.org_9999' WHERE churchcode = 'admin@church.org_1234'"_s;
    // Here the row matches but the trigger raises an error. SQLSTATE 45000 is the general state
    // for errors raised by a user's own SQL.
    QTest::newRow("statement refused by the server")
        << u"CREATE TRIGGER refuse_update BEFORE UPDATE ON CodeList FOR EACH ROW"
           u" SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'"_s;
}

void TestChangePass::updateThatMatchedNothingIsNotSuccess()
{
    QFETCH(QString, change);
    m_db->exec(change);
    press(u"secret1"_s, u"newpass"_s, u"newpass"_s);
    QCOMPARE(m_prompts->texts(), QStringList{kChangeFailed});
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "warning");
    QCOMPARE(boxTexts(), QStringList({u"secret1"_s, u"newpass"_s, u"newpass"_s}));
    // Checked by ID and not with passwordIs(kAdminKey, ...), because in the first case no row has
    // that key any more.
    QCOMPARE(m_login->AuthenticUser(u"admin@church.org"_s, u"secret1"_s), 1);
    QCOMPARE(m_login->AuthenticUser(u"admin@church.org"_s, u"newpass"_s), 0);
}

void TestChangePass::verificationErrorReachesTheErrorBox()
{
    QStringList params = m_db->connectionParams();
    // The parameters are Name=value strings, so the anchored pattern changes the port entry alone.
    // Port 1 makes the connection fail; m_db keeps its own parameters, so the password can still
    // be checked below.
    params.replaceInStrings(QRegularExpression(u"^Port=.*"_s), u"Port=1"_s);
    m_dm->Connection1->Params = params;
    press(u"secret1"_s, u"newpass"_s, u"newpass"_s);
    QCOMPARE(m_prompts->boxes.size(), 1);
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "error");
    // The wording of a connection error comes from elsewhere and may vary, so the test rules out
    // the two fixed messages and does not demand an exact text.
    QVERIFY(m_prompts->boxes.first().text != kChanged && m_prompts->boxes.first().text != kWrong);
    QVERIFY(passwordIs(kAdminKey, u"secret1"_s));
}

void TestChangePass::showingEmptiesBoxesAndActivationFocusesEdit1()
{
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    press(u"secret2"_s, u"a"_s, u"a"_s); // refused: the boxes keep their contents
    QCOMPARE(boxTexts(), QStringList({u"secret2"_s, u"a"_s, u"a"_s}));
    QTest::mouseClick(m_dialog->findChild<QWidget*>(u"PicButton2"_s), Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    // Passwords typed before the dialog was closed must not reappear when it is shown again.
    m_dialog->show();
    QCOMPARE(boxTexts(), QStringList({QString(), QString(), QString()}));

    // Activated again after another window had the focus: back to Edit1.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    // Focus is moved away first; otherwise the final check could pass without the activation doing
    // anything.
    m_dialog->Edit3()->setFocus();
    QWidget other;
    other.show();
    other.activateWindow();
    // The other window must really become active, or activating the dialog again would be no
    // change and would trigger nothing.
    QVERIFY(QTest::qWaitForWindowActive(&other));
    m_dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    // Polls, because the focus follows the activation through the event loop and may arrive a
    // little later.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(m_dialog->Edit1()));
}

void TestChangePass::mainWindowShowsItModally()
{
    // TApplicationObjects builds its own set of these objects. m_prompts stays, so boxes from the
    // whole program are still recorded.
    m_dialog.reset();
    m_login.reset();
    m_dm.reset();
    AccountContext() = {};
    auto app = std::make_unique<TApplicationObjects>();
    // FormShow() does not return until the sign-in is over, so the input is queued beforehand and
    // runs inside the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
        app->LoginDialog()->UserID()->setText(u" admin@church.org"_s);
        app->LoginDialog()->Password()->setText(u"secret1"_s);
        app->LoginDialog()->OKBtnClick();
    });
    QVERIFY(app->MainForm()->FormShow());
    app->MainForm()->show();
    TFrmChangePass* dialog = app->PasswordDialog();

    // Recorded here and verified later, because a failing QVERIFY inside the lambda would leave
    // the lambda alone and not the test.
    bool wasModal = false;
    QTimer::singleShot(0, this, [&] {
        wasModal = QApplication::activeModalWidget() == dialog;
        dialog->Edit1()->setText(u"secret1"_s);
        dialog->Edit2()->setText(u"brand-new"_s);
        dialog->Edit3()->setText(u"brand-new"_s);
        QTest::mouseClick(dialog->findChild<QWidget*>(u"GlassButton1"_s), Qt::LeftButton);
        // Closing the dialog is what lets the click on Button1 below return, since that click
        // blocks while the modal dialog is open.
        QTest::mouseClick(dialog->findChild<QWidget*>(u"PicButton2"_s), Qt::LeftButton);
    });
    QTest::mouseClick(app->MainForm()->Controls().Button1, Qt::LeftButton);
    QVERIFY(wasModal);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(m_prompts->texts(), QStringList{kChanged});
    QVERIFY(passwordIs(kAdminKey, u"brand-new"_s));
    app->MainForm()->hide();
    // Destroyed before cleanup() takes the prompts away.
    app.reset();
}

QTEST_MAIN(TestChangePass)
#include "test_changepass.moc"
