/*
 * Draws message counts as 30 daily or 12 monthly bars and turns the mouse over them into a
 * highlight, a tooltip and a clicked date range. The owner supplies the data through setBuckets,
 * which rebuilds the bars; a click on the other span's button just emits spanRequested. Nothing
 * about the geometry is stored: plotRect derives the plot from size, font and scale text, and
 * barRect cuts it into columns. Painting, hit testing and the tooltip share those columns, so what
 * is drawn matches what answers to the mouse. m_hover and m_pressed are indexes into the bars, -1
 * for none, and are cleared when the bars are replaced.
 */
#include "ui/history/HistoryChart.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <span>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
const QColor barColor(0x3C, 0xA3, 0xFF);
const QColor baselineColor(0xB8, 0xBF, 0xC8);
const QColor textColor(0x60, 0x68, 0x73);
const QColor emptyColor(0x9A, 0xA1, 0xAB);

constexpr int DayBars = 30;
constexpr int MonthBars = 12;
constexpr int SideMargin = 8;

// Counts read the same on every machine, whatever its locale.
QString countText(qint64 count) { return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(count); }
} // namespace

THistoryChart::THistoryChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"HistoryChart"_s);
    setAccessibleName(u"발송 현황 그래프"_s);
    // Without tracking, move events come only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    DaysButton = new QToolButton(this);
    DaysButton->setObjectName(u"HistoryDays"_s);
    DaysButton->setText(u"일별"_s);
    DaysButton->setToolTip(u"최근 30일"_s);
    MonthsButton = new QToolButton(this);
    MonthsButton->setObjectName(u"HistoryMonths"_s);
    MonthsButton->setText(u"월별"_s);
    MonthsButton->setToolTip(u"최근 12개월"_s);
    // A button group is exclusive by default: checking one button unchecks the other, which
    // showSpan relies on.
    auto* group = new QButtonGroup(this);
    for (QToolButton* button : {DaysButton, MonthsButton}) {
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button);
    }
    Caption = new QLabel(this);
    Caption->setObjectName(u"HistoryCaption"_s);
    QPalette captionPalette = Caption->palette();
    captionPalette.setColor(QPalette::WindowText, textColor);
    Caption->setPalette(captionPalette);

    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(DaysButton);
    row->addWidget(MonthsButton);
    row->addSpacing(8);
    row->addWidget(Caption);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(SideMargin - 2, 2, SideMargin, 0);
    layout->addLayout(row);
    // Keeps the header row at the top; the bars are painted in the space this leaves, not laid
    // out.
    layout->addStretch(1);

    // The bars change only when the owner hands over that span's buckets; until
    // then the buttons keep showing what the bars are.
    auto request = [this](Span span) {
        if (span != m_span)
            emit spanRequested(span);
        // The click has already checked the clicked button. This puts the check back on the button
        // of m_span, which is the new span if a slot called setBuckets during the emit and the old
        // one otherwise.
        showSpan();
    };
    connect(DaysButton, &QToolButton::clicked, this, [request] { request(Span::Days); });
    connect(MonthsButton, &QToolButton::clicked, this, [request] { request(Span::Months); });

    // Starts with 30 zero bars, so the divisions by the bar count in barRect have a nonzero
    // divisor from the beginning.
    setBuckets(Span::Days, {}, QDate::currentDate());
}

// Builds a full row of zero bars first and then adds the buckets into them, so gaps in the list
// need no handling, order does not matter and two buckets for the same day or month are summed.
void THistoryChart::setBuckets(Span span, const QList<THistoryBucket>& buckets, QDate today)
{
    if (!today.isValid())
        today = QDate::currentDate();
    const bool days = span == Span::Days;
    const int n = days ? DayBars : MonthBars;
    // The span includes today. For 2026-03-15 the first day is 2026-02-14 (29 days back) and the
    // first month is 2025-04-01 (11 months back).
    const QDate first = days ? today.addDays(1 - n) : QDate(today.year(), today.month(), 1).addMonths(1 - n);
    m_span = span;
    m_bars.clear();
    m_bars.reserve(n);
    for (int i = 0; i < n; ++i)
        m_bars.append({days ? first.addDays(i) : first.addMonths(i), 0});
    for (const THistoryBucket& bucket : buckets) {
        if (!bucket.start.isValid() || bucket.count <= 0)
            continue;
        // A month's bucket may carry any day of it.
        const qint64 i = days ? first.daysTo(bucket.start)
                              : (bucket.start.year() - first.year()) * 12 + bucket.start.month() - first.month();
        // A bucket outside the span is dropped. With a first month of 2025-04, a bucket dated
        // 2026-01-20 gives 12 + 1 - 4 = bar 9.
        if (i >= 0 && i < n)
            m_bars[i].count += bucket.count;
    }
    // Both indexes refer to the old bars; a press begun on them must not end as a click on a new
    // one. setHover repaints only on a change, so update is still needed below.
    m_pressed = -1;
    setHover(-1);
    showSpan();
    update();
}

// setChecked does not emit clicked, so this cannot lead back into a span request.
void THistoryChart::showSpan()
{
    (m_span == Span::Days ? DaysButton : MonthsButton)->setChecked(true);
    Caption->setText(m_span == Span::Days ? u"최근 30일 발송"_s : u"최근 12개월 발송"_s);
}

// Returns 0 when no bar has a count, which paintEvent takes as the empty state.
qint64 THistoryChart::maxCount() const
{
    qint64 most = 0;
    for (const THistoryBucket& bar : m_bars)
        most = std::max(most, bar.count);
    return most;
}

QString THistoryChart::scaleText() const
{
    const qint64 most = maxCount();
    return most > 0 ? countText(most) : QString();
}

QRect THistoryChart::plotRect() const
{
    const QFontMetrics fm = fontMetrics();
    // Worked out from size hints, not child geometry, so it holds before the first layout pass.
    const int header = 2 + std::max({DaysButton->sizeHint().height(), MonthsButton->sizeHint().height(),
                                     Caption->sizeHint().height()});
    // Room for the scale's number beside the top grid line and for the labels under the bars.
    const int top = header + fm.height() / 2 + 2;
    // Labels start 3 pixels under the baseline, so the 5 leaves 2 free pixels beneath them.
    const int bottom = height() - fm.height() - 5;
    const int halfLabel = fm.horizontalAdvance(u"00/00"_s) / 2;
    // Takes the wider of half a centred date label and the scale's number with a margin on both
    // sides, so the plot narrows as the largest count gains digits.
    const int left = std::max(SideMargin + halfLabel, fm.horizontalAdvance(scaleText()) + 2 * SideMargin);
    const int right = width() - std::max(SideMargin, halfLabel);
    // QRect's corner points are inclusive, hence the -1 on both.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QRect THistoryChart::barRect(int i) const
{
    const int n = bars();
    if (i < 0 || i >= n)
        return {};
    const QRect plot = plotRect();
    // Slot edges are rounded from the exact position, so rounding errors do not add up along the
    // row. A plot 600 wide with 30 bars has slots of 20 and a gap of 6: bar 0 covers pixels 3 to
    // 16 of the plot, 14 wide, with 3 free on either side.
    const double slot = double(plot.width()) / n;
    const int gap = std::max(1, qRound(slot * 0.3));
    // Whole pixels, so bars stay crisp and the gaps between them are never covered.
    const int x0 = plot.left() + qRound(i * slot) + gap / 2;
    const int x1 = plot.left() + qRound((i + 1) * slot) - gap + gap / 2;
    // Keeps a bar at least one pixel wide when the slots get very narrow.
    return QRect(QPoint(x0, plot.top()), QPoint(std::max(x0, x1 - 1), plot.bottom()));
}

// The column reaches the full height of the plot, so the space above a short bar counts as that
// bar; the gaps between columns give -1.
int THistoryChart::barAt(const QPoint& pos) const
{
    const QRect plot = plotRect();
    if (!plot.contains(pos))
        return -1;
    // The contains test above guarantees a nonzero width. In a plot 600 wide, x = 45 gives 45 * 30
    // / 600 = 2, whose column is 43 to 56. The neighbours are tried too because rounding can move
    // an edge past the guess.
    const int guess = int(double(pos.x() - plot.left()) * bars() / plot.width());
    for (int i = std::max(0, guess - 1); i <= std::min(bars() - 1, guess + 1); ++i)
        if (barRect(i).contains(pos))
            return i;
    return -1;
}

QString THistoryChart::toolTipText(int i) const
{
    if (i < 0 || i >= bars())
        return {};
    const QString when = m_bars[i].start.toString(m_span == Span::Days ? u"yyyy-MM-dd"_s : u"yyyy-MM"_s);
    return when + u" · "_s + countText(m_bars[i].count) + u"건"_s;
}

QSize THistoryChart::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const int header = 2 + DaysButton->sizeHint().height();
    // The vertical size policy is Fixed, so a layout uses this as the height: the header, two text
    // lines and 40 pixels for bars, but at least 110.
    return QSize(600, std::max(110, header + 2 * fm.height() + 40));
}

QSize THistoryChart::minimumSizeHint() const
{
    // Three pixels a bar keep a gap between each pair; the margins hold the scale and the end labels.
    const QFontMetrics fm = fontMetrics();
    // Uses the 30 day bars for either span, so switching does not change the minimum width. A slot
    // of 3 pixels gives barRect a bar of 2 and a gap of 1.
    const int bars = DayBars * 3 + 2 * SideMargin + fm.horizontalAdvance(u"000,000"_s) + fm.horizontalAdvance(u"00/00"_s);
    return QSize(std::max(bars, layout()->minimumSize().width()), sizeHint().height());
}

bool THistoryChart::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int i = barAt(help->pos());
        if (i >= 0) {
            // Passing the column makes Qt hide the tip once the pointer leaves it, so a
            // neighbouring bar gets its own text.
            QToolTip::showText(help->globalPos(), toolTipText(i), this, barRect(i));
        } else {
            QToolTip::hideText();
            // An ignored tooltip event is offered to the parent widget.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void THistoryChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetrics fm = fontMetrics();
    const QRect plot = plotRect();
    const int baseline = plot.bottom() + 1;
    const qint64 most = maxCount();

    if (most > 0) {
        // A shade off the background, so the lines stay light on any panel;
        // half-pixel offsets put each 1-pixel line on one row of pixels.
        p.setPen(QPen(palette().color(QPalette::Window).darker(110), 1));
        for (int quarter = 1; quarter <= 4; ++quarter) {
            // The fourth line falls on the plot's top row and stands for the largest count, whose
            // number is drawn beside it. In a plot 80 high the lines are 20, 40, 60 and 80 pixels
            // above the baseline.
            const double y = baseline - qRound(plot.height() * quarter / 4.0) + 0.5;
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right() + 1, y));
        }
        p.setPen(textColor);
        p.drawText(QRect(0, plot.top() - fm.height() / 2, plot.left() - SideMargin, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, scaleText());
    }
    p.setPen(QPen(baselineColor, 1));
    p.drawLine(QPointF(plot.left(), baseline + 0.5), QPointF(plot.right() + 1, baseline + 0.5));

    if (most == 0) {
        p.setPen(emptyColor);
        p.drawText(plot, Qt::AlignCenter, u"발송 기록이 없습니다."_s);
    }

    p.setPen(Qt::NoPen);
    for (int i = 0; i < bars(); ++i) {
        const qint64 count = m_bars[i].count;
        if (count <= 0)
            continue;
        // In a plot 80 high with a largest count of 400, a count of 100 gets 20 pixels; a count of
        // 1 rounds to 0 and is raised to 2.
        const QRect column = barRect(i);
        // A small count still shows: never thinner than two pixels.
        const int h = std::max(2, int(qRound64(double(plot.height()) * count / most)));
        const QRectF bar(column.left(), baseline - h, column.width(), h);
        const double radius = std::min(2.0, column.width() / 2.0);
        // The clip must not outlive the bar: the last one would otherwise cut off the date labels,
        // which lie under the baseline.
        p.save();
        p.setClipRect(bar);
        p.setBrush(i == m_hover ? barColor.darker(130) : barColor);
        // Only the top corners are round: the bottom half of the shape is clipped off.
        p.drawRoundedRect(bar.adjusted(0, 0, 0, radius), radius, radius);
        p.restore();
    }

    // Labels from the newest back, so today or this month is always named; one
    // that would touch its neighbour or the edge is left out.
    const bool days = m_span == Span::Days;
    auto label = [days](QDate d) { return days ? d.toString(u"MM/dd"_s) : u"%1월"_s.arg(d.month()); };
    const int widest = fm.horizontalAdvance(days ? u"00/00"_s : u"12월"_s);
    const double slot = double(plot.width()) / std::max(1, bars());
    static constexpr int daySteps[] = {5, 10, 15, 30};
    static constexpr int monthSteps[] = {1, 2, 3, 6, 12};
    // Takes the smallest step that leaves 8 pixels between the widest labels. With labels 34 wide
    // and slots of 8, step 5 gives 40, short of 42, so 10 is used. If none fits, the last step
    // stays and just the newest bar is labelled.
    int step = 1;
    for (int s : days ? std::span<const int>(daySteps) : std::span<const int>(monthSteps)) {
        step = s;
        if (s * slot >= widest + 8)
            break;
    }
    p.setPen(textColor);
    // The left edge of the last label drawn, less a gap. A skipped label leaves it unchanged.
    int limit = width();
    for (int i = bars() - 1; i >= 0; i -= step) {
        const QString text = label(m_bars[i].start);
        const int w = fm.horizontalAdvance(text);
        const QRect r(barRect(i).center().x() - w / 2, baseline + 3, w + 1, fm.height());
        if (r.left() < 0 || r.right() >= limit)
            continue;
        p.drawText(r, Qt::AlignCenter, text);
        limit = r.left() - 6;
    }
}

void THistoryChart::setHover(int bar)
{
    // Moves within one bar end here and cost no repaint.
    if (bar == m_hover)
        return;
    m_hover = bar;
    if (bar >= 0)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

void THistoryChart::mouseMoveEvent(QMouseEvent* event)
{
    setHover(barAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void THistoryChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = barAt(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void THistoryChart::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared on the release of whichever button, so a press is used at most once.
    const int pressed = std::exchange(m_pressed, -1);
    // A press that slides off its bar is not a click on it.
    if (event->button() == Qt::LeftButton && pressed >= 0 && barAt(event->position().toPoint()) == pressed) {
        // Copied before the signal goes out, since a slot may call setBuckets and replace the
        // bars. A month ends the day before the next one starts: 2026-02-01 gives 2026-02-28.
        const QDate from = m_bars[pressed].start;
        emit rangeClicked(from, m_span == Span::Days ? from : from.addMonths(1).addDays(-1));
    }
    QWidget::mouseReleaseEvent(event);
}

void THistoryChart::leaveEvent(QEvent* event)
{
    // No more move events come once the pointer is outside, so the highlight would otherwise stay.
    setHover(-1);
    QWidget::leaveEvent(event);
}

void THistoryChart::changeEvent(QEvent* event)
{
    // The size hints depend on font and style; this makes the layout ask for them again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
