#pragma once

#include "messaging/send/SendTypes.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

// The strip along the bottom of the main window that follows a send: a
// progress bar, the counts, the time gone and left, and the stop button.
// After a send it keeps the final counts until the next one.
class TSendStrip : public QFrame
{
    Q_OBJECT
public:
    explicit TSendStrip(QWidget* parent = nullptr);

    // The line before the first batch (the balance).
    void ShowIdle(const QString& text);
    void Start(int total);
    void Update(const TSendProgress& progress);
    void Finish(const TSendJobReport& report);
    // The stop was asked for: the requests in flight are being waited for.
    void ShowStopping();

    // "경과 1:05 · 남은 시간 약 0:40": the estimate from the pace so far.
    static QString TimeText(qint64 elapsedMs, int done, int total);

    QProgressBar* Bar = nullptr;
    QLabel* Status = nullptr;
    QLabel* Time = nullptr;
    QPushButton* StopButton = nullptr;

signals:
    void stopRequested();
    // The end of a batch as said to a screen reader (raised as a text change
    // of the status line).
    void announced(const QString& text);

private:
    void ShowTime();

    QElapsedTimer m_clock;
    QTimer m_tick;
    TSendCounts m_counts;
};
