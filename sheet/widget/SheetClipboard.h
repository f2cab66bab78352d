#pragma once

#include "sheet/model/CellRange.h"

#include <QList>
#include <QStringList>

class QMimeData;

namespace sheet {

class Sheet;

// What the clipboard carries for a block of cells: tab-separated text and an
// HTML table for other programs, and for this one the cells as typed (formulas
// included) with the place they came from, so that a paste can shift relative
// references.
namespace clipboard {

inline constexpr auto CellsMimeType = "application/x-merolin-sheet-cells";

QMimeData *mimeDataFor(const Sheet &sheet, const CellRange &range, bool cut);

QString toTabSeparated(const QList<QStringList> &rows);
QString toHtml(const QList<QStringList> &rows);
// Reads tab-separated text as other spreadsheets write it: a field in double
// quotes may hold tabs, line breaks and doubled quotes; a final line break ends
// the last row rather than starting an empty one.
QList<QStringList> parseTabSeparated(const QString &text);

// The texts to type at (top, left) for the clipboard's contents: cells copied from
// this program with their formulas moved by the distance of the paste (a cut block
// keeps its references, as moving does), otherwise the tab-separated text.
QList<QStringList> textsToPaste(const QMimeData &data, int top, int left);

} // namespace clipboard
} // namespace sheet
