// What the main window tells before a send: the counters under the
// message boxes and the recipient check beside the sheet.
#include "MainWindowTest.h"

class TestMainWindow : public MainWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase() { startUp(u"mainwindow_checks"_s); }
    void init() { prepare(); }
    void cleanup() { finish(); }
    void messageCountersFollowTheText();
    void recipientCheckListsAndGoesToTheCell();
};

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
    // 555-0101 is a number for examples: looked at, still sent.
    QCOMPARE(lists->topLevelItem(3)->text(0), u"확인이 필요한 번호 (2)"_s);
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

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow_checks.moc"
