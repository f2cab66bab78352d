// The main window's navigation and wiring, signed in against a real database
// and the gateway emulator: pages, web pages, the send buttons, the grids.
#include "GatewayEmulator.h"
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "accounts/UnitCreateAccount.h"
#include "accounts/UnitMainLogin.h"
#include "app/Application.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/MessageLength.h"
#include "platform/IniFile.h"
#include "platform/QtPrompts.h"
#include "platform/Shell.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/send/RecipientCheckPanel.h"
#include "ui/send/SendStrip.h"
#include "ui/SpreadSheetMain.h"
#include "ui/history/HistoryPage.h"
#include "ui/inbox/InboxModel.h"
#include "ui/inbox/InboxPage.h"
#include "ui/widgets/Memo.h"
#include "ui_SpreadSheetMain.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QWheelEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QUrlQuery>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QElapsedTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QUrl>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

using namespace Qt::StringLiterals;
using Prompts::Answer;

namespace {
// 15:00 in New York, 12:00 in Los Angeles, 09:00 in Honolulu.
const QDateTime kDaytime(QDate(2026, 6, 10), QTime(19, 0), Qt::UTC);
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pagesCountTheHiddenOne();
    void missingJournalIsToldOnceOnTheHistoryTab_data();
    void missingJournalIsToldOnceOnTheHistoryTab();
    void historyReloadsOnEverySelection();
    void webPagesOpenUnderTheBaseAddress();
    void singleSendFromTheRightPanel();
    void sheetBatchFromTheWorkbook();
    void sendButtonsAreDisabledWhileSending();
    void leavingDuringASendAsksFirst_data();
    void leavingDuringASendAsksFirst();
    void sendEndingWhileAskedStillLeaves();
    void closingWithMessagesInDoubtSaysSoFirst();
    void closingDuringALookUpLeavesAtOnce();
    void fileOpenedDuringABatchChangesNothingSent();
    void notSentRecipientsGoToANewSheet();
    void messageCountersFollowTheText();
    void recipientCheckListsAndGoesToTheCell();
    void inboxCountsReadsAndAnswers();
    void inputControlsHaveNames();
    void tabListLeavesTheHiddenPageOut();
    void sheetMenusActOnTheSelection();
    void editKeysBelongToTheSheetOnly();
    void droppedFileOpensAndIsRemembered();
    void sendStripKeepsItsPlace();
    void stripAnnouncesProgressAtItsPace();
    void sendFromTheKeyboardAlone();
    void memberGridFillsTheNumberBox();
    void hiddenPageIsNeverShownByTheUser_data();
    void hiddenPageIsNeverShownByTheUser();
    void tabLeavesEveryMemo_data();
    void tabLeavesEveryMemo();
    void controlsHaveTheirFontAndWeight_data();
    void controlsHaveTheirFontAndWeight();
    void boxesFromTheRegistrationWindowUseOrdinaryColours();
    void panelsFitFromSmallToLarge_data();
    void panelsFitFromSmallToLarge();

private:
    Ui::TSpreadSheetFormContent& c() { return m_app->MainForm()->Controls(); }
    bool sending() { return m_app->MainForm()->Session().Busy(); }
    // A sheet of `count` recipients and a filled left panel.
    void signIn();
    void fillSheet(int count)
    {
        QList<QStringList> rows;
        for (int i = 0; i < count; ++i)
            rows.append({u"수신자%1"_s.arg(i + 1), u"21455501%1"_s.arg(i, 2, 10, QLatin1Char('0'))});
        m_app->MainForm()->Workbook().setCellTexts(0, 0, rows);
        c().Edit2->setText(u"새벽교회"_s);
        c().Memo1->SetText(u"안내"_s);
    }
    int logRows() { return m_db->scalar(u"select count(*) from smslog"_s).toInt(); }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<GatewayEmulator> m_emulator;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TApplicationObjects> m_app;
    QStringList m_opened;
};

void TestMainWindow::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"mainwindow"_s);
    // Answers take a little while, so that a send is still under way when the
    // test acts on the window.
    GatewayEmulator::Options options;
    options.latencyMs = 40;
    m_emulator = std::make_unique<GatewayEmulator>(options);
    m_emulator->start();
    Shell::setOpener([this](const QString& a) { m_opened << a; });
}

void TestMainWindow::init()
{
    m_db->clearTables();
    TestDatabase::Account account;
    account.sid = m_emulator->options().sid;
    account.token = m_emulator->options().token;
    m_db->addAccount(account);
    m_emulator->clearRequests();
    m_opened.clear();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", m_home->path().toUtf8());
    AccountContext() = {};
    DeploymentSettings d = m_db->deployment();
    d.TwilioBaseAddress = m_emulator->baseAddress();
    d.CaFile = m_emulator->caFile();
    d.ConcurrentSends = 2;
    Deployment() = d;
    m_prompts = std::make_unique<ScriptedPrompts>();
    signIn();
}

void TestMainWindow::signIn()
{
    m_app = std::make_unique<TApplicationObjects>();
    QTimer::singleShot(0, this, [this] {
        m_app->LoginDialog()->UserID()->setText(u"admin@church.org"_s);
        m_app->LoginDialog()->Password()->setText(u"secret1"_s);
        m_app->LoginDialog()->OKBtnClick();
    });
    QVERIFY(m_app->MainForm()->FormShow());
    // Daytime from Hawaii to the east coast: no send asks about recipients at night.
    m_app->MainForm()->Session().Now = [] { return kDaytime; };
    m_app->MainForm()->RecipientCheck->Now = [] { return kDaytime; };
    m_app->MainForm()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->MainForm()));
}

void TestMainWindow::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
    m_app.reset();
    m_prompts.reset();
}

void TestMainWindow::pagesCountTheHiddenOne()
{
    QCOMPARE(c().PageControl1->currentIndex(), 1);
    QCOMPARE(c().PageControl1->tabText(2), u"History"_s);
    QCOMPARE(c().PageControl1->tabText(3), u"받은 문자"_s);
    QCOMPARE(c().PageControl1->tabText(4), u"Korean Business Map"_s);
    // A page chosen by the program runs no page step.
    m_app->MainForm()->SelectPage(4);
    QVERIFY(m_opened.isEmpty());
    m_app->MainForm()->SelectPage(1);
}

void TestMainWindow::missingJournalIsToldOnceOnTheHistoryTab_data()
{
    QTest::addColumn<QString>("change"); // made to the database before sign-in; empty: none
    QTest::addColumn<QString>("told");   // what the box names; empty: no box
    QTest::newRow("every table there") << QString() << QString();
    QTest::newRow("the journal's migration not run") << u"DROP TABLE smsattempt"_s
                                                     << u"data/migrations/002_smsattempt.sql"_s;
    QTest::newRow("the history's index missing") << u"ALTER TABLE smslog DROP INDEX ix_smslog_church_time"_s
                                                 << u"data/migrations/003_history_indexes.sql"_s;
}

void TestMainWindow::missingJournalIsToldOnceOnTheHistoryTab()
{
    QFETCH(QString, change);
    QFETCH(QString, told);
    const auto restore = qScopeGuard([this] {
        for (const QString& file : {u"002_smsattempt.sql"_s, u"003_history_indexes.sql"_s})
            TestDatabase::loadSqlFile(m_db->admin(), qEnvironmentVariable("MEROLIN_SOURCE_DIR")
                                                         + u"/data/migrations/"_s + file);
    });
    if (!change.isEmpty()) {
        // The send side finds the journal at sign-in, the History tab the
        // index; the tab tells what is missing.
        m_db->exec(change);
        m_app.reset();
        signIn();
    }
    QTabBar* tabs = c().PageControl1->tabBar();
    auto select = [&](int index) { QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center()); };
    QTest::qWait(500);
    QVERIFY(m_prompts->boxes.isEmpty()); // not before the tab is shown
    select(2);
    QTRY_COMPARE(m_app->MainForm()->History()->Total->text(), u"전체 0건"_s);
    if (!told.isEmpty()) {
        QTRY_COMPARE(m_prompts->boxes.size(), 1);
        QVERIFY2(m_prompts->texts().first().contains(told), qPrintable(m_prompts->texts().first()));
    }
    select(1);
    select(2);
    QTest::qWait(500);
    QCOMPARE(m_prompts->boxes.size(), told.isEmpty() ? 0 : 1);
    select(1);
}

void TestMainWindow::historyReloadsOnEverySelection()
{
    QTabBar* tabs = c().PageControl1->tabBar();
    auto select = [&](int index) { QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center()); };
    auto* history = m_app->MainForm()->History();
    select(2);
    QTRY_COMPARE(history->Total->text(), u"전체 0건"_s);
    QCOMPARE(c().Grid1->model()->rowCount(), 0);
    m_db->exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES "
               u"('a', '2145550101', 'hello', NOW(), 'admin@church.org_1234')"_s);
    QTest::qWait(100);
    QCOMPARE(c().Grid1->model()->rowCount(), 0); // not refreshed while the page stays
    select(1);
    select(2);
    QTRY_COMPARE(c().Grid1->model()->rowCount(), 1);
    QTRY_COMPARE(history->Total->text(), u"전체 1건"_s);
    QCOMPARE(c().Grid1->model()->index(0, 2).data().toString(), u"hello"_s);
    QCOMPARE(c().Grid1->model()->headerData(0, Qt::Horizontal).toString(), u"name"_s);
    QVERIFY(m_opened.isEmpty());
    // The map is opened by its page, wherever the page stands.
    select(3);
    QVERIFY(m_opened.isEmpty());
    select(4);
    select(1);
    select(4);
    QCOMPARE(m_opened, QStringList(2, u"https://www.merolin.example/maps"_s));
}

void TestMainWindow::webPagesOpenUnderTheBaseAddress()
{
    QTest::mouseClick(c().Label7, Qt::LeftButton);
    QCOMPARE(m_opened, QStringList{u"https://www.merolin.example/product/add-fund-for-long-message-service/"_s});
    QVERIFY(m_prompts->boxes.isEmpty());
}

void TestMainWindow::singleSendFromTheRightPanel()
{
    c().call1->setText(u"2145550123"_s);
    c().callName->setText(u"새벽교회"_s);
    c().txtMsg->SetText(u"첫 줄\r\n둘째 줄"_s);
    m_prompts->answers = {Answer::Yes};
    QTest::mouseClick(c().PicButton1, Qt::LeftButton);
    QTRY_VERIFY(!sending());
    QCOMPARE(m_prompts->texts().last(), u"실행이 완료되었습니다. History에 기록된 건에 대해서만 차감됩니다."_s);
    QCOMPARE(logRows(), 1);
    QCOMPARE(m_db->scalar(u"select message from smslog"_s).toString(), u"첫 줄\r\n둘째 줄"_s);
    QCOMPARE(c().Label5->text(), u"9 건"_s);
    QCOMPARE(c().sendMsg->Text(), u"첫 줄\r\n둘째 줄\r\n회신번호: +12145550100"_s);
}

void TestMainWindow::sheetBatchFromTheWorkbook()
{
    sheet::Workbook& book = m_app->MainForm()->Workbook();
    book.setCellTexts(0, 0, {{u"이름"_s, u"전화번호"_s}, {u"홍길동"_s, u"2145550101"_s}, {u"김영희"_s, u"2145550102"_s}});
    c().Edit2->setText(u"새벽교회"_s);
    c().Memo1->SetText(u"안내"_s);
    m_prompts->answers = {Answer::Yes};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    QTRY_VERIFY(!sending());
    QCOMPARE(logRows(), 2);
    QCOMPARE(c().Label5->text(), u"8 건"_s);
}

void TestMainWindow::sendButtonsAreDisabledWhileSending()
{
    fillSheet(6);
    m_prompts->answers = {Answer::Yes};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    // While the batch runs the window answers, the sheet can be edited, and
    // no second send can start.
    QVERIFY(sending());
    for (QWidget* b : {static_cast<QWidget*>(c().PicButton6), static_cast<QWidget*>(c().PicButton1)})
        QVERIFY(!b->isEnabled());
    auto* strip = m_app->MainForm()->SendStrip;
    // (Once the history was looked at for the same text sent lately.)
    QTRY_VERIFY(strip->StopButton->isVisible());
    QVERIFY(strip->Status->text().startsWith(u"발송 중 "_s));
    QVERIFY(strip->Status->text().contains(u" / 6 · 거부 "_s));
    m_app->MainForm()->Workbook().setCellText(20, 0, u"편집"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
    QVERIFY(c().PicButton1->isEnabled() && c().PicButton6->isEnabled());
    QCOMPARE(strip->Status->text(), u"완료: 발송 6 · 거부 0"_s);
    QVERIFY(!strip->StopButton->isVisible());
    QCOMPARE(strip->Bar->value(), 6);
    QCOMPARE(logRows(), 6);
    QCOMPARE(c().Label5->text(), u"4 건"_s);
    QCOMPARE(m_prompts->texts().size(), 2); // the question and the completion notice
}

void TestMainWindow::leavingDuringASendAsksFirst_data()
{
    QTest::addColumn<bool>("exit");   // File, Exit rather than the close box
    QTest::addColumn<Answer>("answer");
    QTest::newRow("close, no: the send goes on") << false << Answer::No;
    QTest::newRow("close, yes: stopped, saved, closed") << false << Answer::Yes;
    QTest::newRow("File, Exit, yes: stopped, not saved") << true << Answer::Yes;
}

void TestMainWindow::leavingDuringASendAsksFirst()
{
    QFETCH(bool, exit);
    QFETCH(Answer, answer);
    const QString ask = u"발송 중입니다. 중지하고 닫으시겠습니까?"_s;
    fillSheet(10);
    bool terminated = false;
    connect(m_app->MainForm(), &TSpreadSheetForm::terminateRequested, this, [&] { terminated = true; });
    m_prompts->answers = {Answer::Yes, answer};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    QVERIFY(sending());
    if (exit)
        m_app->MainForm()->actExitExecute();
    else
        QTest::mouseClick(c().PicButton2, Qt::LeftButton);
    QCOMPARE(m_prompts->texts().last(), ask);
    QCOMPARE(iconName(m_prompts->boxes.last().icon), "information");
    QVERIFY(m_app->MainForm()->isVisible()); // not before the send has stopped
    QVERIFY(!terminated);
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);

    const int sent = logRows();
    QCOMPARE(m_db->scalar(u"select CodeLevel from CodeList"_s).toInt(), 10 - sent);
    if (answer == Answer::No) {
        QCOMPARE(sent, 10);
        QVERIFY(!terminated);
        QVERIFY(m_app->MainForm()->isVisible());
        QCOMPARE(m_prompts->texts().last(), u"실행이 완료되었습니다. History에 기록된 건에 대해서만 차감됩니다."_s);
        return;
    }
    // Stopped: nothing more is shown, and the way out is taken.
    QVERIFY(sent < 10);
    QCOMPARE(m_prompts->texts().last(), ask);
    QTRY_VERIFY(terminated);
    // Only the close saves the sender fields.
    QCOMPARE(IniFile::read(SettingsFilePath(), u"Name"_s, u"ID3"_s).value_or(QString()),
             exit ? QString() : u"새벽교회"_s);
    // Every message that went out was charged and logged.
    int accepted = 0;
    for (const QJsonValue& r : m_emulator->requests())
        accepted += r.toObject().value(u"status"_s).toInt() == 201;
    QCOMPARE(accepted, sent);
}

void TestMainWindow::closingWithMessagesInDoubtSaysSoFirst()
{
    // A gateway that takes two requests and then answers no more.
    GatewayEmulator::Options options;
    options.hangAfter = 2;
    GatewayEmulator hanging(options);
    hanging.start();
    m_app->MainForm()->smsg()->setTwilioBaseAddress(hanging.baseAddress());
    m_app->MainForm()->smsg()->setTimeouts(std::chrono::seconds(2), std::chrono::seconds(2));
    fillSheet(6);
    bool terminated = false;
    connect(m_app->MainForm(), &TSpreadSheetForm::terminateRequested, this, [&] { terminated = true; });
    QString toldBeforeLeaving;
    m_prompts->onBox = [&](const ScriptedPrompts::Box& box) {
        if (!terminated && box.text.contains(u"결과를 알 수 없어"_s))
            toldBeforeLeaving = box.text;
    };
    m_prompts->answers = {Answer::Yes, Answer::Yes};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(hanging.pending(), 2, 10000);
    QTest::mouseClick(c().PicButton2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(terminated, 20000);
    // The two in doubt keep their units and are looked up at the next sign-in.
    QCOMPARE(toldBeforeLeaving, u"2건은 결과를 알 수 없어 다음 로그인 때 확인합니다."_s);
    QCOMPARE(m_db->scalar(u"select count(*) from smsattempt"_s).toInt(), 2);
    QCOMPARE(logRows(), 2);
    QCOMPARE(m_db->scalar(u"select CodeLevel from CodeList"_s).toInt(), 10 - 2 - 2);
    hanging.kill();
}

void TestMainWindow::closingDuringALookUpLeavesAtOnce()
{
    // "결과 확인" runs against a gateway that answers in 5 s: no send, so
    // closing asks nothing, and nothing stays asked for.
    GatewayEmulator::Options options;
    options.latencyMs = 5000;
    GatewayEmulator slow(options);
    slow.start();
    TSendSession& session = m_app->MainForm()->Session();
    TSendWorker::Environment environment = session.Environment();
    environment.Gateway.BaseAddress = slow.baseAddress();
    session.SetEnvironment(environment);
    TSendJobReport report;
    report.Started = QDateTime::currentDateTimeUtc();
    report.Recipients = {{0, u"수신자"_s, u"2145550101"_s}};
    TRecipientResult unknown;
    unknown.Outcome = TRecipientOutcome::Unknown;
    unknown.RequestedAt = report.Started;
    report.Results = {unknown};
    TSendJob job;
    job.Recipients = report.Recipients;
    job.ChurchCode = AccountContext().ChurchCode;
    job.Body = u"m"_s;
    QVERIFY(session.LookUp({job, TSendPlan::Kind::Batch, u"done"_s}, report));
    QTRY_VERIFY_WITH_TIMEOUT(slow.pending() >= 1, 10000);
    bool terminated = false;
    connect(m_app->MainForm(), &TSpreadSheetForm::terminateRequested, this, [&] { terminated = true; });
    QTest::mouseClick(c().PicButton2, Qt::LeftButton);
    QVERIFY(terminated);
    QVERIFY(!m_prompts->texts().contains(u"발송 중입니다. 중지하고 닫으시겠습니까?"_s));
    slow.kill();
}

void TestMainWindow::sendEndingWhileAskedStillLeaves()
{
    const QString ask = u"발송 중입니다. 중지하고 닫으시겠습니까?"_s;
    fillSheet(3);
    bool terminated = false;
    connect(m_app->MainForm(), &TSpreadSheetForm::terminateRequested, this, [&] { terminated = true; });
    // The batch ends while the question is on screen; its boxes wait for it.
    bool asking = false;
    m_app->MainForm()->Session().CanTell = [&] { return !asking; };
    m_prompts->onBox = [&](const ScriptedPrompts::Box& box) {
        if (box.text != ask)
            return;
        asking = true;
        QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
        asking = false;
    };
    m_prompts->answers = {Answer::Yes, Answer::Yes};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    QVERIFY(sending());
    QTest::mouseClick(c().PicButton2, Qt::LeftButton);
    m_prompts->onBox = nullptr;
    // Yes: the window closes at once, and nothing of the ended batch is shown.
    QVERIFY(terminated);
    QTest::qWait(300);
    QCOMPARE(m_prompts->texts().last(), ask);
    QCOMPARE(logRows(), 3);
    QCOMPARE(IniFile::read(SettingsFilePath(), u"Name"_s, u"ID3"_s).value_or(QString()), u"새벽교회"_s);
}

void TestMainWindow::fileOpenedDuringABatchChangesNothingSent()
{
    fillSheet(8);
    QTemporaryDir dir;
    const QString other = dir.filePath(u"other.csv"_s);
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("이름,전화번호\n다른사람,2145559999\n또다른,2145558888\n");
    file.close();
    m_prompts->answers = {Answer::Yes};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    QVERIFY(sending());
    m_prompts->openFiles = {other};
    m_app->MainForm()->actOpen->trigger();
    QCOMPARE(m_app->MainForm()->Workbook().CellAt(1, 1)->text(), u"2145559999"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
    QStringList to;
    for (const QJsonValue& r : m_emulator->requests())
        if (r.toObject().value(u"method"_s).toString() == u"POST"_s) // not the delivery reports asked after
            to << QUrlQuery(r.toObject().value(u"body"_s).toString()).queryItemValue(u"To"_s, QUrl::FullyDecoded);
    to.sort();
    QStringList expected;
    for (int i = 0; i < 8; ++i)
        expected << u"+121455501%1"_s.arg(i, 2, 10, QLatin1Char('0'));
    QCOMPARE(to, expected);
    QCOMPARE(logRows(), 8);
}

void TestMainWindow::notSentRecipientsGoToANewSheet()
{
    // An opted-out number among them: refused, reported, and put in a new sheet.
    m_app->MainForm()->Workbook().setCellTexts(
        0, 0, {{u"홍길동"_s, u"2145550101"_s}, {u"옵트아웃"_s, u"5005550004"_s}, {u"김영희"_s, u"2145550102"_s}});
    c().Edit2->setText(u"새벽교회"_s);
    c().Memo1->SetText(u"안내"_s);
    m_prompts->answers = {Answer::Yes, Answer::Ok, Answer::Action};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
    const ScriptedPrompts::Box report = m_prompts->boxes.last();
    QCOMPARE(report.actions, QStringList{u"미발송 수신자를 새 시트로"_s});
    QVERIFY2(report.text.contains(u"옵트아웃 5005550004: [21610] "_s), qPrintable(report.text));
    sheet::Workbook& book = m_app->MainForm()->Workbook();
    QCOMPARE(book.sheetCount(), 2);
    QCOMPARE(book.activeSheetIndex(), 1);
    QCOMPARE(book.activeSheet()->name(), u"미발송"_s);
    QCOMPARE(book.CellAt(1, 0)->text(), u"옵트아웃"_s);
    QCOMPARE(book.CellAt(1, 1)->text(), u"5005550004"_s);
    QVERIFY(!book.CellAt(2, 1));
    QCOMPARE(m_app->MainForm()->SendStrip->Status->text(), u"완료: 발송 2 · 거부 1"_s);
}

void TestMainWindow::memberGridFillsTheNumberBox()
{
    m_db->exec(u"INSERT INTO Person (PER_NUM, name, hand_phone, churchcode) VALUES "
               u"(1, '홍길동', '2145550101', 'admin@church.org_1234'), (2, '김영희', '2145550102', 'admin@church.org_1234')"_s);
    c().Edit6->setText(u"keep"_s);
    m_app->MainForm()->GridDBTableView1CellClick(); // an empty grid changes nothing
    QCOMPARE(c().Edit6->text(), u"keep"_s);
    m_app->MainForm()->PicButton3Click();
    QCOMPARE(c().Grid2->model()->rowCount(), 2);
    c().Grid2->setCurrentIndex(c().Grid2->model()->index(1, 0));
    m_app->MainForm()->GridDBTableView1CellClick();
    QCOMPARE(c().Edit6->text(), u"2145550102"_s);
}

void TestMainWindow::messageCountersFollowTheText()
{
    auto* form = m_app->MainForm();
    QVERIFY(!form->txtMsgLength->isVisible());
    // "hello", the line break and the reply line: 25 characters, Korean in them.
    c().txtMsg->SetText(u"hello"_s);
    QVERIFY(form->txtMsgLength->isVisible());
    QCOMPARE(form->txtMsgLength->text(), u"25자 · UCS-2 · 1건 분할"_s);
    // The batch's counter multiplies by the sheet's recipients, counted a moment after an edit.
    m_app->MainForm()->Workbook().setCellTexts(0, 0, {{u"이름"_s, u"전화번호"_s}, {u"a"_s, u"2145550101"_s},
                                                      {u"b"_s, u"2145550102"_s}, {u"c"_s, u"2145550103"_s}});
    form->SpreadSheet1->cellsChanged();
    c().Memo1->SetText(u"안내"_s);
    QTRY_COMPARE(form->Memo1Length->text(), u"22자 · UCS-2 · 1건 분할\n수신자 3명 × 1건 = 3 세그먼트\n"
                                            u"모두 받기까지 1분 미만 (예상, 초당 1건)"_s);
    // With a field: the first recipient's text, then everyone's, counted a moment later.
    c().Memo1->SetText(u"{이름}님 {{안녕}}"_s);
    QTRY_COMPARE(form->Memo1Length->text(), u"미리보기 (2행 a): a님 {안녕}\n27자 · UCS-2 · 1건 분할 · 가장 긴 메시지 1건 분할\n"
                                            u"수신자 3명 · 모두 3 세그먼트\n"
                                            u"모두 받기까지 1분 미만 (예상, 초당 1건)"_s);
    c().Memo1->SetText(u"{주소}"_s);
    QVERIFY(form->Memo1Length->text().startsWith(u"메시지의 {주소}은(는) 알 수 없는 필드입니다."_s));
    QVERIFY(form->Memo1Length->styleSheet().contains(u"#C62828"_s));
    c().Memo1->SetText(u"안내"_s);
    // Too long for the gateway: said, in red; the send is not blocked.
    c().Memo3->SetText(QString(1600, u'a'));
    QVERIFY(form->Memo3Length->text().endsWith(TMessageLength::tooLongNote()));
    QVERIFY(form->Memo3Length->styleSheet().contains(u"#C62828"_s));
    c().Memo3->SetText(u"a"_s);
    QVERIFY(!form->Memo3Length->styleSheet().contains(u"#C62828"_s));
}

void TestMainWindow::recipientCheckListsAndGoesToTheCell()
{
    auto* form = m_app->MainForm();
    form->Workbook().setCellTexts(0, 0, {{u"이름"_s, u"전화번호"_s}, {u"a"_s, u"2145550101"_s},
                                         {u"b"_s, u"21455501ab"_s}, {u"c"_s, u"2145550101"_s}});
    form->SpreadSheet1->workbookReplaced();
    QVERIFY(!form->RecipientCheck->isVisible());
    form->RecipientCheckButton->click();
    QVERIFY(form->RecipientCheck->isVisible());
    QTRY_COMPARE(form->RecipientCheck->Summary->text(), u"수신자 3명 (B열이 8자보다 긴 행)"_s);
    QTreeWidget* lists = form->RecipientCheck->Lists;
    QCOMPARE(lists->topLevelItem(0)->text(0), u"발송 대상이 아닌 행 (1)"_s);
    QCOMPARE(lists->topLevelItem(1)->text(0), u"발송을 멈추게 할 번호 (1)"_s);
    QCOMPARE(lists->topLevelItem(3)->text(0), u"확인이 필요한 번호 (0)"_s);
    QCOMPARE(lists->topLevelItem(4)->text(0), u"두 번 이상 나오는 번호 (1)"_s);
    QTreeWidgetItem* stop = lists->topLevelItem(1)->child(0);
    QVERIFY2(stop->text(0).startsWith(u"3행 21455501ab"_s), qPrintable(stop->text(0)));
    // A number's place is in its entry's tooltip.
    QCOMPARE(lists->topLevelItem(4)->child(0)->toolTip(0), u"2145550101: 2행, 4행\n위치: Texas"_s);
    // Dallas at 14:00; the number with letters has no zone.
    QTreeWidgetItem* zones = lists->topLevelItem(7);
    QCOMPARE(zones->text(0), u"시간대별 수신자"_s);
    QCOMPARE(zones->childCount(), 2);
    QCOMPARE(zones->child(0)->text(0), u"14:00 중부 · 2명"_s);
    QCOMPARE(zones->child(0)->toolTip(0), u"중부 (America/Chicago) — 2명, 현지 14:00"_s);
    QCOMPARE(zones->child(1)->text(0), u"시간대를 알 수 없음 — 1명"_s);
    // A click on the entry goes to the number's cell.
    lists->scrollToItem(stop);
    QTest::mouseClick(lists->viewport(), Qt::LeftButton, {}, lists->visualItemRect(stop).center());
    QCOMPARE(form->SpreadSheet1->activeCell().row, 2);
    QCOMPARE(form->SpreadSheet1->activeCell().column, 1);
    // An edit is checked again; hidden, the panel stops.
    form->Workbook().setCellText(2, 1, u"2145550199"_s);
    form->SpreadSheet1->cellsChanged();
    QTRY_COMPARE(lists->topLevelItem(1)->text(0), u"발송을 멈추게 할 번호 (0)"_s);
    // At 22:00 there, they are marked.
    form->RecipientCheck->Now = [] { return kDaytime.addSecs(8 * 3600); };
    form->RecipientCheck->Refresh();
    QTRY_COMPARE(lists->topLevelItem(7)->text(0), u"시간대별 수신자 (밤 9시~아침 8시: 3명)"_s);
    QCOMPARE(lists->topLevelItem(7)->child(0)->text(0), u"22:00 중부 · 3명 · 밤"_s);
    QCOMPARE(lists->topLevelItem(7)->child(0)->toolTip(0),
             u"중부 (America/Chicago) — 3명, 현지 22:00 (밤 9시~아침 8시)"_s);
    form->RecipientCheckButton->click();
    QVERIFY(!form->RecipientCheck->isVisible());
    form->SpreadSheet1->cellsChanged();
    QVERIFY(!form->RecipientCheck->Pending());
}

void TestMainWindow::inboxCountsReadsAndAnswers()
{
    auto* form = m_app->MainForm();
    const auto clear = qScopeGuard([this] { m_emulator->clearMessages(); });
    m_db->exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES"
               u" ('홍길동', '2145550101', '수요예배 안내', NOW() - INTERVAL 1 HOUR, 'admin@church.org_1234')"_s);
    const QString organisation = u"+15005550006"_s;
    m_emulator->addInbound(u"+12145550101"_s, organisation, u"참석합니다"_s);
    m_emulator->addInbound(u"+12145550102"_s, organisation, u"STOP"_s);
    m_emulator->addInbound(u"+12145550103"_s, organisation, u"주소가 어떻게 되나요?"_s);
    // The tab after History reads them when shown; its caption counts the unread.
    QCOMPARE(c().PageControl1->indexOf(form->Inbox()), 3);
    c().PageControl1->setCurrentIndex(3);
    QTRY_COMPARE_WITH_TIMEOUT(c().PageControl1->tabText(3), u"받은 문자 (3)"_s, 10000);
    TInboxModel* model = form->Inbox()->Model();
    QTRY_COMPARE(model->rowCount(), 3);
    QCOMPARE(model->index(0, TInboxModel::TextColumn).data().toString(), u"주소가 어떻게 되나요?"_s);
    QCOMPARE(model->index(1, TInboxModel::MarkColumn).data().toString(), u"수신 거부"_s);
    QCOMPARE(model->index(2, TInboxModel::NameColumn).data().toString(), u"홍길동"_s);
    QVERIFY(model->index(2, 0).data(Qt::FontRole).value<QFont>().bold());
    // Selecting it shows the conversation and reads it.
    form->Inbox()->List->setCurrentIndex(model->index(2, 0));
    QTRY_VERIFY(form->Inbox()->ConversationView->toPlainText().contains(u"참석합니다"_s));
    const QString talk = form->Inbox()->ConversationView->toPlainText();
    QVERIFY(talk.indexOf(u"수요예배 안내"_s) < talk.indexOf(u"참석합니다"_s));
    QTRY_COMPARE(c().PageControl1->tabText(3), u"받은 문자 (2)"_s);
    QVERIFY(!model->index(2, 0).data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(m_db->scalar(u"select count(*) from smsinbox where is_read = 0"_s).toInt(), 2);
    // Answering fills the single send's number and goes there.
    form->Inbox()->AnswerButton->click();
    QCOMPARE(c().PageControl1->currentIndex(), 1);
    QCOMPARE(c().call1->text(), u"2145550101"_s);
    // The number that opted out is listed by the recipient check.
    form->Workbook().setCellTexts(0, 0, {{u"a"_s, u"2145550101"_s}, {u"b"_s, u"2145550102"_s}});
    form->SpreadSheet1->workbookReplaced();
    form->RecipientCheckButton->click();
    QTreeWidget* lists = form->RecipientCheck->Lists;
    QTRY_VERIFY(lists->topLevelItemCount() > 5 && lists->topLevelItem(5)->childCount() == 1);
    QCOMPARE(lists->topLevelItem(5)->text(0), u"수신 거부한 번호 (1)"_s);
    QCOMPARE(lists->topLevelItem(5)->child(0)->text(0), u"2행 2145550102 — 수신 거부 (STOP)"_s);
    form->RecipientCheckButton->click();
}

namespace {
// The shown input controls under `root` that a screen reader would announce
// without a name, by object name; the cells of grids are not walked.
QStringList unnamedInputs(QWidget* root)
{
    static const QSet<QAccessible::Role> inputs = {QAccessible::EditableText, QAccessible::ComboBox,
                                                   QAccessible::SpinBox,      QAccessible::List,
                                                   QAccessible::Table,        QAccessible::Tree,
                                                   QAccessible::CheckBox,     QAccessible::RadioButton};
    QStringList unnamed;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
        if (!a)
            return;
        auto* widget = qobject_cast<QWidget*>(a->object());
        if (widget && !widget->isVisible())
            return;
        if (inputs.contains(a->role())) {
            if (a->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << (widget && !widget->objectName().isEmpty() ? widget->objectName()
                                                                      : QString::fromLatin1(a->object()->metaObject()->className()));
            if (a->role() == QAccessible::Table || a->role() == QAccessible::List || a->role() == QAccessible::Tree)
                return;
        }
        for (int i = 0; i < a->childCount(); ++i)
            walk(a->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(root));
    return unnamed;
}
} // namespace

void TestMainWindow::inputControlsHaveNames()
{
    auto* form = m_app->MainForm();
    QStringList unnamed;
    for (QWidget* page : {static_cast<QWidget*>(c().TabSheet2), static_cast<QWidget*>(c().TabSheet3),
                          static_cast<QWidget*>(form->Inbox())}) {
        c().PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
        unnamed << unnamedInputs(form);
    }
    // The sign-in dialog, as it shows before the window.
    m_app->LoginDialog()->show();
    QCoreApplication::processEvents();
    unnamed << unnamedInputs(m_app->LoginDialog());
    m_app->LoginDialog()->hide();
    unnamed.removeDuplicates();
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
}

namespace {
QStringList captions(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? u"-"_s : a->text() + (a->isEnabled() ? QString() : u" (off)"_s));
    return out;
}
void rightClick(QWidget* w, QPoint at)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
}
} // namespace

// A right-click outside the selection selects the cell first; the menu's
// commands act on it, and the headings have menus of their own.
void TestMainWindow::sheetMenusActOnTheSelection()
{
    auto* form = m_app->MainForm();
    sheet::Workbook& book = form->Workbook();
    book.setCellTexts(0, 0, {{u"이름"_s, u"번호"_s}, {u"나"_s, u"3"_s}, {u"가"_s, u"1"_s}, {u"다"_s, u"2"_s}});
    form->SpreadSheet1->cellsChanged();
    QApplication::clipboard()->clear();
    sheet::SheetView* view = form->SpreadSheet1->view();
    form->SpreadSheet1->select({0, 0, 0, 0});
    rightClick(view->viewport(), view->visualRect(view->model()->index(2, 1)).center());
    QCOMPARE(form->SpreadSheet1->activeCell(), (sheet::CellPos{2, 1}));
    QVERIFY(form->SheetMenu);
    QCOMPARE(captions(form->SheetMenu),
             (QStringList{u"Cu&t"_s, u"&Copy"_s, u"&Paste (off)"_s, u"-"_s, u"Insert..."_s, u"Delete..."_s,
                          u"Clear Co&ntents"_s, u"-"_s, u"Format Cells..."_s, u"-"_s, u"Sort &Ascending"_s,
                          u"Sort &Descending"_s}));
    // Sorted by column B, the text header staying on top.
    form->actSortDescending->trigger();
    QStringList names;
    for (int r = 0; r < 4; ++r)
        names << book.CellAt(r, 0)->text();
    QCOMPARE(names, (QStringList{u"이름"_s, u"나"_s, u"다"_s, u"가"_s}));
    QCOMPARE(form->actUndo->text(), u"&Undo Sort"_s);
    form->SpreadSheet1->copy();
    QVERIFY(form->actPaste->isEnabled());

    QHeaderView* columns = view->horizontalHeader();
    rightClick(columns->viewport(), QPoint(columns->sectionViewportPosition(1) + 5, columns->height() / 2));
    QVERIFY(form->SpreadSheet1->selectionBounds().isEntireColumns());
    QCOMPARE(captions(form->SheetMenu),
             (QStringList{u"Cu&t"_s, u"&Copy"_s, u"&Paste"_s, u"-"_s, u"&Insert"_s, u"&Delete"_s, u"Clear Co&ntents"_s,
                          u"-"_s, u"Column &Width..."_s, u"열 너비 맞춤"_s}));
    form->actInsertEntire->trigger();
    QCOMPARE(book.CellAt(1, 2)->text(), u"3"_s); // B moved to C
    QHeaderView* rows = view->verticalHeader();
    rightClick(rows->viewport(), QPoint(rows->width() / 2, rows->sectionViewportPosition(0) + 3));
    QVERIFY(form->SpreadSheet1->selectionBounds().isEntireRows());
    QVERIFY(captions(form->SheetMenu).contains(u"Row &Height..."_s));
    form->actDeleteEntire->trigger();
    QCOMPARE(book.CellAt(0, 0)->text(), u"나"_s);
    form->SheetMenu->close();
}

// Undo, Select All and Fill Down act on the sheet only while it has the
// focus; in a text box the keys keep their own meaning.
void TestMainWindow::editKeysBelongToTheSheetOnly()
{
    auto* form = m_app->MainForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    sheet::Workbook& book = form->Workbook();
    book.setCellTexts(0, 0, {{u"=1+1"_s}, {QString()}, {QString()}});
    form->SpreadSheet1->cellsChanged();
    QWidget* view = form->SpreadSheet1->view();
    view->setFocus();
    form->SpreadSheet1->select({0, 0, 2, 0});
    QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(book.CellAt(2, 0)->formulaText(), u"=1+1"_s);
    c().Edit2->setFocus();
    c().Edit2->setText(u"abc"_s);
    c().Edit2->setCursorPosition(3);
    QTest::keyClick(c().Edit2, Qt::Key_Backspace);
    QTest::keyClick(c().Edit2, Qt::Key_Z, Qt::ControlModifier); // the box's own undo
    QCOMPARE(c().Edit2->text(), u"abc"_s);
    QVERIFY(book.CellAt(2, 0)); // the sheet's fill stays
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!book.CellAt(2, 0));
    QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(book.CellAt(2, 0));
}

void TestMainWindow::droppedFileOpensAndIsRemembered()
{
    auto* form = m_app->MainForm();
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        const QString path = m_home->filePath(u"명단%1.csv"_s.arg(i));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(u"수신자%1,2145550%2\n"_s.arg(i).arg(100 + i).toUtf8());
        f.close();
        files << path;
    }
    for (const QString& path : files) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(form, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(form, &drop);
    }
    QCOMPARE(form->Workbook().CellAt(0, 1)->text(), u"2145550104"_s);
    QCOMPARE(c().PageControl1->currentWidget(), c().TabSheet2);
    QCOMPARE(form->RecentFiles(), (QStringList{files[4], files[3], files[2], files[1]}));
    // A file that cannot be read says so and leaves the sheet as it was.
    QMimeData bad;
    bad.setUrls({QUrl::fromLocalFile(m_home->filePath(u"없는파일.xlsx"_s))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &bad, Qt::LeftButton, {});
    QApplication::sendEvent(form, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &bad, Qt::LeftButton, {});
    QApplication::sendEvent(form, &drop);
    QVERIFY2(m_prompts->texts().size() == 1, qPrintable(m_prompts->texts().join(u" | "_s)));
    QCOMPARE(form->Workbook().CellAt(0, 1)->text(), u"2145550104"_s);
    // Kept in the settings file for the next start.
    m_app.reset();
    signIn();
    QCOMPARE(m_app->MainForm()->RecentFiles().first(), files[4]);
    auto* recent = m_app->MainForm()->findChild<QMenu*>(u"miRecentFiles"_s);
    emit recent->aboutToShow(); // filled as it opens
    QCOMPARE(recent->actions().size(), 4);
    recent->actions().at(1)->trigger();
    QCOMPARE(m_app->MainForm()->Workbook().CellAt(0, 1)->text(), u"2145550103"_s);
}

// The strip is in its place before the first batch, so that nothing above
// it moves when one starts or ends.
void TestMainWindow::sendStripKeepsItsPlace()
{
    auto* strip = m_app->MainForm()->SendStrip;
    QVERIFY(strip->isVisible());
    QCOMPARE(strip->Status->text(), u"잔액 "_s + c().Label5->text());
    fillSheet(3);
    const QPoint before = c().PicButton6->mapTo(m_app->MainForm(), QPoint());
    m_prompts->answers = {Answer::Yes};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    QTRY_VERIFY(strip->StopButton->isVisible() || !sending());
    QCOMPARE(c().PicButton6->mapTo(m_app->MainForm(), QPoint()), before);
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
    QCoreApplication::processEvents();
    QCOMPARE(c().PicButton6->mapTo(m_app->MainForm(), QPoint()), before);
}

void TestMainWindow::tabListLeavesTheHiddenPageOut()
{
    QTabWidget* pages = c().PageControl1;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(pages->tabBar());
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::PageTabList);
    QStringList read;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* tab = list->child(i);
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QCOMPARE(list->indexOfChild(tab), i);
        QVERIFY(!tab->state().invisible);
        read << tab->text(QAccessible::Name);
    }
    QStringList shown;
    for (int i = 1; i < pages->count(); ++i)
        shown << pages->tabText(i).remove(u'&');
    QCOMPARE(read, shown);
    // A tab is pressed through its interface, as a screen reader does.
    list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(pages->currentWidget(), c().TabSheet3);
    QCOMPARE(list->focusChild(), list->child(1));
    // The program itself can still show the hidden page; its tab stays out.
    pages->setCurrentIndex(0);
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(list->childCount(), pages->count() - 1);
    QVERIFY(!list->focusChild());
}

// Qt raises a screen reader's value change where the bar's value is set
// (QProgressBar::setValue, which also emits valueChanged), and the strip
// raises the end of a batch where it emits announced(); the offscreen
// platform has no accessibility bridge to carry the events themselves.
void TestMainWindow::stripAnnouncesProgressAtItsPace()
{
    // Two requests at a time, 40 ms each: about two seconds for the batch.
    m_db->exec(u"UPDATE CodeList SET CodeLevel = 1000"_s);
    QList<QStringList> rows;
    for (int i = 0; i < 100; ++i)
        rows.append({u"수신자%1"_s.arg(i + 1), u"2145550%1"_s.arg(i, 3, 10, QLatin1Char('0'))});
    m_app->MainForm()->Workbook().setCellTexts(0, 0, rows);
    c().Edit2->setText(u"새벽교회"_s);
    c().Memo1->SetText(u"안내"_s);
    auto* strip = m_app->MainForm()->SendStrip;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> valueTimes;
    QStringList said;
    connect(strip->Bar, &QProgressBar::valueChanged, this, [&] { valueTimes << clock.elapsed(); });
    connect(strip, &TSendStrip::announced, this, [&](const QString& text) { said << text; });
    m_prompts->answers = {Answer::Yes};
    QTest::mouseClick(c().PicButton6, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
    QVERIFY2(clock.elapsed() > 1500, "the batch was too quick to show the pace");
    QVERIFY2(valueTimes.size() >= 2, "the bar did not move during the batch");
    // One a second at most; only the end may follow sooner.
    for (int i = 1; i + 1 < valueTimes.size(); ++i)
        QVERIFY2(valueTimes[i] - valueTimes[i - 1] >= 900,
                 qPrintable(u"values at %1 and %2 ms"_s.arg(valueTimes[i - 1]).arg(valueTimes[i])));
    QCOMPARE(said, QStringList{u"완료: 발송 100 · 거부 0"_s});
    QCOMPARE(strip->Bar->value(), 100);
}

// Down the left panel to the send button, into the sheet and back, and the
// send by Enter (the questions' keys are tested with the real boxes).
void TestMainWindow::sendFromTheKeyboardAlone()
{
    fillSheet(2);
    auto* form = m_app->MainForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QWidget* sheetView = form->SpreadSheet1->view();
    auto tabUntil = [](QWidget* target, Qt::Key key) {
        QStringList path{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < 30 && QApplication::focusWidget() != target; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            path << QApplication::focusWidget()->objectName();
        }
        return path;
    };
    c().Memo1->setFocus();
    QStringList path = tabUntil(c().PicButton6, Qt::Key_Tab);
    QCOMPARE(path, (QStringList{u"Memo1"_s, u"Edit2"_s, u"Edit3"_s, u"PicButton6"_s}));
    QTest::keyClick(c().PicButton6, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), sheetView);
    // In the sheet Tab moves a cell on; Shift+F6 leaves it backwards, F6 forwards.
    QTest::keyClick(sheetView, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), sheetView);
    QCOMPARE(form->SpreadSheet1->activeCell().column, 1);
    QTest::keyClick(sheetView, Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget()->objectName(), u"call1"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), sheetView);
    QTest::keyClick(sheetView, Qt::Key_F6, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), c().PicButton6);
    m_prompts->answers = {Answer::Yes};
    QTest::keyClick(c().PicButton6, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!sending() && logRows() == 2, 30000);
    QCOMPARE(m_prompts->texts().size(), 2); // the question and the completion notice
}

namespace {
// The keys that move between pages, and the wheel over the tab bar.
enum class Move { CtrlTab, CtrlShiftTab, WheelUp, WheelDown };
} // namespace
Q_DECLARE_METATYPE(Move)

void TestMainWindow::hiddenPageIsNeverShownByTheUser_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("focus"); // object name; empty: the tab bar
    QTest::addColumn<Move>("move");
    QTest::addColumn<int>("to");
    QTest::newRow("Ctrl+Tab wraps from the last page") << 4 << QString() << Move::CtrlTab << 1;
    QTest::newRow("Ctrl+Shift+Tab from the recipient box") << 1 << u"call1"_s << Move::CtrlShiftTab << 4;
    QTest::newRow("Ctrl+Shift+Tab from the cell text bar") << 1 << u"edtCellEdit"_s << Move::CtrlShiftTab << 4;
    QTest::newRow("Ctrl+Shift+Tab from the message box") << 1 << u"Memo1"_s << Move::CtrlShiftTab << 4;
    QTest::newRow("Ctrl+Tab from the sheet") << 1 << u"SpreadSheet1"_s << Move::CtrlTab << 2;
    QTest::newRow("Ctrl+Tab leaves the history grid") << 2 << u"Grid1"_s << Move::CtrlTab << 3;
    QTest::newRow("Ctrl+Shift+Tab leaves the history grid") << 2 << u"Grid1"_s << Move::CtrlShiftTab << 1;
    QTest::newRow("wheel towards the first tab") << 1 << QString() << Move::WheelUp << 1;
    QTest::newRow("wheel towards the last tab") << 4 << QString() << Move::WheelDown << 4;
}

void TestMainWindow::hiddenPageIsNeverShownByTheUser()
{
    QFETCH(int, from);
    QFETCH(QString, focus);
    QFETCH(Move, move);
    QFETCH(int, to);
    QTabWidget* pages = c().PageControl1;
    m_app->MainForm()->SelectPage(from);
    QWidget* target = focus.isEmpty() ? static_cast<QWidget*>(pages->tabBar())
                                      : m_app->MainForm()->findChild<QWidget*>(focus);
    QVERIFY(target);
    m_app->MainForm()->activateWindow();
    target->setFocus();
    switch (move) {
    case Move::CtrlTab:
        QTest::keyClick(target, Qt::Key_Tab, Qt::ControlModifier);
        break;
    case Move::CtrlShiftTab:
        QTest::keyClick(target, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        break;
    case Move::WheelUp:
    case Move::WheelDown:
        for (int i = 0; i < 4; ++i) {
            const QPoint at = pages->tabBar()->rect().center();
            QWheelEvent wheel(at, pages->tabBar()->mapToGlobal(at), {}, QPoint(0, move == Move::WheelUp ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(pages->tabBar(), &wheel);
        }
        break;
    }
    QCOMPARE(pages->currentIndex(), to);
    // The program itself still shows it.
    m_app->MainForm()->SelectPage(0);
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(c().PicButton4->isEnabled());
    m_app->MainForm()->SelectPage(1);
}

void TestMainWindow::tabLeavesEveryMemo_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("memo");
    QTest::newRow("sheet message") << 1 << u"Memo1"_s;
    QTest::newRow("single message") << 1 << u"txtMsg"_s;
    QTest::newRow("members message") << 0 << u"Memo2"_s;
    QTest::newRow("member message") << 0 << u"Memo3"_s;
}

void TestMainWindow::tabLeavesEveryMemo()
{
    QFETCH(int, page);
    QFETCH(QString, memo);
    m_app->MainForm()->SelectPage(page);
    auto* box = m_app->MainForm()->findChild<TMemo*>(memo);
    QVERIFY(box);
    m_app->MainForm()->activateWindow();
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClicks(box, u"ab"_s);
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(box->Text(), u"ab"_s);
    QVERIFY(!box->hasFocus());
    m_app->MainForm()->SelectPage(1);
}

void TestMainWindow::controlsHaveTheirFontAndWeight_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    // The top bar: the window's font, bold.
    QTest::newRow("count caption") << u"Label3"_s << 11 << true;
    QTest::newRow("password button") << u"Button1"_s << 11 << true;
    // Side panels: boxes regular, sender captions bold.
    QTest::newRow("sheet message") << u"Memo1"_s << 13 << false;
    QTest::newRow("sender name") << u"Edit2"_s << 13 << false;
    QTest::newRow("recipient box") << u"call1"_s << 13 << false;
    QTest::newRow("sender caption") << u"Label4"_s << 13 << true;
    // The cell text bar takes the tab control's bold.
    QTest::newRow("cell text bar") << u"edtCellEdit"_s << 13 << true;
    QTest::newRow("tabs") << u"PageControl1"_s << 13 << true;
}

void TestMainWindow::controlsHaveTheirFontAndWeight()
{
    QFETCH(QString, control);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    auto* w = m_app->MainForm()->findChild<QWidget*>(control);
    QVERIFY(w);
    const QFontInfo shown(w->font());
    QCOMPARE(shown.pixelSize(), pixels);
    QCOMPARE(shown.bold(), bold);
    // Hangul, Latin letters and digits come from one installed family.
    QVERIFY2(shown.family().startsWith(u"Noto Sans CJK"_s), qPrintable(shown.family()));
}

void TestMainWindow::boxesFromTheRegistrationWindowUseOrdinaryColours()
{
    QDialog* registration = m_app->RegistrationWindow();
    registration->show();
    registration->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(registration));
    QtPrompts real;
    Prompts::setBackend(&real);
    QColor words;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text() == u"확인해 주세요."_s)
                words = label->palette().color(label->foregroundRole());
        box->accept();
    });
    Prompts::warning(u"확인해 주세요."_s);
    Prompts::setBackend(m_prompts.get());
    registration->hide();
    QVERIFY(words.isValid());
    QCOMPARE(words, QApplication::palette().color(QPalette::WindowText));
}

void TestMainWindow::panelsFitFromSmallToLarge_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("900 x 600") << QSize(900, 600);
    QTest::newRow("default") << QSize(1042, 680);
    QTest::newRow("1280 x 800") << QSize(1280, 800);
}

// Every control of the side panels shows whole inside its panel, none over
// another, the page tabs whole too.
void TestMainWindow::panelsFitFromSmallToLarge()
{
    QFETCH(QSize, size);
    TSpreadSheetForm* form = m_app->MainForm();
    form->resize(size);
    QTRY_COMPARE(form->size(), size);
    QCoreApplication::processEvents();
    for (QWidget* panel : {static_cast<QWidget*>(c().Panel1), static_cast<QWidget*>(c().Panel4)}) {
        QList<QWidget*> shown;
        for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                shown << w;
        QVERIFY(shown.size() > 5);

        for (QWidget* w : shown) {
            QVERIFY2(panel->rect().contains(w->geometry()), qPrintable(w->objectName()));
            // Never squeezed below what it needs (within the height it is allowed):
            // its own minimum where it has one (a memo's is 60 px), else its hint, as layouts take it.
            const int least = w->minimumHeight() > 0 ? w->minimumHeight() : w->minimumSizeHint().height();
            const int needs = std::min(least, w->maximumHeight());
            QVERIFY2(w->height() >= needs, qPrintable(w->objectName() + u" %1 < %2"_s.arg(w->height()).arg(needs)));
            for (QWidget* other : shown)
                QVERIFY2(w == other || !w->geometry().intersects(other->geometry()),
                         qPrintable(w->objectName() + u" / "_s + other->objectName()));
        }
    }
    QTabBar* tabs = c().PageControl1->tabBar();
    for (int i = 1; i < tabs->count(); ++i)
        QVERIFY2(tabs->rect().contains(tabs->tabRect(i)), qPrintable(tabs->tabText(i)));
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
