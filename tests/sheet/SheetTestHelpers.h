#pragma once

#include "sheet/model/CellRange.h"
#include "sheet/model/Workbook.h"

#include <QString>
#include <QStringList>

#include <algorithm>

namespace sheettest {

// "B3" -> row 2, column 1.
inline sheet::CellPos pos(QStringView a1)
{
    qsizetype i = 0;
    while (i < a1.size() && a1[i].isLetter())
        ++i;
    return {a1.mid(i).toInt() - 1, sheet::columnFromName(a1.left(i))};
}

// Fills the active sheet from "A1=typed text" entries, the way typing would.
inline void fill(sheet::Workbook &book, const QStringList &entries)
{
    for (const QString &e : entries) {
        const qsizetype eq = e.indexOf(u'=');
        const sheet::CellPos p = pos(QStringView(e).left(eq));
        book.activeSheet()->setFromTypedText(p.row, p.column, e.mid(eq + 1));
    }
}

// A value as the grid shows it, errors by their code.
inline QString shown(const sheet::Value &v)
{
    return v.isError() ? sheet::errorText(v.errorCode()) : v.toCellText();
}

inline QString shownAt(const sheet::Sheet &s, QStringView a1)
{
    const sheet::CellPos p = pos(a1);
    const sheet::Cell *c = s.findCell(p.row, p.column);
    return c ? shown(c->value()) : QStringLiteral("<none>");
}

inline QString formulaAt(const sheet::Sheet &s, QStringView a1)
{
    const sheet::CellPos p = pos(a1);
    const sheet::Cell *c = s.findCell(p.row, p.column);
    return c ? c->formulaText() : QStringLiteral("<none>");
}

// Every stored cell of every sheet, as "Sheet!A1 content -> value", in order.
inline QStringList dump(const sheet::Workbook &book)
{
    QStringList out;
    for (int i = 0; i < book.sheetCount(); ++i) {
        const sheet::Sheet *s = book.sheet(i);
        for (const sheet::Row &r : s->rows())
            for (const sheet::Cell &c : r.cells())
                out << s->name() + u'!' + sheet::cellName(r.index(), c.column()) + u' '
                        + (c.hasFormula() ? c.formulaText() : c.text()) + u" -> " + shown(c.value());
    }
    return out;
}

} // namespace sheettest
