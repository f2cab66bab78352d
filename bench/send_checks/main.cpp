// The counter under a message box, measured per keystroke on a 1,600
// character message (the body composed with the reply line, its parts
// counted, the label set); and the recipient check beside a sheet of
// 100,000 rows: the time from an edit to the lists shown (without the wait
// after the last keystroke), the part of it spent on the window's thread,
// and the window's longest stall meanwhile. Offscreen unless a display is set.
//
// Then the counter of a message with "{이름}" over the same sheet: per
// keystroke on the window's thread (the first recipient's preview), and from
// the keystroke to everyone's segments counted on a pooled thread.
//
//   bench_send_checks [--rows N]
#include "messaging/checks/RecipientCheck.h"
#include "messaging/gateway/MessageLength.h"
#include "messaging/send/SendOperations.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/send/MessageCounters.h"
#include "ui/send/RecipientCheckPanel.h"
#include "ui/widgets/Memo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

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

    // Shown: from an edit to the lists, with a 10 ms timer watching the
    // window's thread; the message greets each recipient by name, so the
    // names are read and checked too.
    panel->SetFieldColumns({0});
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

    // The counter of a personal message: one keystroke on the window's
    // thread, then everyone's segments off it.
    {
        auto* column = new QVBoxLayout;
        auto* sheetMemo = new TMemo(&window);
        auto* singleMemo = new TMemo(&window);
        auto* memberMemo = new TMemo(&window);
        for (TMemo* m : {sheetMemo, singleMemo, memberMemo})
            column->addWidget(m);
        layout->addLayout(column);
        TMessageCounters counters(sheetMemo, singleMemo, memberMemo, *sheetWidget, *panel, &window);
        QCoreApplication::processEvents();
        // The first keystroke after the sheet's edit reads the rows with
        // their names; the next ones use them.
        QElapsedTimer rowsRead;
        rowsRead.start();
        sheetMemo->SetText(u"{이름}님, 이번 주일 예배는 오전 11시입니다. "_s);
        const double firstMs = double(rowsRead.nsecsElapsed()) / 1e6;
        sheetMemo->moveCursor(QTextCursor::End);
        std::vector<double> keyMs, totalMs;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer key;
            key.start();
            sheetMemo->insertPlainText(i % 2 ? u"사"_s : u"!"_s);
            keyMs.push_back(double(key.nsecsElapsed()) / 1e6);
            while (counters.Costing())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            totalMs.push_back(double(key.nsecsElapsed()) / 1e6);
        }
        std::sort(keyMs.begin(), keyMs.end());
        std::sort(totalMs.begin(), totalMs.end());
        std::printf("personal counter over %d recipients: first keystroke after an edit of the sheet %.1f ms; "
                    "per keystroke on the window's thread median %.2f ms, worst %.2f ms; everyone's segments counted "
                    "%.0f ms after it (median, with the wait of 150 ms after the last keystroke)\n",
                    rows, firstMs, keyMs[keyMs.size() / 2], keyMs.back(), totalMs[totalMs.size() / 2]);
        std::printf("  counter: %s\n", qPrintable(counters.SheetLength->text().replace(u'\n', u" | "_s)));
    }
    return 0;
}
