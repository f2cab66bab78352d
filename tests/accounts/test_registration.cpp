// The registration window against a real database and the gateway emulator:
// the entry checks in their order, the duplicate check, the account row, the
// notice SMS with the operator's account, and the window's place beside the
// sign-in dialog.
#include "GatewayEmulator.h"
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "accounts/Authentication.h"
#include "accounts/Registration.h"
#include "accounts/UnitCreateAccount.h"
#include "accounts/UnitMainLogin.h"
#include "app/Application.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"
#include "platform/Shell.h"
#include "ui/SpreadSheetMain.h"
#include "ui/widgets/Memo.h"

#include <QJsonObject>
#include <barrier>
#include <thread>
#include <QLineEdit>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using Prompts::Answer;

namespace {

// Asked after all entry checks have passed and before anything is written. A refused entry
// therefore never shows this question.
const QString kConfirmation =
    u"입력하신 전화번호는 전화번호생성/유지서비스에 가입한 경우에만 변경이 가능합니다. 다시 확인하셨으면,"
    u"\r\n\r\n 진행하시겠습니까?"_s;
const QString kCreated = u"사용 신청에 따른 서버 세팅 완료. 충전 후 바로 사용하실 수 있습니다."_s;
// The refusal when applying with a registered ID. The separate duplicate check button uses a
// different text for the same finding.
const QString kExists = u"입력한 Email이 존재합니다. 다른 Email을 입력해주시기 바랍니다."_s;
const QString kBadEmail = u"E-mail 주소가 올바르지 않습니다."_s;
const QString kBadCode = u"암호화코드를 숫자4자리로 입력하세요"_s;
// Shown when the entries pass the window's checks but the database refuses the row.
const QString kEntryError = u"입력 정보에 오류가 있습니다. 다시 확인하신 후 신청하시기 바랍니다."_s;
// The operator's notification account. The emulator and the deployment settings get the same pair,
// and it differs from the account of the organisation that signs in, so a request shows whose
// account it used.
const QString kNotifySid = u"AC11112222333344445555666677778888"_s;
const QString kNotifyToken = u"9f8e7d6c5b4a39281706f5e4d3c2b1a0"_s;
const QString kNotifyFrom = u"+12025550199"_s;

// Box name -> text; boxes not named keep the valid entries below.
using Entries = QMap<QString, QString>;
// These entries pass every check, so a test row changes just the boxes it is about and any refusal
// comes from that change.
const Entries kValid = {
    {u"EditR3"_s, u"new@church.org"_s}, {u"EditR5"_s, u"pass1"_s},  {u"Edit1"_s, u"pass1"_s},
    {u"EditR8"_s, u"1234"_s},           {u"EditR1"_s, u"홍길동"_s}, {u"EditR21"_s, u"1"_s},
    {u"EditR22"_s, u"2145550100"_s},
};

// Overlays the given boxes on kValid. with({{"EditR8", "123"}}) yields a short code and six valid
// entries. A name that is not a real box is added as well, and fill() then aborts on it in box().
Entries with(Entries changes)
{
    Entries e = kValid;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        e[it.key()] = it.value();
    return e;
}

QString formField(const QJsonObject& request, const QString& name)
{
    // The body is a URL-encoded form, and FullyDecoded turns %2B back into the plus sign of a
    // phone number. QUrlQuery does not read a bare plus as a space.
    return QUrlQuery(request.value(u"body"_s).toString()).queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

// addColumn and QFETCH carry the map as a Qt metatype. The macro specialises a Qt template and so
// must stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Entries)

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startsEmptyWithLimitsAndFixedText();
    void validateInput_data();
    void validateInput();
    void duplicateCheck_data();
    void duplicateCheck();
    void applyCreatesTheAccountAndSendsTheNotice_data();
    void applyCreatesTheAccountAndSendsTheNotice();
    void secondApplyIsRefused();
    void twoClientsRegisteringOneIdAtOnce();
    void anyAnswerButYesCancels();
    void oversizedEntriesAreRefusedByTheDatabase();
    void transportFailureAfterTheAccountIsCreated();
    void webPagesAndClose();
    void shownBesideTheSignInAndHiddenBySignIn();

private:
    void fill(const Entries& entries);
    // Clicks the button and returns when the handler is done, because ScriptedPrompts answers the
    // boxes that would otherwise wait for a user.
    void apply() { QTest::mouseClick(box<QWidget>(u"RegistBtn"_s), Qt::LeftButton); }
    // Looks a control up by object name and class. A misspelt name stops the run with that name in
    // the message, where a null pointer would just crash.
    template <class W = QLineEdit> W* box(const QString& name) const
    {
        W* w = m_window->findChild<W*>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }
    QString focused() const
    {
        // Asks the window for its own focus child, which it remembers even while it is not the
        // active window. That is why init() needs the window exposed but not active.
        QWidget* w = m_window->focusWidget();
        return w ? w->objectName() : QString();
    }
    // Counts rows of every kind. After init() the result is 1, the administrator.
    int accountRows() const { return m_db->scalar(u"SELECT COUNT(*) FROM CodeList"_s).toInt(); }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<GatewayEmulator> m_gateway;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TFrmCreateAccount> m_window;
};

void TestRegistration::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"registration"_s);
    GatewayEmulator::Options options;
    options.sid = kNotifySid;
    options.token = kNotifyToken;
    // One emulator serves all tests of the class; init() clears its recorded requests so that each
    // test can compare total counts.
    m_gateway = std::make_unique<GatewayEmulator>(options);
    m_gateway->start();
}

void TestRegistration::cleanupTestCase()
{
    m_gateway.reset();
}

void TestRegistration::init()
{
    m_db->clearTables();
    m_db->addAccount({}); // admin@church.org
    m_gateway->clearRequests();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", m_home->path().toUtf8());
    AccountContext() = {};
    // The settings are built afresh and assigned as a whole, which also undoes the gateway address
    // that the transport failure test replaces.
    DeploymentSettings d = m_db->deployment();
    d.NotifyAccountSid = kNotifySid;
    d.NotifyAuthToken = kNotifyToken;
    d.NotifyFromNumber = kNotifyFrom;
    d.TwilioBaseAddress = m_gateway->baseAddress();
    d.CaFile = m_gateway->caFile();
    d.SupportEmail = u"help@merolin.example"_s;
    // Must be in place before the window is built below, whose information text quotes the support
    // address.
    Deployment() = d;
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_dm = std::make_unique<TDM>();
    m_dm->Connection1->Params = m_db->connectionParams();
    m_window = std::make_unique<TFrmCreateAccount>();
    m_window->show();
    // When this fails, Qt Test skips the test function, so no test runs against a window that
    // never appeared.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestRegistration::cleanup()
{
    m_window.reset();
    m_dm.reset();
    m_prompts.reset();
    // The opener set in webPagesAndClose() refers to a local list of that test and must not
    // outlive it.
    Shell::setOpener(nullptr);
}

void TestRegistration::fill(const Entries& entries)
{
    // setText() does not apply an input validator, so it behaves like a paste and can bring
    // letters into the code box. A maximum length still cuts the text.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        box(it.key())->setText(it.value());
}

void TestRegistration::startsEmptyWithLimitsAndFixedText()
{
    for (const QString& name : {u"EditR3"_s, u"EditR5"_s, u"Edit1"_s, u"EditR8"_s, u"EditR1"_s, u"EditR22"_s})
        QVERIFY2(box(name)->text().isEmpty(), qPrintable(name));
    // The country code is the one box that starts filled.
    QCOMPARE(box(u"EditR21"_s)->text(), u"1"_s);
    for (const QString& name : {u"EditR5"_s, u"Edit1"_s, u"EditR8"_s})
        QCOMPARE(box(name)->echoMode(), QLineEdit::Password);

    // Only digits can be typed into the code, four at most; a paste is not filtered.
    QLineEdit* code = box(u"EditR8"_s);
    code->setFocus();
    // The letters, space, dash and dot are rejected, which leaves 1, 2, 3, 4 and 5. The 5 is
    // beyond the four-character limit, so 1234 remains.
    QTest::keyClicks(code, u"1a2 b-3.45"_s);
    QCOMPARE(code->text(), u"1234"_s);
    // Six digits are set and four remain, which shows that the limit holds for text set by the
    // program too.
    box(u"EditR21"_s)->setText(u"123456"_s);
    QCOMPARE(box(u"EditR21"_s)->text(), u"1234"_s);
    box(u"EditR22"_s)->setText(QString(20, u'9'));
    QCOMPARE(box(u"EditR22"_s)->text().size(), 15);

    auto* memo = box<TMemo>(u"Memo1"_s);
    // The memo separates its lines with CR LF; splitting on LF alone would leave a CR at the end
    // of each line and fail the comparisons below.
    const QStringList lines = memo->Text().split(u"\r\n"_s);
    QCOMPARE(lines.size(), 13);
    QCOMPARE(lines.at(0), u" 안녕하세요!"_s);
    QCOMPARE(lines.at(7), u"    <<회신번호: xxx-xxx-xxxx>>"_s);
    // This line is made from Deployment().SupportEmail, as set in init().
    QCOMPARE(lines.at(11), u"  문의: help@merolin.example"_s);
    QCOMPARE(lines.at(12), QString(128, u'-'));
    // Every line is on screen: nothing to scroll.
    QCOMPARE(memo->verticalScrollBar()->maximum(), 0);
    QCOMPARE(m_window->windowTitle(), u"Merolin for LMS (Long Message Service) "_s);
}

void TestRegistration::validateInput_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus"); // empty: the focus stays in EditR22
    // When true, the test first inserts a row of another kind (codeId 4) with the ID being tried.
    QTest::addColumn<bool>("otherKindOfRow");

    const QString noName = u"관리자 성명을 입력해 주세요."_s;
    const QString noPhone = u"연락처를 입력해 주세요."_s;
    QTest::newRow("name blank") << with({{u"EditR1"_s, u" \t "_s}}) << noName << u"EditR1"_s << false;
    // Name, e-mail and number are all missing, but the one message is about the name: the checks
    // stop at the first fault.
    QTest::newRow("name checked before everything")
        << with({{u"EditR1"_s, QString()}, {u"EditR3"_s, QString()}, {u"EditR22"_s, QString()}}) << noName
        << u"EditR1"_s << false;
    // A missing number sends the focus to EditR21, the first box of the phone number, and not to
    // the empty box itself.
    QTest::newRow("number missing") << with({{u"EditR22"_s, u"  "_s}}) << noPhone << u"EditR21"_s << false;
    // The e-mail is empty too, so this row fixes the order: phone number first, then e-mail.
    QTest::newRow("country code missing, before the e-mail")
        << with({{u"EditR21"_s, QString()}, {u"EditR3"_s, QString()}}) << noPhone << u"EditR21"_s << false;
    QTest::newRow("e-mail blank") << with({{u"EditR3"_s, u"   "_s}}) << u"Email을 입력해 주세요."_s
                                  << u"EditR3"_s << false;
    QTest::newRow("no @") << with({{u"EditR3"_s, u"new.church.org"_s}}) << kBadEmail << u"EditR3"_s << false;
    QTest::newRow("no dot") << with({{u"EditR3"_s, u"new@church"_s}}) << kBadEmail << u"EditR3"_s << false;
    // Holds both an @ and a dot and so passes the format check, which leaves the length check as
    // the one to refuse it.
    QTest::newRow("three characters with @ and .")
        << with({{u"EditR3"_s, u"a@."_s}}) << u"아이디는 4자 이상이어야 합니다."_s << u"EditR3"_s << false;
    // Seven characters as typed but three after trimming, so the length has to be taken from the
    // trimmed ID.
    QTest::newRow("three characters inside spaces")
        << with({{u"EditR3"_s, u"  a@.  "_s}}) << u"아이디는 4자 이상이어야 합니다."_s << u"EditR3"_s
        << false;
    // The code is too short as well; the password message shows that the password is checked
    // before the code.
    QTest::newRow("password of three")
        << with({{u"EditR5"_s, u"abc"_s}, {u"Edit1"_s, u"abc"_s}, {u"EditR8"_s, u"12"_s}})
        << u"비밀번호는 4자리 이상이어야 합니다."_s << u"EditR5"_s << false;
    // Seven characters with the blanks, three without. Counting the blanks would accept a password
    // that is stored with three characters.
    QTest::newRow("password of three inside spaces")
        << with({{u"EditR5"_s, u"  abc  "_s}, {u"Edit1"_s, u"  abc  "_s}})
        << u"비밀번호는 4자리 이상이어야 합니다."_s << u"EditR5"_s << false;
    QTest::newRow("confirmation differs in case")
        << with({{u"EditR5"_s, u"Pass1"_s}, {u"Edit1"_s, u"pass1"_s}}) << u"비밀번호가 일치하지 않습니다."_s
        << u"Edit1"_s << false;
    QTest::newRow("code 123") << with({{u"EditR8"_s, u"123"_s}}) << kBadCode << u"EditR8"_s << false;
    // Four characters long, so a check of the length alone would accept it; every character must
    // be a digit.
    QTest::newRow("code pasted 12 4") << with({{u"EditR8"_s, u"12 4"_s}}) << kBadCode << u"EditR8"_s << false;
    QTest::newRow("code pasted with a letter")
        << with({{u"EditR8"_s, u"12a4"_s}}) << kBadCode << u"EditR8"_s << false;
    // All entries are well formed, so this refusal comes from the database lookup. The empty focus
    // value means that the focus does not move.
    QTest::newRow("e-mail registered")
        << with({{u"EditR3"_s, u"admin@church.org"_s}}) << kExists << QString() << false;
    QTest::newRow("e-mail registered, typed with spaces")
        << with({{u"EditR3"_s, u" admin@church.org\t"_s}}) << kExists << QString() << false;
    // An ID is taken whatever kind of row holds it, not just by another administrator.
    QTest::newRow("e-mail registered under another kind of row")
        << with({{u"EditR3"_s, u"member@church.org"_s}}) << kExists << QString() << true;
}

void TestRegistration::validateInput()
{
    QFETCH(Entries, entries);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    QFETCH(bool, otherKindOfRow);
    if (otherKindOfRow) {
        TestDatabase::Account member;
        member.id = u"member@church.org"_s;
        member.codeId = 4;
        m_db->addAccount(member);
    }
    // Counted after the extra row went in, so the comparison at the end holds for both kinds of
    // case.
    const int before = accountRows();
    fill(entries);
    // Gives the focus a known starting point, so that a move to the faulty box, or the lack of
    // one, can be seen.
    box(u"EditR22"_s)->setFocus();
    apply();
    // A single message also proves that the confirmation question was not asked.
    QCOMPARE(m_prompts->texts(), QStringList{message});
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "warning");
    QCOMPARE(m_prompts->boxes.first().buttons, Prompts::Buttons::Ok);
    QCOMPARE(focused(), focus.isEmpty() ? u"EditR22"_s : focus);
    QCOMPARE(accountRows(), before);
    QCOMPARE(m_gateway->requests().size(), 0);
}

void TestRegistration::duplicateCheck_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    const QString free = u"Email을 사용할 수 있습니다."_s;
    const QString taken = u"이미 등록된 Email입니다."_s;
    QTest::newRow("new address") << u"new@church.org"_s << free << u"EditR5"_s;
    // The dot may stand anywhere in the address; it need not follow the @.
    QTest::newRow("dot before @ is enough") << u"x.y@z"_s << free << u"EditR5"_s;
    // A single quote, a backslash and a double quote must reach the lookup as plain text, without
    // ending or changing the statement.
    QTest::newRow("quotes and backslash") << u"o'hara\\\"@church.org"_s << free << u"EditR5"_s;
    QTest::newRow("no dot") << u"new@church"_s << kBadEmail << u"EditR3"_s;
    QTest::newRow("empty") << QString() << kBadEmail << u"EditR3"_s;
    QTest::newRow("registered") << u"admin@church.org"_s << taken << u"EditR3"_s;
    QTest::newRow("registered, typed with spaces") << u"  admin@church.org "_s << taken << u"EditR3"_s;
    QTest::newRow("registered under another kind of row") << u"member@church.org"_s << taken << u"EditR3"_s;
}

void TestRegistration::duplicateCheck()
{
    QFETCH(QString, id);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    TestDatabase::Account member;
    member.id = u"member@church.org"_s;
    member.codeId = 4;
    m_db->addAccount(member);
    box(u"EditR3"_s)->setText(id);
    // EditR1 is neither of the two expected targets, so the focus has to move in every row for the
    // test to pass.
    box(u"EditR1"_s)->setFocus();
    QTest::mouseClick(box<QWidget>(u"Button1"_s), Qt::LeftButton);
    QCOMPARE(m_prompts->texts(), QStringList{message});
    // The icon is a warning even when the address is free; the text alone tells the two outcomes
    // apart.
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "warning");
    QCOMPARE(focused(), focus);
    // The administrator and the member added above: the check reads but writes nothing.
    QCOMPARE(accountRows(), 2);
}

void TestRegistration::applyCreatesTheAccountAndSendsTheNotice_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("userId");
    // A plus sign, the trimmed country code and the trimmed number, joined with nothing between
    // them.
    QTest::addColumn<QString>("replyNumber");
    // The trimmed ID, an underscore and the four-digit code.
    QTest::addColumn<QString>("churchcode");
    // The zeros must survive, so the code has to be handled as text and not as a number. Four
    // characters is also the shortest password allowed.
    QTest::newRow("plain, code 0000, four-character password")
        << with({{u"EditR5"_s, u"abcd"_s}, {u"Edit1"_s, u"abcd"_s}, {u"EditR8"_s, u"0000"_s}})
        << u"new@church.org"_s << u"+12145550100"_s << u"new@church.org_0000"_s;
    // Stored as sign-in compares it: without the blanks around it.
    QTest::newRow("password typed with spaces around it")
        << with({{u"EditR5"_s, u"  abcd \t"_s}, {u"Edit1"_s, u"  abcd \t"_s}})
        << u"new@church.org"_s << u"+12145550100"_s << u"new@church.org_1234"_s;
    // Blanks around each part go, but dashes inside the number stay, both in the stored value and
    // in the recipient of the notice.
    QTest::newRow("ID and number parts typed with spaces, dashes kept")
        << with({{u"EditR3"_s, u"  new@church.org\t"_s},
                 {u"EditR21"_s, u" 1 "_s},
                 {u"EditR22"_s, u" 214-555-0100 "_s}})
        << u"new@church.org"_s << u"+1214-555-0100"_s << u"new@church.org_1234"_s;
    QTest::newRow("quotes, backslashes, Korean and emoji stored literally")
        << with({{u"EditR3"_s, u"o'hara\\\"교회@church.org"_s},
                 {u"EditR5"_s, u"p'w\\\"😀"_s},
                 {u"Edit1"_s, u"p'w\\\"😀"_s},
                 {u"EditR1"_s, u"김'철\\수 😀 \"; DROP TABLE CodeList; --"_s},
                 {u"EditR22"_s, u"214'55\\0😀"_s}})
        << u"o'hara\\\"교회@church.org"_s << u"+1214'55\\0😀"_s << u"o'hara\\\"교회@church.org_1234"_s;
}

void TestRegistration::applyCreatesTheAccountAndSendsTheNotice()
{
    QFETCH(Entries, entries);
    QFETCH(QString, userId);
    QFETCH(QString, replyNumber);
    QFETCH(QString, churchcode);
    fill(entries);
    // One scripted answer is enough, because the second box offers OK and nothing to choose.
    m_prompts->answers = {Answer::Yes};
    // Widened by a second on both sides. A creation time of 12:00:00.7 stored as 12:00:00 would
    // otherwise seem to lie before the click.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    apply();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    QCOMPARE(m_prompts->texts(), QStringList({kConfirmation, kCreated}));
    QCOMPARE(iconName(m_prompts->boxes.at(0).icon), "information");
    QCOMPARE(m_prompts->boxes.at(0).buttons, Prompts::Buttons::YesNo);
    QCOMPARE(iconName(m_prompts->boxes.at(1).icon), "information");
    QCOMPARE(m_prompts->boxes.at(1).buttons, Prompts::Buttons::Ok);

    QSqlQuery q(m_db->admin());
    // Leaving out the administrator's key selects just the new row. The last column is a condition
    // on three fields and comes back as 1 when all of them are NULL.
    QVERIFY(q.prepare(u"SELECT CodeID, CodeFValue, CodeSValue = PASSWORD(?), CodeCharged, CodeCharged2,"
                      u" CodeUserName, CodeLevel, churchcode, IsTrial, RegTrial,"
                      u" twilioSID IS NULL AND twilioToken IS NULL AND twilioNumber IS NULL"
                      u" FROM CodeList WHERE churchcode <> 'admin@church.org_1234'"_s));
    // The expected password is trimmed here because the stored digest is made from the trimmed
    // text.
    q.addBindValue(entries.value(u"EditR5"_s).trimmed());
    QVERIFY(q.exec());
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 3);
    QCOMPARE(q.value(1).toString(), userId);
    QCOMPARE(q.value(2).toInt(), 1);
    QCOMPARE(q.value(3).toString(), replyNumber);
    // NULL would also convert to an empty string, so the next comparison alone could not tell the
    // two apart.
    QVERIFY(!q.value(4).isNull());
    QCOMPARE(q.value(4).toString(), QString());
    QCOMPARE(q.value(5).toString(), entries.value(u"EditR1"_s));
    QCOMPARE(q.value(6).toInt(), 0);
    QCOMPARE(q.value(7).toString(), churchcode);
    QCOMPARE(q.value(8).toInt(), 0);
    const QDateTime created = q.value(9).toDateTime();
    QVERIFY2(created >= before && created <= after, qPrintable(created.toString(Qt::ISODate)));
    // The new account has no gateway account or number of its own yet.
    QCOMPARE(q.value(10).toInt(), 1);
    // No further row: one click creates one account.
    QVERIFY(!q.next());

    // The new administrator can sign in with the ID as typed (sign-in trims it).
    QCOMPARE(AuthenticUser(*m_dm->Query1, entries.value(u"EditR3"_s), entries.value(u"EditR5"_s)), 1);
    // With or without the blanks the password is accepted, since sign-in trims what is typed and
    // the stored one was trimmed as well.
    QCOMPARE(AuthenticUser(*m_dm->Query1, entries.value(u"EditR3"_s), entries.value(u"EditR5"_s).trimmed()), 1);

    // The notice goes out through the operator's notification account.
    const QJsonArray requests = m_gateway->requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject r = requests.first().toObject();
    // The account appears both in the path and as the user of the request's authentication; both
    // must be the operator's.
    QCOMPARE(r.value(u"path"_s).toString(), u"/2010-04-01/Accounts/"_s + kNotifySid + u"/Messages.json"_s);
    QCOMPARE(r.value(u"auth_user"_s).toString(), kNotifySid);
    QCOMPARE(formField(r, u"To"_s), replyNumber);
    QCOMPARE(formField(r, u"From"_s), kNotifyFrom);
    // The message quotes the trimmed ID and not the text of the box. The two spaces in the middle
    // are part of the expected text.
    QCOMPARE(formField(r, u"Body"_s),
             u"귀하의 ID("_s + userId + u") 계정이 생성되었습니다. 번호 생성신청  후 충전하시기 바랍니다."_s);
    // The entries stay as they were.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        QCOMPARE(box(it.key())->text(), it.value());
}

void TestRegistration::secondApplyIsRefused()
{
    fill(kValid);
    m_prompts->answers = {Answer::Yes};
    apply();
    QCOMPARE(m_prompts->texts(), QStringList({kConfirmation, kCreated}));
    m_prompts->clear();
    // This answer is not used: the duplicate is found before the question. If the question did
    // appear, Yes would let the registration go on and the checks below would catch it.
    m_prompts->answers = {Answer::Yes};
    apply();
    QCOMPARE(m_prompts->texts(), QStringList{kExists});
    QCOMPARE(accountRows(), 2);
    // The one request belongs to the first registration; the refused one sends nothing.
    QCOMPARE(m_gateway->requests().size(), 1);
}

void TestRegistration::anyAnswerButYesCancels()
{
    fill(kValid);
    // The second round also checks the first: had No created the account, the next click would
    // report a duplicate and not ask again.
    for (const Answer answer : {Answer::No, Answer::Cancel}) {
        m_prompts->answers = {answer};
        apply();
    }
    QCOMPARE(m_prompts->texts(), QStringList({kConfirmation, kConfirmation}));
    QCOMPARE(accountRows(), 1);
    QCOMPARE(m_gateway->requests().size(), 0);
}

void TestRegistration::oversizedEntriesAreRefusedByTheDatabase()
{
    // Longer than the columns: the statement fails as a whole, nothing is
    // written and no notice goes out.
    const QString longId = QString(994, u'x') + u"@a.org"_s;
    // Each round starts from the valid entries, so the long name of the first is gone when the
    // long ID of the second is tried. That ID has 994 + 6 = 1000 characters.
    for (const Entries& entries :
         {with({{u"EditR1"_s, QString(1000, u'가')}}), with({{u"EditR3"_s, longId}})}) {
        m_prompts->clear();
        fill(entries);
        m_prompts->answers = {Answer::Yes};
        apply();
        // The window's own checks let these lengths pass, so the question is asked and the refusal
        // comes only afterwards.
        QCOMPARE(m_prompts->texts(), QStringList({kConfirmation, kEntryError}));
        QCOMPARE(iconName(m_prompts->boxes.at(1).icon), "warning");
    }
    QCOMPARE(accountRows(), 1);
    QCOMPARE(m_gateway->requests().size(), 0);
}

void TestRegistration::transportFailureAfterTheAccountIsCreated()
{
    // Changed after the window was built, so the address has to be read when the notice is sent.
    // init() sets it back for the next test.
    Deployment().TwilioBaseAddress = u"https://127.0.0.1:1"_s; // nothing listens there
    fill(kValid);
    m_prompts->answers = {Answer::Yes};
    apply();
    // The question, the success message and then the send error. The account is reported as
    // created before the notice is tried.
    QCOMPARE(m_prompts->boxes.size(), 3);
    QCOMPARE(m_prompts->boxes.at(1).text, kCreated);
    QCOMPARE(iconName(m_prompts->boxes.at(2).icon), "error");
    // An error text may quote details of the request, but the account's token must not reach the
    // screen.
    QVERIFY(!m_prompts->boxes.at(2).text.contains(kNotifyToken));
    // The failed notice does not undo the registration: the account remains.
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM CodeList WHERE CodeFValue = 'new@church.org'"_s).toInt(), 1);
    // The window stays usable: the next apply is refused as a duplicate.
    m_prompts->clear();
    // No answer is scripted, because a duplicate is refused before any question.
    apply();
    QCOMPARE(m_prompts->texts(), QStringList{kExists});
}

void TestRegistration::webPagesAndClose()
{
    QStringList opened;
    // Records the addresses instead of starting a browser.
    Shell::setOpener([&](const QString& a) { opened << a; });
    QTest::mouseClick(box<QWidget>(u"BitBtn1"_s), Qt::LeftButton);
    QTest::mouseClick(box<QWidget>(u"BitBtn2"_s), Qt::LeftButton);
    QCOMPARE(opened,
             QStringList({u"https://www.merolin.example/product/add-fund-for-long-message-service/"_s,
                          u"https://www.merolin.example/product/monthly-fee-for-using-a-phone-number/"_s}));

    fill(kValid);
    QTest::mouseClick(box<QWidget>(u"BitBtn8"_s), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());
    m_window->show();
    // Closing merely hides the window, and showing it again keeps the entries, unlike the password
    // dialog, which starts empty.
    for (auto it = kValid.cbegin(); it != kValid.cend(); ++it)
        QCOMPARE(box(it.key())->text(), it.value());
    QVERIFY(m_prompts->boxes.isEmpty());
}

void TestRegistration::shownBesideTheSignInAndHiddenBySignIn()
{
    // The whole program: the window is reached from the sign-in dialog, and
    // its notice never borrows the main window's gateway client.
    m_window.reset();
    m_dm.reset();
    // Creates its own data module and windows, which is why the ones from init() are released
    // first. The emulator and the prompts stay in use.
    auto app = std::make_unique<TApplicationObjects>();
    TFrmMainLoginDlg* login = app->LoginDialog();
    TFrmCreateAccount* window = app->RegistrationWindow();
    QVERIFY(window && app->PasswordDialog());
    QVERIFY(!window->isVisible());

    // Queued before FormShow(), which waits for the sign-in to end; the steps run while the
    // sign-in dialog is open.
    QTimer::singleShot(0, this, [&] {
        QTest::mouseClick(login->findChild<QWidget*>(u"Image5"_s), Qt::LeftButton);
        QVERIFY(window->isVisible());
        QVERIFY(!window->isModal());
        // Being a child of the sign-in dialog keeps the window usable, since a modal dialog does
        // not block its own child windows.
        QCOMPARE(window->parentWidget(), static_cast<QWidget*>(login));
        login->UserID()->setText(u"admin@church.org"_s);
        login->Password()->setText(u"secret1"_s);
        login->OKBtnClick();
    });
    QVERIFY(app->MainForm()->FormShow());
    QVERIFY(!window->isVisible()); // signed in: the window is gone

    TTwilioSMS* smsg = app->MainForm()->smsg();
    // After the sign-in the main window's client holds the account of the organisation. It is
    // compared again at the end to show that the registration left it alone.
    QCOMPARE(smsg->App.Key(), u"AC0123456789abcdef0123456789abcdef"_s);
    // box() and fill() work on m_window, which is gone, so the boxes are looked up in the
    // program's own window.
    for (auto it = kValid.cbegin(); it != kValid.cend(); ++it)
        window->findChild<QLineEdit*>(it.key())->setText(it.value());
    m_prompts->clear();
    m_prompts->answers = {Answer::Yes};
    // The window is hidden by now, so its handler is called directly instead of through a click.
    window->MoveBtnClick();
    QCOMPARE(m_prompts->texts(), QStringList({kConfirmation, kCreated}));
    const QJsonArray requests = m_gateway->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().toObject().value(u"auth_user"_s).toString(), kNotifySid);
    // The organisation's client still carries the organisation's account.
    QCOMPARE(smsg->App.Key(), u"AC0123456789abcdef0123456789abcdef"_s);
    QCOMPARE(smsg->App.Secret(), u"0123456789abcdef0123456789abcdef"_s);
    QCOMPARE(smsg->App.Name(), u"+15005550006"_s);
    // Takes the program down while the prompts still exist; cleanup() resets them afterwards.
    app.reset();
}

// Two clients, each with its own link, register the same ID at the same
// moment, many times over: one registration goes in, the other finds the ID
// taken; never two accounts of one ID.
void TestRegistration::twoClientsRegisteringOneIdAtOnce()
{
    // Two clients rarely collide in a single try, so one round could pass by luck. Each round uses
    // a new ID.
    constexpr int rounds = 25;
    const QStringList params = m_db->connectionParams();
    std::barrier start(2);
    // Each thread appends to its own vector, so no lock is needed; the results are read after
    // join().
    std::vector<Registration::InsertResult> results[2];
    const auto client = [&](int which) {
        // Created inside the lambda, hence in the thread that uses it: a Qt SQL connection must
        // not be shared between threads.
        TConnection link;
        link.Params = params;
        TQuery query(&link, u"Register"_s);
        for (int round = 0; round < rounds; ++round) {
            Registration::AccountRow row;
            row.id = u"race%1@church.org"_s.arg(round);
            row.password = u"abcd"_s;
            row.replyNumber = u"+12145550100"_s;
            row.name = u"client %1"_s.arg(which);
            // The two clients get different keys, ending in 1230 and 1231, so it is the shared ID
            // and not an equal churchcode that has to stop the second one.
            row.churchcode = row.id + u"_123"_s + QString::number(which);
            row.createdAt = QDateTime::currentDateTime();
            // Both threads wait here and then register together. They must run the same number of
            // rounds, or one would wait forever for the other.
            start.arrive_and_wait();
            results[which].push_back(Registration::RegisterAccount(query, row));
        }
    };
    std::thread other(client, 1);
    // The second client runs in the test's own thread. The checks come after join(), so no Qt Test
    // macro is used from the other thread.
    client(0);
    other.join();
    for (int round = 0; round < rounds; ++round) {
        const auto a = results[0].at(size_t(round));
        const auto b = results[1].at(size_t(round));
        // Either client may win, but one must get Done and the other Exists. Two successes fail
        // the test, and so does any other result, such as a database error for the loser.
        QVERIFY2((a == Registration::InsertResult::Done && b == Registration::InsertResult::Exists)
                     || (a == Registration::InsertResult::Exists && b == Registration::InsertResult::Done),
                 qPrintable(u"round %1: %2 and %3"_s.arg(round).arg(int(a)).arg(int(b))));
        // Counts the rows themselves, so the test does not rest on the results the clients report.
        QCOMPARE(m_db->scalar(u"select count(*) from CodeList where CodeFValue = ?"_s,
                              {u"race%1@church.org"_s.arg(round)}).toInt(), 1);
    }
}

// The windows need a full QApplication, which this macro creates. The moc file is included because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestRegistration)
#include "test_registration.moc"
