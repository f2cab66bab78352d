// Sending from the main window: the single and the sheet's sends, the
// buttons while a send runs, leaving during a send, the recipients not sent,
// the strip that follows a send, a send from the keyboard alone, a send later.
#include "MainWindowTest.h"

#include "messaging/checks/SendLater.h"
#include "ui/send/SendLaterDialogs.h"
#include "ui/send/SendPanels.h"

#include <QDateTimeEdit>
#include <QTimeZone>

class TestMainWindow : public MainWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase() { startUp(u"mainwindow_sending"_s); }
    void init() { prepare(); }
    void cleanup() { finish(); }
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
    void sendStripKeepsItsPlace();
    void stripAnnouncesProgressAtItsPace();
    void sendFromTheKeyboardAlone();
    void sendLaterFromTheWindow();

private:
    // Answers the next "예약 발송" dialog with `date` at `time`, on the organisation's clock.
    void answerSendLater(const QDate& date, const QTime& time);
};

void TestMainWindow::answerSendLater(const QDate& date, const QTime& time)
{
    QTimer::singleShot(0, this, [date, time] {
        auto* dialog = qobject_cast<TSendLaterDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->When->setDateTime(QDateTime(date, time));
        dialog->accept();
    });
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

void TestMainWindow::sendLaterFromTheWindow()
{
    // Without the organisation's Messaging Service the choice is off and says why.
    QVERIFY(!m_app->MainForm()->Sending().SendLaterSheetButton->isEnabled());
    QVERIFY(m_app->MainForm()->Sending().SendLaterOneButton->toolTip().contains(u"twilioService"_s));
    m_db->exec(u"UPDATE CodeList SET twilioService = 'MG0123456789abcdef0123456789abcdef'"_s);
    m_app.reset();
    signIn();
    TSendPanels& panels = m_app->MainForm()->Sending();
    QTRY_VERIFY(panels.SendLaterSheetButton->isEnabled());
    m_app->MainForm()->Session().Now = [] { return QDateTime::currentDateTimeUtc(); };
    fillSheet(3);
    const QString zone = SendLater::OrganisationZone(u"+15005550006"_s);
    const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(zone.toUtf8())).date();

    // A time gone by is refused before anything is asked or sent.
    answerSendLater(today.addDays(-1), QTime(10, 0));
    QTest::mouseClick(panels.SendLaterSheetButton, Qt::LeftButton);
    QTRY_VERIFY(!m_prompts->boxes.isEmpty());
    QVERIFY(m_prompts->texts().last().contains(u"이미 지났습니다"_s));
    const auto posts = [this] {
        QList<QJsonObject> made;
        for (const QJsonValue& r : m_emulator->requests())
            if (r.toObject().value(u"method"_s).toString() == u"POST"_s)
                made << r.toObject();
        return made;
    };
    QCOMPARE(posts().size(), 0);

    // Two days ahead at 10:00: each held at the gateway, each unit reserved.
    m_prompts->clear();
    m_prompts->answers = {Answer::Yes, Answer::Yes};
    answerSendLater(today.addDays(2), QTime(10, 0));
    QTest::mouseClick(panels.SendLaterSheetButton, Qt::LeftButton);
    QTRY_VERIFY(sending());
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
    const QStringList said = m_prompts->texts();
    QVERIFY2(said.size() >= 3 && said.at(1).contains(u"3명에게 예약 발송합니다"_s), qPrintable(said.join(u'|')));
    QVERIFY(said.last().contains(u"예약 발송을 마쳤습니다"_s));
    QCOMPARE(m_db->scalar(u"select count(*) from smsschedule where state = 'scheduled' and scheduled_by = 'admin@church.org'"_s)
                 .toInt(),
             3);
    QCOMPARE(logRows(), 0);
    QCOMPARE(c().Label5->text(), u"7 건"_s);
    const QString sendAt = SendLater::InZone(today.addDays(2), QTime(10, 0), zone).toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
    QCOMPARE(posts().size(), 3);
    for (const QJsonObject& r : posts())
        QCOMPARE(QUrlQuery(r.value(u"body"_s).toString()).queryItemValue(u"SendAt"_s, QUrl::FullyDecoded), sendAt);

    // "예약 목록" shows the batch; cancelling it gives every unit back.
    m_prompts->clear();
    m_prompts->answers = {Answer::Yes};
    QTimer::singleShot(0, this, [this] {
        auto* list = qobject_cast<TScheduleListDialog*>(QApplication::activeModalWidget());
        QVERIFY(list);
        QTRY_COMPARE(list->List->topLevelItemCount(), 1);
        QCOMPARE(list->List->topLevelItem(0)->childCount(), 3);
        list->List->topLevelItem(0)->setSelected(true);
        QTest::mouseClick(list->CancelButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(list->List->topLevelItemCount(), 0, 30000);
        list->reject();
    });
    QTest::mouseClick(panels.ScheduleButton, Qt::LeftButton);
    QTRY_COMPARE(c().Label5->text(), u"10 건"_s);
    QVERIFY2(m_prompts->texts().last().contains(u"예약 3건을 취소하고"_s), qPrintable(m_prompts->texts().join(u'|')));
    QCOMPARE(m_db->scalar(u"select count(*) from smsschedule where state = 'cancelled'"_s).toInt(), 3);
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow_sending.moc"
