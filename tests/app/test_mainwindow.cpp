// The main window's navigation and wiring, signed in against a real database
// and the gateway emulator: pages, web pages, the send buttons, the grids.
#include "GatewayEmulator.h"
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "accounts/UnitMainLogin.h"
#include "app/Application.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "platform/Shell.h"
#include "ui/Memo.h"
#include "ui/SpreadSheetMain.h"
#include "ui_SpreadSheetMain.h"

#include <QLineEdit>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using Prompts::Answer;

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pagesCountTheHiddenOne();
    void historyReloadsOnEverySelection();
    void webPagesOpenUnderTheBaseAddress();
    void singleSendFromTheRightPanel();
    void sheetBatchFromTheWorkbook();
    void sendButtonsAreDisabledWhileSending();
    void memberGridFillsTheNumberBox();

private:
    Ui::TSpreadSheetFormContent& c() { return m_app->MainForm()->Controls(); }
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
    m_emulator = std::make_unique<GatewayEmulator>();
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
    Deployment() = d;
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_app = std::make_unique<TApplicationObjects>();
    QTimer::singleShot(0, this, [this] {
        m_app->LoginDialog()->UserID()->setText(u"admin@church.org"_s);
        m_app->LoginDialog()->Password()->setText(u"secret1"_s);
        m_app->LoginDialog()->OKBtnClick();
    });
    QVERIFY(m_app->MainForm()->FormShow());
    m_app->MainForm()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->MainForm()));
}

void TestMainWindow::cleanup()
{
    m_app.reset();
    m_prompts.reset();
}

void TestMainWindow::pagesCountTheHiddenOne()
{
    QCOMPARE(c().PageControl1->currentIndex(), 1);
    QCOMPARE(c().PageControl1->tabText(2), u"History"_s);
    QCOMPARE(c().PageControl1->tabText(3), u"Korean Business Map"_s);
    // A page chosen by the program runs no page step.
    m_app->MainForm()->SelectPage(3);
    QVERIFY(m_opened.isEmpty());
    m_app->MainForm()->SelectPage(1);
}

void TestMainWindow::historyReloadsOnEverySelection()
{
    QTabBar* tabs = c().PageControl1->tabBar();
    auto select = [&](int index) { QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center()); };
    select(2);
    QCOMPARE(c().Grid1->model()->rowCount(), 0);
    m_db->exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES "
               u"('a', '2145550101', 'hello', NOW(), 'admin@church.org_1234')"_s);
    QCOMPARE(c().Grid1->model()->rowCount(), 0); // not refreshed while the page stays
    select(1);
    select(2);
    QCOMPARE(c().Grid1->model()->rowCount(), 1);
    QCOMPARE(c().Grid1->model()->index(0, 2).data().toString(), u"hello"_s);
    QCOMPARE(c().Grid1->model()->headerData(0, Qt::Horizontal).toString(), u"name"_s);
    QVERIFY(m_opened.isEmpty());
    select(3);
    select(1);
    select(3);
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
    QCOMPARE(logRows(), 2);
    QCOMPARE(c().Label5->text(), u"8 건"_s);
}

void TestMainWindow::sendButtonsAreDisabledWhileSending()
{
    c().call1->setText(u"2145550123"_s);
    c().callName->setText(u"a"_s);
    c().txtMsg->SetText(u"m"_s);
    m_prompts->answers = {Answer::Yes};
    QList<bool> enabledDuringSend;
    bool triedClose = false;
    m_prompts->onBox = [&](const ScriptedPrompts::Box&) {
        enabledDuringSend << c().PicButton1->isEnabled() << c().PicButton6->isEnabled();
        if (!triedClose) {
            triedClose = true;
            m_app->MainForm()->close(); // refused while the send runs
        }
    };
    QTest::mouseClick(c().PicButton1, Qt::LeftButton);
    m_prompts->onBox = nullptr;
    QVERIFY(!enabledDuringSend.isEmpty());
    QVERIFY(!enabledDuringSend.contains(true));
    QVERIFY(c().PicButton1->isEnabled() && c().PicButton6->isEnabled());
    QVERIFY(m_app->MainForm()->isVisible());
    QVERIFY(m_prompts->texts().contains(u"문자 발송 중에는 닫을 수 없습니다. 발송이 끝난 뒤 닫아 주세요."_s));
    QCOMPARE(logRows(), 1); // the send went through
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

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
