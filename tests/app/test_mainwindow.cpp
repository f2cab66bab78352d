// The main window's pages and their wiring, signed in against a real
// database and the gateway emulator: the hidden page, the History tab, the
// web pages, the replies, the member grid.
#include "MainWindowTest.h"

class TestMainWindow : public MainWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase() { startUp(u"mainwindow"_s); }
    void init() { prepare(); }
    void cleanup() { finish(); }
    void pagesCountTheHiddenOne();
    void missingJournalIsToldOnceOnTheHistoryTab_data();
    void missingJournalIsToldOnceOnTheHistoryTab();
    void historyReloadsOnEverySelection();
    void webPagesOpenUnderTheBaseAddress();
    void inboxCountsReadsAndAnswers();
    void tabListLeavesTheHiddenPageOut();
    void memberGridFillsTheNumberBox();
    void hiddenPageIsNeverShownByTheUser_data();
    void hiddenPageIsNeverShownByTheUser();
};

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

void TestMainWindow::inboxCountsReadsAndAnswers()
{
    auto* form = m_app->MainForm();
    const auto clear = qScopeGuard([this] { m_emulator->clearMessages(); });
    m_db->exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES"
               u" ('홍길동', '2145550101', '수요예배 안내', NOW() - INTERVAL 1 HOUR, 'admin@church.org_1234')"_s);
    // 0103 was never texted, but is a member: its question is the organisation's.
    m_db->exec(u"INSERT INTO Person (PER_NUM, name, hand_phone, churchcode) VALUES"
               u" (3, '박철수', '214-555-0103', 'admin@church.org_1234')"_s);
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
    QCOMPARE(lists->topLevelItem(5)->text(0), u"수신 거부한 번호 · 보내지 않음 (1)"_s);
    QCOMPARE(lists->topLevelItem(5)->child(0)->text(0), u"2행 2145550102 — 수신 거부 (STOP)"_s);
    form->RecipientCheckButton->click();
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

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
