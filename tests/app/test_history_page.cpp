// The History tab against the real database, through its worker and model:
// the list read a page at a time while the view scrolls, memory kept to the
// pages near the screen, the search box and the period, the chart and its
// bars, the export of what the search shows, and a failing statement.
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "messaging/history/HistoryWorker.h"
#include "sheet/formats/SheetFormat.h"
#include "sheet/model/Workbook.h"
#include "ui/history/HistoryChart.h"
#include "ui/history/HistoryModel.h"
#include "ui/history/HistoryPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
const QString kChurch = u"page_0001"_s;
constexpr int kRows = 1500;
} // namespace

class TestHistoryPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void scrollingReadsEveryRowOnceKeepingFewPages();
    void searchBoxAndPeriodNarrowTheList_data();
    void searchBoxAndPeriodNarrowTheList();
    void chartCountsAndBarClick();
    void statusSearchIsReadAgainWhenStatusesChange();
    void exportWritesWhatTheSearchShows_data();
    void exportWritesWhatTheSearchShows();
    void cancelledExportLeavesNoFile();
    void failingStatementIsSaidOnceAndTheNextTryWorks();

private:
    // The organisation's numbers for `where`, newest first, as the list orders them.
    QStringList numbers(const QString& where = QString());
    QStringList shownNumbers();

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<QWidget> m_window;
    QTableView* m_grid = nullptr;
    THistoryPage* m_page = nullptr;
    QDate m_today;
};

void TestHistoryPage::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"historypage"_s);
    m_today = QDate::currentDate();
    // Rows over the last 40 days, several to a second; some of another organisation.
    QStringList values;
    for (int i = 0; i < kRows; ++i) {
        const QDateTime at = m_today.startOfDay().addSecs(12 * 3600 - qint64(i / 3) * 2000);
        values << u"('이름%1', '214%2', 's', 'n', '안내 %1%3', '%4', '%5')"_s.arg(i)
                      .arg(5550000 + i)
                      .arg(i % 100 == 0 ? u" 50%_할인"_s : QString())
                      .arg(at.toString(u"yyyy-MM-dd HH:mm:ss"_s), kChurch);
        if (i % 10 == 0)
            values << u"('남', '2149999999', 's', 'n', '안내', '%1', 'other_0001')"_s.arg(
                          at.toString(u"yyyy-MM-dd HH:mm:ss"_s));
    }
    for (qsizetype at = 0; at < values.size(); at += 500)
        m_db->exec(u"INSERT INTO smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode) "
                   u"VALUES "_s + values.mid(at, 500).join(u", "_s));
}

void TestHistoryPage::init()
{
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    m_grid = new QTableView(m_window.get());
    layout->addWidget(m_grid);
    m_page = new THistoryPage(m_grid, m_window.get());
    m_page->SetSource(m_db->connectionParams(), kChurch);
    m_window->resize(1000, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestHistoryPage::cleanup()
{
    m_window.reset();
    m_prompts.reset();
}

QStringList TestHistoryPage::numbers(const QString& where)
{
    QStringList list;
    QSqlQuery q(m_db->admin());
    q.exec(u"select hand_phone from smslog where churchcode = '%1'%2 order by createat desc, id desc"_s.arg(
        kChurch, where.isEmpty() ? QString() : u" and "_s + where));
    while (q.next())
        list << q.value(0).toString();
    return list;
}

// Every row of the list through the model, page by page as a view would ask.
QStringList TestHistoryPage::shownNumbers()
{
    THistoryModel& model = *m_page->Model();
    QStringList list;
    for (int r = 0; r < model.rowCount(); ++r) {
        QDeadlineTimer deadline(10000);
        while (!model.Row(r) && !deadline.hasExpired())
            QTest::qWait(2);
        if (!model.Row(r))
            return list << u"(row %1 never came)"_s.arg(r);
        list << model.Row(r)->HandPhone;
    }
    return list;
}

void TestHistoryPage::scrollingReadsEveryRowOnceKeepingFewPages()
{
    m_page->Reload();
    THistoryModel& model = *m_page->Model();
    QTRY_COMPARE(model.Total(), qint64(kRows));
    QCOMPARE(m_page->Total->text(), u"전체 1,500건"_s);
    QCOMPARE(model.rowCount(), kRows);
    // Dragging to the end shows the last rows; memory holds only pages near the screen.
    m_grid->verticalScrollBar()->setValue(m_grid->verticalScrollBar()->maximum());
    const int last = kRows - 1;
    QTRY_VERIFY(m_grid->model()->index(last, 1).data().isValid());
    QCOMPARE(m_grid->model()->index(last, 1).data().toString(), numbers().last());
    QCOMPARE(shownNumbers(), numbers());
    QVERIFY(model.PagesKept() <= THistoryModel::MaxPages);
    // The seconds show, and the message column's tooltip holds the whole text.
    const QString at = m_grid->model()->index(0, 5).data().toString();
    QCOMPARE(QDateTime::fromString(at, u"yyyy-MM-dd HH:mm:ss"_s).isValid(), true);
    // (The first three rows share a second: the one written last comes first.)
    QCOMPARE(m_grid->model()->index(2, 2).data(Qt::ToolTipRole).toString(), u"안내 0 50%_할인"_s);
    QCOMPARE(m_grid->model()->headerData(2, Qt::Horizontal).toString(), u"message"_s);
}

void TestHistoryPage::searchBoxAndPeriodNarrowTheList_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("daysBack"); // -1: no period
    QTest::addColumn<QString>("where");
    QTest::newRow("a name") << u"이름14"_s << -1 << u"name like '%이름14%'"_s;
    QTest::newRow("% and _ as themselves") << u"50%_"_s << -1 << u"message like '%50!%!_%' escape '!'"_s;
    QTest::newRow("the last three days") << QString() << 2 << u"createat >= curdate() - interval 2 day"_s;
    QTest::newRow("a number in a period") << u"21455503"_s << 10
                                          << u"hand_phone like '%21455503%' and createat >= curdate() - interval 10 day"_s;
}

void TestHistoryPage::searchBoxAndPeriodNarrowTheList()
{
    QFETCH(QString, typed);
    QFETCH(int, daysBack);
    QFETCH(QString, where);
    m_page->Reload();
    QTRY_COMPARE(m_page->Model()->Total(), qint64(kRows));
    if (daysBack >= 0) {
        m_page->From->setDate(m_today.addDays(-daysBack));
        m_page->To->setDate(m_today);
        m_page->Period->setChecked(true);
    }
    if (!typed.isEmpty()) {
        QTest::keyClicks(m_page->Search, QString(), {}, 0); // focus
        m_page->Search->setText(typed);
        emit m_page->Search->textEdited(typed); // typing, then the pause
    }
    const QStringList want = numbers(where);
    QVERIFY2(!want.isEmpty() && want.size() < kRows, "the case must narrow the list");
    QTRY_COMPARE(m_page->Model()->Total(), qint64(want.size()));
    QCOMPARE(shownNumbers(), want);
    // The clear button brings the whole list back.
    m_page->ClearButton->click();
    QTRY_COMPARE(m_page->Model()->Total(), qint64(kRows));
}

void TestHistoryPage::statusSearchIsReadAgainWhenStatusesChange()
{
    m_db->exec(u"INSERT INTO smsdelivery (smslog_id, churchcode, sid, hand_phone, status, updated_at)"
               u" SELECT id, churchcode, concat('SM', id), hand_phone, 'delivered', UTC_TIMESTAMP() FROM smslog"_s);
    const auto restore = qScopeGuard([this] { m_db->exec(u"DELETE FROM smsdelivery"_s); });
    m_page->Reload();
    QTRY_VERIFY(m_page->Status->isVisible());
    m_page->Status->setCurrentIndex(1); // delivered
    QTRY_COMPARE(m_page->Model()->Total(), qint64(kRows));
    QCOMPARE(shownNumbers().size(), kRows);
    // A refresh finds ten of them failed, some on the screen, some far down.
    m_db->exec(u"UPDATE smsdelivery SET status = 'undelivered', error_code = 30005 WHERE smslog_id IN"
               u" (SELECT id FROM (SELECT id FROM smslog WHERE churchcode = '%1'"
               u" ORDER BY createat DESC, id DESC LIMIT 10 OFFSET 5) s)"_s.arg(kChurch));
    m_db->exec(u"UPDATE smsdelivery SET status = 'undelivered', error_code = 30005 WHERE smslog_id IN"
               u" (SELECT id FROM (SELECT id FROM smslog WHERE churchcode = '%1'"
               u" ORDER BY createat DESC, id DESC LIMIT 5 OFFSET 1000) s)"_s.arg(kChurch));
    m_page->StatusesChanged();
    const QStringList want = numbers(u"id in (select smslog_id from smsdelivery where status = 'delivered')"_s);
    QCOMPARE(want.size(), kRows - 15);
    QTRY_COMPARE(m_page->Model()->Total(), qint64(want.size()));
    QCOMPARE(shownNumbers(), want);
    m_page->Status->setCurrentIndex(0);
}

void TestHistoryPage::chartCountsAndBarClick()
{
    m_page->Reload();
    THistoryChart& chart = *m_page->Chart;
    QTRY_VERIFY(chart.bars() == 30 && chart.barCount(29) > 0);
    QSqlQuery q(m_db->admin());
    for (int i = 0; i < chart.bars(); ++i) {
        q.exec(u"select count(*) from smslog where churchcode = '%1' and date(createat) = '%2'"_s.arg(
            kChurch, chart.barStart(i).toString(Qt::ISODate)));
        QVERIFY(q.next());
        QCOMPARE(chart.barCount(i), q.value(0).toLongLong());
    }
    // A bar sets the period to its day.
    const int bar = 27;
    QTest::mouseClick(&chart, Qt::LeftButton, {}, chart.barRect(bar).center());
    QVERIFY(m_page->Period->isChecked());
    QCOMPARE(m_page->From->date(), chart.barStart(bar));
    QCOMPARE(m_page->To->date(), chart.barStart(bar));
    QTRY_COMPARE(m_page->Model()->Total(), chart.barCount(bar));
    // Months: twelve bars, this month's count the days' own.
    emit chart.spanRequested(THistoryChart::Span::Months);
    QTRY_COMPARE(chart.span(), THistoryChart::Span::Months);
    q.exec(u"select count(*) from smslog where churchcode = '%1' and createat >= '%2'"_s.arg(
        kChurch, QDate(m_today.year(), m_today.month(), 1).toString(Qt::ISODate)));
    QVERIFY(q.next());
    QCOMPARE(chart.barCount(11), q.value(0).toLongLong());
}

void TestHistoryPage::exportWritesWhatTheSearchShows_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsx") << u"history.xlsx"_s;
    QTest::newRow("csv") << u"history.csv"_s;
}

void TestHistoryPage::exportWritesWhatTheSearchShows()
{
    QFETCH(QString, file);
    m_page->Search->setText(u"이름1"_s);
    m_page->Reload();
    const QStringList want = numbers(u"name like '%이름1%'"_s);
    QTRY_COMPARE(m_page->Model()->Total(), qint64(want.size()));
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    m_prompts->saveFiles = {path};
    bool done = false;
    connect(&m_page->Worker(), &THistoryWorker::exportDone, this, [&](bool ok, const QString& error) {
        QVERIFY2(ok, qPrintable(error));
        done = true;
    });
    m_page->ExportButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(m_prompts->fileRequests.last().filter, u"Excel 통합 문서 (*.xlsx);;CSV (쉼표로 구분) (*.csv)"_s);
    sheet::Workbook book;
    QString error;
    QVERIFY2(sheet::formats::FormatRegistry::load(path, book, &error), qPrintable(error));
    QCOMPARE(book.CellAt(0, 1)->text(), u"hand_phone"_s);
    QStringList got;
    for (int r = 1; r <= book.activeSheet()->lastRowIndex(); ++r)
        got << book.CellAt(r, 1)->text();
    QCOMPARE(got, want);
    QCOMPARE(book.CellAt(1, 0)->text(), m_page->Model()->Row(0)->Name);
}

void TestHistoryPage::cancelledExportLeavesNoFile()
{
    m_page->Reload();
    QTRY_COMPARE(m_page->Model()->Total(), qint64(kRows));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.xlsx"_s);
    bool done = false, ok = true;
    QString error = u"?"_s;
    connect(&m_page->Worker(), &THistoryWorker::exportDone, this, [&](bool o, const QString& e) {
        done = true;
        ok = o;
        error = e;
    });
    m_page->Worker().CancelExport(); // a cancel from before counts for nothing
    m_page->Worker().Export(path);
    m_page->Worker().CancelExport();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QVERIFY(!ok);
    QCOMPARE(error, QString());
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestHistoryPage::failingStatementIsSaidOnceAndTheNextTryWorks()
{
    m_db->exec(u"RENAME TABLE smslog TO smslog_away"_s);
    m_page->Reload();
    QTRY_COMPARE(m_prompts->boxes.size(), 1);
    m_db->exec(u"RENAME TABLE smslog_away TO smslog"_s);
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "error");
    QVERIFY2(m_prompts->texts().first().contains(u"smslog"_s), qPrintable(m_prompts->texts().first()));
    QCOMPARE(m_page->Model()->rowCount(), 0);
    QTest::qWait(200);
    QCOMPARE(m_prompts->boxes.size(), 1); // said once
    m_page->Reload();
    QTRY_COMPARE(m_page->Model()->Total(), qint64(kRows));
    QCOMPARE(m_prompts->boxes.size(), 1);
}

QTEST_MAIN(TestHistoryPage)
#include "test_history_page.moc"
