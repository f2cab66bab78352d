// The chart of messages sent per day or month above the send history: which
// bar stands for which day, hit testing, clicks, the span buttons, tooltips
// and what the painting leaves on the screen.
#include "ui/history/HistoryChart.h"

#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using namespace Qt::StringLiterals;
using Span = THistoryChart::Span;
using Buckets = QList<THistoryBucket>;
using Counts = QMap<int, qint64>;

namespace {
bool isBlue(const QColor& c) { return c.saturation() > 80 && std::abs(c.hsvHue() - 210) < 20; }

QImage render(THistoryChart& chart)
{
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    chart.render(&image);
    return image;
}

// How many pixels of the bar's column, counted up from its bottom, are blue.
int blueHeight(const QImage& image, const QRect& column)
{
    int h = 0;
    while (h < column.height() && isBlue(image.pixelColor(column.center().x(), column.bottom() - h)))
        ++h;
    return h;
}

bool anyBlue(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (isBlue(image.pixelColor(x, y)))
                return true;
    return false;
}
} // namespace

class TestHistoryChart : public QObject
{
    Q_OBJECT

private slots:
    void bucketsFillTheSpan_data();
    void bucketsFillTheSpan();
    void barAtFindsEachBar_data();
    void barAtFindsEachBar();
    void clickEmitsTheRange_data();
    void clickEmitsTheRange();
    void pressThatSlidesOffIsNoClick();
    void spanButtonsOnlyRequest();
    void tooltipNamesTheBar_data();
    void tooltipNamesTheBar();
    void hoverDarkensAndPoints();
    void paintsBarsToScale();
    void emptyChartSaysSo();

private:
    void showChart(THistoryChart& chart, QSize size = QSize(700, 120))
    {
        chart.resize(size);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
    }
};

void TestHistoryChart::bucketsFillTheSpan_data()
{
    QTest::addColumn<Span>("span");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<Buckets>("buckets");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<Counts>("counts"); // bar index -> count; the rest must be 0

    QTest::newRow("days, unsorted with gaps")
        << Span::Days << QDate(2026, 12, 15)
        << Buckets{{QDate(2026, 12, 15), 7}, {QDate(2026, 11, 16), 3}, {QDate(2026, 12, 1), 5}}
        << QDate(2026, 11, 16) << Counts{{0, 3}, {15, 5}, {29, 7}};
    QTest::newRow("days outside the window are left out")
        << Span::Days << QDate(2026, 12, 15) << Buckets{{QDate(2026, 11, 15), 9}, {QDate(2026, 12, 16), 4}}
        << QDate(2026, 11, 16) << Counts{};
    QTest::newRow("days across a leap day") << Span::Days << QDate(2028, 3, 10)
                                            << Buckets{{QDate(2028, 2, 29), 2}, {QDate(2028, 3, 1), 6}}
                                            << QDate(2028, 2, 10) << Counts{{19, 2}, {20, 6}};
    QTest::newRow("months across the new year")
        << Span::Months << QDate(2026, 2, 10)
        << Buckets{{QDate(2025, 12, 1), 12}, {QDate(2025, 3, 1), 1}, {QDate(2026, 2, 1), 2}, {QDate(2025, 2, 1), 99}}
        << QDate(2025, 3, 1) << Counts{{0, 1}, {9, 12}, {11, 2}};
    QTest::newRow("months dated mid-month and repeated")
        << Span::Months << QDate(2026, 12, 31)
        << Buckets{{QDate(2026, 12, 17), 4}, {QDate(2026, 6, 1), 3}, {QDate(2026, 6, 1), 5}} << QDate(2026, 1, 1)
        << Counts{{5, 8}, {11, 4}};
}

void TestHistoryChart::bucketsFillTheSpan()
{
    QFETCH(Span, span);
    QFETCH(QDate, today);
    QFETCH(Buckets, buckets);
    QFETCH(QDate, first);
    QFETCH(Counts, counts);

    THistoryChart chart;
    chart.setBuckets(span, buckets, today);
    QCOMPARE(chart.span(), span);
    QCOMPARE(chart.bars(), span == Span::Days ? 30 : 12);
    for (int i = 0; i < chart.bars(); ++i) {
        QCOMPARE(chart.barStart(i), span == Span::Days ? first.addDays(i) : first.addMonths(i));
        QCOMPARE(chart.barCount(i), counts.value(i, 0));
    }
}

void TestHistoryChart::barAtFindsEachBar_data()
{
    QTest::addColumn<Span>("span");
    QTest::addColumn<QSize>("size");
    QTest::newRow("days 700x120") << Span::Days << QSize(700, 120);
    QTest::newRow("days 400x110") << Span::Days << QSize(400, 110);
    QTest::newRow("days 260x110") << Span::Days << QSize(260, 110);
    QTest::newRow("months 700x120") << Span::Months << QSize(700, 120);
    QTest::newRow("months 260x110") << Span::Months << QSize(260, 110);
}

void TestHistoryChart::barAtFindsEachBar()
{
    QFETCH(Span, span);
    QFETCH(QSize, size);

    THistoryChart chart;
    chart.setBuckets(span, {{QDate(2026, 12, 1), 1234}}, QDate(2026, 12, 15));
    chart.resize(size);
    const int n = chart.bars();
    for (int i = 0; i < n; ++i) {
        const QRect r = chart.barRect(i);
        QVERIFY2(!r.isEmpty() && chart.rect().contains(r), qPrintable(u"bar %1"_s.arg(i)));
        QCOMPARE(chart.barAt(r.center()), i);
        QCOMPARE(chart.barAt(r.topLeft()), i);
        QCOMPARE(chart.barAt(r.bottomRight()), i);
        QCOMPARE(chart.barAt(r.topLeft() - QPoint(0, 1)), -1);
        QCOMPARE(chart.barAt(r.bottomLeft() + QPoint(0, 1)), -1); // the baseline
        if (i > 0) {
            const QRect prev = chart.barRect(i - 1);
            QVERIFY2(r.left() > prev.right() + 1, "bars touch");
            QCOMPARE(chart.barAt(QPoint(prev.right() + 1, r.center().y())), -1);
            QVERIFY(std::abs(r.width() - prev.width()) <= 1);
        }
    }
    const QRect first = chart.barRect(0);
    const QRect last = chart.barRect(n - 1);
    QCOMPARE(chart.barAt(QPoint(first.left() - 1, first.center().y())), -1);
    QCOMPARE(chart.barAt(QPoint(last.right() + 1, last.center().y())), -1);
    QCOMPARE(chart.barAt(QPoint(2, 2)), -1);
    QCOMPARE(chart.barAt(QPoint(chart.width() / 2, chart.height() - 1)), -1);
    QVERIFY2(last.right() - first.left() > size.width() * 2 / 3, "the bars leave the width unused");
}

void TestHistoryChart::clickEmitsTheRange_data()
{
    QTest::addColumn<Span>("span");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");

    QTest::newRow("today") << Span::Days << QDate(2026, 12, 15) << 29 << QDate(2026, 12, 15) << QDate(2026, 12, 15);
    QTest::newRow("oldest day") << Span::Days << QDate(2026, 12, 15) << 0 << QDate(2026, 11, 16)
                                << QDate(2026, 11, 16);
    QTest::newRow("leap day") << Span::Days << QDate(2028, 3, 10) << 19 << QDate(2028, 2, 29) << QDate(2028, 2, 29);
    QTest::newRow("this December") << Span::Months << QDate(2026, 12, 31) << 11 << QDate(2026, 12, 1)
                                   << QDate(2026, 12, 31);
    QTest::newRow("last December") << Span::Months << QDate(2027, 1, 5) << 10 << QDate(2026, 12, 1)
                                   << QDate(2026, 12, 31);
    QTest::newRow("February, leap year") << Span::Months << QDate(2028, 3, 1) << 10 << QDate(2028, 2, 1)
                                         << QDate(2028, 2, 29);
    QTest::newRow("February, common year") << Span::Months << QDate(2027, 3, 1) << 10 << QDate(2027, 2, 1)
                                           << QDate(2027, 2, 28);
}

void TestHistoryChart::clickEmitsTheRange()
{
    QFETCH(Span, span);
    QFETCH(QDate, today);
    QFETCH(int, bar);
    QFETCH(QDate, from);
    QFETCH(QDate, to);

    THistoryChart chart;
    chart.setBuckets(span, {{from, 40}, {today, 10}}, today);
    showChart(chart);
    QSignalSpy spy(&chart, &THistoryChart::rangeClicked);
    QTest::mouseClick(&chart, Qt::LeftButton, {}, chart.barRect(bar).center());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toDate(), from);
    QCOMPARE(spy.at(0).at(1).toDate(), to);
}

void TestHistoryChart::pressThatSlidesOffIsNoClick()
{
    THistoryChart chart;
    chart.setBuckets(Span::Days, {{QDate(2026, 12, 10), 5}}, QDate(2026, 12, 15));
    showChart(chart);
    QSignalSpy spy(&chart, &THistoryChart::rangeClicked);
    QTest::mousePress(&chart, Qt::LeftButton, {}, chart.barRect(3).center());
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, chart.barRect(5).center());
    QTest::mousePress(&chart, Qt::LeftButton, {}, QPoint(chart.width() / 2, chart.height() - 2));
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, chart.barRect(5).center());
    QTest::mouseClick(&chart, Qt::RightButton, {}, chart.barRect(5).center());
    QCOMPARE(spy.size(), 0);
}

void TestHistoryChart::spanButtonsOnlyRequest()
{
    THistoryChart chart;
    showChart(chart);
    QSignalSpy spy(&chart, &THistoryChart::spanRequested);
    QVERIFY(chart.DaysButton->isChecked());

    // The bars, the buttons and the caption stay on days until the owner answers.
    QTest::mouseClick(chart.MonthsButton, Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<Span>(), Span::Months);
    QCOMPARE(chart.span(), Span::Days);
    QCOMPARE(chart.bars(), 30);
    QVERIFY(chart.DaysButton->isChecked());
    QVERIFY(!chart.MonthsButton->isChecked());
    QCOMPARE(chart.Caption->text(), u"최근 30일 발송"_s);

    chart.setBuckets(Span::Months, {}, QDate(2026, 12, 15));
    QVERIFY(chart.MonthsButton->isChecked());
    QVERIFY(!chart.DaysButton->isChecked());
    QCOMPARE(chart.Caption->text(), u"최근 12개월 발송"_s);
    QTest::mouseClick(chart.MonthsButton, Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    QVERIFY(chart.MonthsButton->isChecked());

    // An owner that answers at once: the new span shows and stays.
    connect(&chart, &THistoryChart::spanRequested, &chart,
            [&chart](Span span) { chart.setBuckets(span, {}, QDate(2026, 12, 15)); });
    QTest::mouseClick(chart.DaysButton, Qt::LeftButton);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).value<Span>(), Span::Days);
    QCOMPARE(chart.span(), Span::Days);
    QVERIFY(chart.DaysButton->isChecked());
    QVERIFY(!chart.MonthsButton->isChecked());
}

void TestHistoryChart::tooltipNamesTheBar_data()
{
    QTest::addColumn<Span>("span");
    QTest::addColumn<Buckets>("buckets");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("text");

    QTest::newRow("a day") << Span::Days << Buckets{{QDate(2026, 12, 1), 123}} << 15 << u"2026-12-01 · 123건"_s;
    QTest::newRow("a day with none") << Span::Days << Buckets{{QDate(2026, 12, 1), 123}} << 14
                                     << u"2026-11-30 · 0건"_s;
    QTest::newRow("a month in thousands")
        << Span::Months << Buckets{{QDate(2026, 12, 1), 4560}} << 11 << u"2026-12 · 4,560건"_s;
    QTest::newRow("last year's month in millions")
        << Span::Months << Buckets{{QDate(2026, 1, 1), 1234567}} << 0 << u"2026-01 · 1,234,567건"_s;
}

void TestHistoryChart::tooltipNamesTheBar()
{
    QFETCH(Span, span);
    QFETCH(Buckets, buckets);
    QFETCH(int, bar);
    QFETCH(QString, text);

    THistoryChart chart;
    chart.setBuckets(span, buckets, QDate(2026, 12, 15));
    showChart(chart);
    const QPoint at = chart.barRect(bar).center();
    QHelpEvent help(QEvent::ToolTip, at, chart.mapToGlobal(at));
    QApplication::sendEvent(&chart, &help);
    QCOMPARE(QToolTip::text(), text);

    const QPoint off(chart.width() / 2, chart.height() - 2);
    QHelpEvent away(QEvent::ToolTip, off, chart.mapToGlobal(off));
    QApplication::sendEvent(&chart, &away);
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestHistoryChart::hoverDarkensAndPoints()
{
    THistoryChart chart;
    chart.setBuckets(Span::Days, {{QDate(2026, 12, 10), 8}}, QDate(2026, 12, 15));
    showChart(chart);
    const QRect bar = chart.barRect(24);
    const QPoint foot(bar.center().x(), bar.bottom());
    const QColor calm = chart.grab().toImage().pixelColor(foot);

    QTest::mouseMove(&chart, bar.center());
    QTRY_COMPARE(chart.cursor().shape(), Qt::PointingHandCursor);
    const QColor hovered = chart.grab().toImage().pixelColor(foot);
    QVERIFY(isBlue(hovered));
    QVERIFY2(hovered.value() < calm.value() - 20, "the hovered bar is not darker");

    QTest::mouseMove(&chart, QPoint(bar.center().x(), chart.height() - 2));
    QTRY_VERIFY(chart.cursor().shape() != Qt::PointingHandCursor);
    QCOMPARE(chart.grab().toImage().pixelColor(foot), calm);
}

void TestHistoryChart::paintsBarsToScale()
{
    // Bar 10 is the largest, 12 half of it, 13 tiny and 11 empty.
    const QDate today(2026, 12, 15);
    const QDate first = today.addDays(-29);
    THistoryChart chart;
    chart.setBuckets(Span::Days,
                     {{first.addDays(10), 200}, {first.addDays(12), 100}, {first.addDays(13), 1}, {today, 30}},
                     today);
    chart.resize(700, 120);
    const QImage image = render(chart);

    for (int i = 0; i < chart.bars(); ++i)
        QVERIFY2(anyBlue(image, chart.barRect(i)) == (chart.barCount(i) > 0), qPrintable(u"bar %1"_s.arg(i)));
    const int full = chart.barRect(10).height();
    QVERIFY(std::abs(blueHeight(image, chart.barRect(10)) - full) <= 1);
    QVERIFY(std::abs(blueHeight(image, chart.barRect(12)) - full / 2) <= 2);
    QVERIFY(blueHeight(image, chart.barRect(13)) >= 1);
}

void TestHistoryChart::emptyChartSaysSo()
{
    THistoryChart chart;
    chart.setBuckets(Span::Months, {{QDate(2020, 1, 1), 50}}, QDate(2026, 12, 15));
    chart.resize(700, 120);
    const QImage image = render(chart);

    const QRect plot = chart.barRect(0).united(chart.barRect(chart.bars() - 1));
    QVERIFY(!anyBlue(image, plot));
    // The baseline runs under the bars, and the words sit in the middle in grey.
    QVERIFY(image.pixelColor(plot.center().x(), plot.bottom() + 1) != QColor(Qt::white));
    int grey = 0;
    const QRect middle(plot.center() - QPoint(60, 8), QSize(120, 16));
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            grey += c.value() < 220 && c.saturation() < 40;
        }
    QVERIFY2(grey > 30, "no text in the middle");
}

QTEST_MAIN(TestHistoryChart)
#include "test_history_chart.moc"
