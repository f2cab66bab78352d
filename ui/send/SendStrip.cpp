#include "ui/send/SendStrip.h"

#include "messaging/send/SendReport.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
QString clockText(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return u"%1:%2:%3"_s.arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return u"%1:%2"_s.arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

TSendStrip::TSendStrip(QWidget* parent) : QFrame(parent)
{
    setObjectName(u"SendStrip"_s);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 1, 8, 1);
    Bar = new QProgressBar(this);
    Bar->setObjectName(u"SendProgress"_s);
    Bar->setTextVisible(false);
    Bar->setFixedWidth(240);
    Status = new QLabel(this);
    Status->setObjectName(u"SendStatus"_s);
    Time = new QLabel(this);
    Time->setObjectName(u"SendTime"_s);
    StopButton = new QPushButton(u"중지"_s, this);
    StopButton->setObjectName(u"SendStop"_s);
    StopButton->setAccessibleName(u"발송 중지"_s);
    // The strip keeps its height when the button goes at the end.
    QSizePolicy keep = StopButton->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    StopButton->setSizePolicy(keep);
    layout->addWidget(Bar);
    layout->addWidget(Status);
    layout->addStretch(1);
    layout->addWidget(Time);
    layout->addWidget(StopButton);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &TSendStrip::ShowTime);
    connect(StopButton, &QPushButton::clicked, this, [this] {
        ShowStopping();
        emit stopRequested();
    });
    // Shown from the start, so that nothing above it moves when a batch
    // begins: until the first one it shows the balance, and no empty bar.
    QSizePolicy keepBar = Bar->sizePolicy();
    keepBar.setRetainSizeWhenHidden(true);
    Bar->setSizePolicy(keepBar);
    Bar->hide();
    StopButton->hide();
    Status->setText(u"발송 대기"_s);
}

void TSendStrip::ShowIdle(const QString& text)
{
    if (!m_clock.isValid())
        Status->setText(text);
}

void TSendStrip::Start(int total)
{
    m_counts = TSendCounts();
    m_counts.Total = total;
    Bar->setRange(0, std::max(1, total));
    Bar->setValue(0);
    Bar->show();
    Status->setText(SendReport::RunningLine(m_counts));
    StopButton->setText(u"중지"_s);
    StopButton->setEnabled(true);
    StopButton->show();
    m_clock.start();
    m_tick.start();
    ShowTime();
}

void TSendStrip::ShowStopping()
{
    StopButton->setEnabled(false);
    StopButton->setText(u"중지하는 중…"_s);
}

void TSendStrip::Update(const TSendProgress& progress)
{
    m_counts = progress.Counts;
    // The bar moves with the clock's tick: a screen reader announces each of
    // its values, and one a second is as many as a listener can follow.
    Status->setText(SendReport::RunningLine(m_counts));
}

void TSendStrip::Finish(const TSendJobReport& report)
{
    m_tick.stop();
    m_counts = report.Counts();
    // The bar shows how far the batch got, not the recipients it never reached.
    Bar->setValue(m_counts.Done - m_counts.NotAttempted);
    Status->setText(SendReport::FinalLine(report));
    Time->setText(u"소요 "_s + clockText(m_clock.isValid() ? m_clock.elapsed() : 0));
    StopButton->hide();
    // The end of a batch is said once, in the words of the final line.
    QAccessibleTextUpdateEvent said(Status, 0, QString(), Status->text());
    QAccessible::updateAccessibility(&said);
    emit announced(Status->text());
}

QString TSendStrip::TimeText(qint64 elapsedMs, int done, int total)
{
    QString text = u"경과 "_s + clockText(elapsedMs);
    if (done > 0 && done < total)
        text += u" · 남은 시간 약 "_s + clockText(elapsedMs * (total - done) / done);
    return text;
}

void TSendStrip::ShowTime()
{
    Bar->setValue(m_counts.Done);
    Time->setText(TimeText(m_clock.elapsed(), m_counts.Done, m_counts.Total));
}
