// Prints the spreadsheet core's figures: memory of a recipient list, a CellAt
// pass over a million rows, and recalculating a chain of formulas. Nothing here
// asserts a time; the figures are for reading.
#include "sheet/model/Workbook.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <malloc.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace sheet;

namespace {

// Kilobytes from /proc/self/status: VmRSS (now) or VmHWM (peak).
long statusKb(const char *key)
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The file is read whole because files under /proc report a size of zero, so a loop that waits
    // for atEnd() could stop before the first line. The key carries its colon: from "VmRSS:
    // 51200 kB" the key is cut off, the rest trimmed, and the first word gives 51200. A key that
    // no line starts with ends in -1, like a failed open.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
    return -1;
}

double heapMb()
{
    // Counts bytes in blocks that malloc has handed out and not had back, so freed memory still
    // held by the process shows in RSS but not here.
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

QString phone(int i)
{
    // The middle group runs through 9000 values before the last group moves on: 0 gives
    // 010-1000-1000, 8999 gives 010-9999-1000, 9000 gives 010-1000-1001. No number repeats within
    // the million rows.
    return u"010-"_s + QString::number(1000 + i % 9000) + u'-' + QString::number(1000 + (i / 9000) % 9000);
}

QString name(int i)
{
    // Because 5 divides 100, the names repeat every 100 rows, unlike the numbers; 7 gives 박민준7.
    static const QString family[] = {u"김"_s, u"이"_s, u"박"_s, u"최"_s, u"정"_s};
    return family[i % 5] + u"민준"_s + QString::number(i % 100);
}

void fill(Workbook &book, int rows)
{
    Sheet *s = book.activeSheet();
    // Lives until fill returns, so whatever closing the batch costs falls within the caller's
    // timing.
    Workbook::Batch batch(book);
    for (int r = 0; r < rows; ++r) {
        s->setValue(r, 0, Value::text(name(r)));
        s->setValue(r, 1, Value::text(phone(r)));
    }
}

} // namespace

int main()
{
    std::printf("sizeof(Cell) = %zu bytes, sizeof(Row) = %zu bytes\n", sizeof(Cell), sizeof(Row));

    // 1. Memory of 100,000 rows x 2 text cells (target: <= 30 MB).
    {
        // Both baselines are taken before the workbook exists, so the empty workbook counts
        // towards the growth. The figures after the fill must be read while the book is still
        // alive.
        const double heapBefore = heapMb();
        const long rssBefore = statusKb("VmRSS:");
        auto book = std::make_unique<Workbook>();
        QElapsedTimer t;
        t.start();
        fill(*book, 100000);
        const qint64 ms = t.elapsed();
        std::printf("100,000 rows x 2 text cells: fill %lld ms, heap +%.1f MB, RSS +%.1f MB\n", ms,
                    heapMb() - heapBefore, (statusKb("VmRSS:") - rssBefore) / 1024.0);
    }

    // 2. 1,000,000 rows x 2, then CellAt over every row (target: well under a second).
    auto book = std::make_unique<Workbook>();
    {
        const double heapBefore = heapMb();
        QElapsedTimer t;
        t.start();
        fill(*book, 1000000);
        std::printf("1,000,000 rows x 2 text cells: fill %lld ms, heap +%.1f MB\n", t.elapsed(), heapMb() - heapBefore);

        t.restart();
        // Both totals are printed, which keeps the lookups and the text() calls from being
        // optimised away.
        qint64 chars = 0, found = 0;
        const int last = book->activeSheet()->lastRowIndex();
        for (int r = 0; r <= last; ++r) {
            for (int c = 0; c < 2; ++c) {
                if (const Cell *cell = book->CellAt(r, c)) {
                    ++found;
                    chars += cell->text().size();
                }
            }
        }
        std::printf("CellAt pass over 1,000,000 rows (2 columns, with text()): %lld ms (%lld cells, %lld chars)\n",
                    t.elapsed(), found, chars);

        t.restart();
        qint64 hits = 0;
        for (int r = 0; r <= last; ++r)
            hits += book->CellAt(r, 1) != nullptr;
        std::printf("CellAt pass over 1,000,000 rows (column B lookup only): %lld ms (%lld hits)\n", t.elapsed(), hits);
    }

    // 3. A column of 100,000 formulas, each reading the row above.
    {
        Sheet *s = book->activeSheet();
        QElapsedTimer t;
        t.start();
        {
            // The inner scope closes the batch before the elapsed time is read.
            Workbook::Batch batch(*book);
            s->setValue(0, 2, Value::number(1));
            // Rows count from 0 here but from 1 in formula text, so r = 1 is cell C2 and gets
            // "=C1+1". With 1 in C1, the last cell, C100000, comes to 100000.
            for (int r = 1; r < 100000; ++r)
                s->setFormula(r, 2, u"=C"_s + QString::number(r) + u"+1"_s);
        }
        std::printf("100,000 chained formulas: enter and first calculation %lld ms\n", t.elapsed());
        t.restart();
        book->recalculate();
        std::printf("100,000 chained formulas: full recalculation %lld ms (last = %s)\n", t.elapsed(),
                    qPrintable(s->findCell(99999, 2)->text()));
        t.restart();
        // Every formula hangs on this cell, directly or through the chain; the last one should
        // become 10 + 99999 = 100009.
        s->setValue(0, 2, Value::number(10));
        std::printf("100,000 chained formulas: change of the first cell %lld ms (last = %s)\n", t.elapsed(),
                    qPrintable(s->findCell(99999, 2)->text()));
        t.restart();
        // Replaces the formula in C99999 with a plain 0, which cuts the chain: only C100000 still
        // depends on it, and should show 1.
        s->setValue(99998, 2, Value::number(0));
        std::printf("100,000 chained formulas: change near the end %lld ms (last = %s)\n", t.elapsed(),
                    qPrintable(s->findCell(99999, 2)->text()));
        t.restart();
        // The last formula moves from index 99999 to 100000, and its reference must move with it,
        // from "=C99999+1" to "=C100000+1".
        book->insertRows(0, 1);
        std::printf("insert a row above 1,000,000 rows and 100,000 formulas: %lld ms (formula C100001 = %s)\n",
                    t.elapsed(), qPrintable(s->findCell(100000, 2)->formulaText()));
        t.restart();
        book->undoStack().undo();
        std::printf("undo of that insert: %lld ms\n", t.elapsed());
    }

    std::printf("peak RSS %.1f MB\n", statusKb("VmHWM:") / 1024.0);
    return 0;
}
