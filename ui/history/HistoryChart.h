#pragma once

#include "messaging/history/HistoryQuery.h" // THistoryBucket: one bar, a day or a month and its count

#include <QDate>
#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;

// A small bar chart of the messages sent per day over the last 30 days or per
// month over the last 12 months, shown above the send-history grid.
class THistoryChart : public QWidget
{
    Q_OBJECT
public:
    enum class Span { Days, Months }; // the last 30 days / the last 12 months
    Q_ENUM(Span)

    explicit THistoryChart(QWidget* parent = nullptr);

    Span span() const { return m_span; }
    // The bars to show for this span, oldest first; days or months missing from the list count 0.
    // `today` is the last day shown (days: today-29 .. today; months: the 12 months up to today's month).
    void setBuckets(Span span, const QList<THistoryBucket>& buckets, QDate today);

    // The bar under a point in widget coordinates, -1 when none (for tests and the tooltip).
    int barAt(const QPoint& pos) const;
    // The column of bar i that answers to the mouse: the bar grows up from its bottom.
    QRect barRect(int i) const;
    int bars() const { return int(m_bars.size()); }
    // The day or month of bar i, and its count.
    QDate barStart(int i) const { return m_bars.value(i).start; }
    qint64 barCount(int i) const { return m_bars.value(i).count; }
    // "2026-12-01 · 123건" or "2026-12 · 4,560건".
    QString toolTipText(int i) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QToolButton* DaysButton = nullptr;
    QToolButton* MonthsButton = nullptr;
    QLabel* Caption = nullptr;

signals:
    // A bar was clicked: the first and last day it stands for (a day: from == to).
    void rangeClicked(QDate from, QDate to);
    // The user switched between days and months (the owner then reads that span's buckets and calls setBuckets).
    void spanRequested(THistoryChart::Span span);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect plotRect() const;
    QString scaleText() const;
    qint64 maxCount() const;
    void setHover(int bar);
    void showSpan();

    Span m_span = Span::Days;
    QList<THistoryBucket> m_bars;
    int m_hover = -1;
    int m_pressed = -1;
};
