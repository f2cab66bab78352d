// The counter under a message box, measured per keystroke on a 1,600
// character message (the body composed with the reply line, its parts
// counted, the label set); and the recipient check beside a sheet of
// 100,000 rows: the time from an edit to the lists shown (without the wait
// after the last keystroke), the part of it spent on the window's thread,
// and the window's longest stall meanwhile. Offscreen unless a display is set.
//
//   bench_send_checks [--rows N]
#include "messaging/gateway/MessageLength.h"
#include "messaging/send/RecipientCheck.h"
#include "messaging/send/SendOperations.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/RecipientCheckPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 100000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == u"--rows"_s)
            rows = std::max(1, args[i + 1].toInt());

    // The counter: one keystroke is one more character, and the whole body again.
    {
        QLabel label;
        label.show();
        QString text = QString(1599, u'가');
        std::vector<double> us;
        for (int i = 0; i < 1000; ++i) {
            text[i % text.size()] = i % 2 ? u'가' : u'나';
            QElapsedTimer t;
            t.start();
            const TMessageLength l = TMessageLength::of(TSendOperations::ComposeBody(text, u"+12145550100"_s));
            label.setText(l.line() + u"\n"_s + l.batchLine(rows));
            us.push_back(double(t.nsecsElapsed()) / 1e3);
        }
        std::sort(us.begin(), us.end());
        std::printf("counter on a %lld-character body: median %.1f us, worst %.1f us per keystroke\n",
                    qlonglong(text.size() + 20), us[us.size() / 2], us.back());
    }

    // A sheet of `rows` recipients with a few of every kind of problem.
    sheet::Workbook book;
    {
        sheet::Workbook::Batch batch(book);
        sheet::Sheet* s = book.activeSheet();
        s->reserveRows(rows);
        for (int r = 0; r < rows; ++r) {
            s->appendValue(r, 0, sheet::Value::text(u"수신자%1"_s.arg(r)));
            QString number = u"214%1"_s.arg(5550000 + r % 9000000, 7, 10, QLatin1Char('0'));
            if (r % 997 == 0)
                number = u"21455501ab"_s;
            else if (r % 991 == 0)
                number = u"555"_s;
            s->appendValue(r, 1, sheet::Value::text(number));
        }
    }
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* sheetWidget = new sheet::SpreadSheetWidget(book, &window);
    auto* panel = new TRecipientCheckPanel(*sheetWidget, &window);
    layout->addWidget(sheetWidget, 1);
    layout->addWidget(panel);
    panel->hide();
    window.resize(1042, 600);
    window.show();
    QCoreApplication::processEvents();

    // Hidden, an edit starts nothing.
    sheetWidget->cellsChanged();
    std::printf("panel hidden: an edit leaves %s\n", panel->Pending() ? "work pending (!)" : "nothing to do");

    // The window's thread alone: the copy of column B, and the lists shown.
    QElapsedTimer t;
    t.start();
    const QList<TSheetRow> snapshot = TRecipientCheck::Snapshot(book);
    const double snapshotMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const TRecipientCheck check = TRecipientCheck::Of(snapshot);
    const double checkMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("column B copied: %.1f ms on the window's thread; the check itself %.1f ms on a pooled thread "
                "(%d recipients, %lld skipped, %lld stopping, %lld not US, %lld repeated)\n",
                snapshotMs, checkMs, check.Recipients, qlonglong(check.Skipped.size()), qlonglong(check.BadTails.size()),
                qlonglong(check.NotUsNumbers.size()), qlonglong(check.Duplicates.size()));

    // Shown: from an edit to the lists, with a 10 ms timer watching the window's thread.
    panel->show();
    for (int round = 0; round < 3; ++round) {
        QEventLoop loop;
        QObject::connect(panel, &TRecipientCheckPanel::checked, &loop, &QEventLoop::quit);
        loop.exec(); // the check the showing started, or the last round's
        QTimer watch;
        watch.setTimerType(Qt::PreciseTimer);
        watch.setInterval(10);
        QElapsedTimer clock;
        qint64 last = -1, worst = 0;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                worst = std::max(worst, now - last - 10'000'000);
            last = now;
        });
        clock.start();
        watch.start();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        book.setCellText(round * 7, 1, u"2145559999"_s);
        QElapsedTimer edit;
        edit.start();
        panel->Refresh(); // what the end of the wait after the last keystroke does
        const double syncMs = double(edit.nsecsElapsed()) / 1e6;
        QEventLoop done;
        QObject::connect(panel, &TRecipientCheckPanel::checked, &done, &QEventLoop::quit);
        done.exec();
        std::printf("edit to lists shown: %.1f ms (%.1f ms of it on the window's thread before the check); "
                    "longest stall of the window %.1f ms\n",
                    double(edit.nsecsElapsed()) / 1e6, syncMs, double(std::max<qint64>(0, worst)) / 1e6);
        panel->Refresh(); // for the next round's first wait
    }
    return 0;
}
