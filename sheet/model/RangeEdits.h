#pragma once

#include "sheet/model/CellRange.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Edits of whole blocks of cells, as a window's menus and dialogs ask for them:
// sorting, find and replace, filling, column widths and row heights. Each edit
// of the active sheet (or of the sheets searched) is one undo step.

namespace sheet {

class Cell;
class Sheet;
class Workbook;

// What the text bar shows for a cell and what typing it back gives again: the
// formula with "=", otherwise the value as typed (2145550101 -> "2145550101").
QString editText(const Cell &cell);

// A formula as a copy of it `dRow` rows lower and `dCol` columns further right
// reads: relative references move, absolute ones stay, those pushed off the grid
// become #REF!. Typed text that is no formula comes back unchanged. Supplied by
// the formula engine.
QString shiftedFormulaText(const QString &typed, int dRow, int dCol);

// ---- sorting

enum class SortOrder { Ascending, Descending };

// The block a sort acts on: the selection, or the used range when the selection
// is one cell; whole rows or columns are cut down to the used range. Invalid when
// there is nothing.
CellRange sortRangeFor(const Sheet &sheet, const CellRange &selection);
// Whether the block's first row reads as a header for a sort by `column`: its
// cell in that column (or, failing that, in another column of the block) is
// text and the next row's is a number (or a date).
bool firstRowLooksLikeHeader(const Sheet &sheet, const CellRange &range, int column);
// Sorts the rows of `range` in the active sheet by `column`, rows kept whole
// (values, formulas, formats), the header row (when `header`) kept in place.
// Numbers and dates come before text (compared case-insensitively, in the
// order of the user's language), then booleans, then errors; descending turns
// that round; blanks come last either way; equal keys keep their order. A
// formula moves with its row, its relative references shifted by the distance,
// as pasting a copy does. One undo step "Sort"; false (nothing changed) when
// there is nothing to sort.
bool sortRange(Workbook &book, const CellRange &range, int column, SortOrder order, bool header);

// ---- find and replace

struct FindOptions {
    QString text;
    bool matchCase = false;
    bool wholeCell = false;     // the whole text must match, else a part
    bool wholeWorkbook = false; // else only the sheet `from` is in
};

struct FoundCell {
    int sheetIndex = 0;
    int row = 0;
    int column = 0;
    friend bool operator==(const FoundCell &, const FoundCell &) = default;
};

// Whether the cell's text bar text matches.
bool cellMatches(const Cell &cell, const FindOptions &options);
// The next matching cell after `from` (before it when `backward`), along each row
// then down the rows, round the sheet, and with wholeWorkbook on through the
// following sheets and round to it again; `from` itself is found last. What is
// searched is the text bar's text (editText). nullopt when nothing matches or the
// text to find is empty.
std::optional<FoundCell> findNext(const Workbook &book, const FindOptions &options, FoundCell from,
                                  bool backward = false);
// Replaces the matches in that one cell (every occurrence, or the whole text
// with wholeCell) and types the result back into it the way typing does ("=..."
// becomes a formula, digits a number); the cell keeps its format. One undo step
// "Replace"; false when the cell does not match.
bool replaceIn(Workbook &book, const FindOptions &options, const QString &with, FoundCell at);
// Replaces in every matching cell of the sheet at `sheetIndex`, or of every sheet
// with wholeWorkbook: one undo step "Replace All". Returns how many cells changed.
int replaceAll(Workbook &book, const FindOptions &options, const QString &with, int sheetIndex);

// ---- filling

// Copies the block's top row into the rows below (fillDown), or its left column
// into the columns right of it (fillRight): values, formats and formulas, their
// relative references shifted as pasting a copy does. Whole rows or columns are
// cut down to the used range. One undo step "Fill Down" / "Fill Right"; false
// when the block has one row (column).
bool fillDown(Workbook &book, const CellRange &range);
bool fillRight(Workbook &book, const CellRange &range);

// ---- column widths and row heights of the active sheet

// Widths in characters (0 to 255), heights in points (0 to 409). One undo step
// each, "Column Width" and "Row Height".
void setColumnWidths(Workbook &book, int firstColumn, int lastColumn, double width);
void setRowHeights(Workbook &book, int firstRow, int lastRow, double points);
// Fits each column to its widest stored cell through the workbook's width
// measure; a column without cells goes back to the default width. One undo step
// "Column Width"; without a width measure only the empty columns change.
void fitColumns(Workbook &book, int firstColumn, int lastColumn);
// After a file is loaded (no undo step): each column of `sheet` still at its
// default width widens so that its numbers and dates show whole, as typing a
// number does. Text never widens a column.
void widenForNumbers(Workbook &book, Sheet &sheet);
// The width each column of `range` needs for its numbers and dates to show
// whole, through the workbook's width measure, for the columns `consider`
// accepts, and only where that is more than the column's width now. Empty
// without a width measure.
std::vector<std::pair<int, double>> widthsForNumbers(const Workbook &book, const Sheet &sheet, const CellRange &range,
                                                     const std::function<bool(int column)> &consider);

} // namespace sheet
