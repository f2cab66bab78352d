#pragma once

#include "sheet/model/CellFormat.h"
#include "sheet/model/CellRange.h"
#include "sheet/model/Sheet.h"
#include "sheet/model/UndoStack.h"
#include "sheet/model/Value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace sheet {

// What one stored cell holds, to put it back later.
struct CellSnapshot {
    int row = 0;
    int column = 0;
    Value value;       // the value, or the formula's last result
    QString formula;   // with "=", empty when no formula
    CellFormat format;
};

std::vector<CellSnapshot> captureCells(const Sheet &sheet, const CellRange &range);
// Empties the range and puts the snapshots back, recalculating once.
void restoreCells(Sheet &sheet, const CellRange &range, const std::vector<CellSnapshot> &cells);

// A change of the contents or formats of a block of cells.
class ContentCommand : public UndoCommand
{
public:
    ContentCommand(const QString &text, int sheetId, const CellRange &range,
                   std::vector<CellSnapshot> before, std::vector<CellSnapshot> after);
    QString text() const override { return m_text; }
    void redo(Workbook &book) override;
    void undo(Workbook &book) override;

protected:
    QString m_text;
    int m_sheetId;
    CellRange m_range;
    std::vector<CellSnapshot> m_before;
    std::vector<CellSnapshot> m_after;
};

// Typing into one cell. Typing again into the same cell folds into this step
// (when the undo stack merges), and a column the typing widened narrows again
// on undo.
class TypingCommand : public ContentCommand
{
public:
    TypingCommand(int sheetId, int row, int column, std::vector<CellSnapshot> before,
                  std::vector<CellSnapshot> after);
    // The column's width before (-1: the default) and after the typing.
    void setWidened(double before, double after);
    void redo(Workbook &book) override;
    void undo(Workbook &book) override;
    int mergeId() const override { return 1; }
    bool mergeWith(const UndoCommand &other) override;

private:
    bool m_widened = false;
    double m_widthBefore = -1;
    double m_widthAfter = -1;
};

// Puts `cells` (in row, column order) in their places over what is stored there,
// and removes the other stored cells of `range` (none when it is invalid) and of
// the places `others` lists. Cells change where they stand, so that restoring a
// block of many rows never moves the sheet's rows.
void overwriteCells(Sheet &sheet, const CellRange &range, const std::vector<CellSnapshot> &cells,
                    const std::vector<CellSnapshot> &others = {});

// An edit of blocks of cells, in one sheet or several, with the column widths and
// row heights it changed: sorting, replacing, filling, pasting, sizing columns.
class BlockCommand : public UndoCommand
{
public:
    struct Block {
        int sheetId = -1;
        CellRange range; // invalid: only the cells listed on either side change
        std::vector<CellSnapshot> before; // in row, column order
        std::vector<CellSnapshot> after;
        // When set, redo types these into the cells of `before` instead of
        // putting back `after`: cheaper to keep for many scattered cells.
        std::vector<QString> typed;
    };
    // A column's width or a row's height, -1 for the default.
    struct Size {
        int sheetId = -1;
        bool column = true;
        int index = 0;
        double before = -1;
        double after = -1;
    };

    explicit BlockCommand(const QString &text) : m_text(text) {}
    void addBlock(Block block) { m_blocks.push_back(std::move(block)); }
    void addSize(const Size &size) { m_sizes.push_back(size); }
    bool isEmpty() const { return m_blocks.empty() && m_sizes.empty(); }
    QString text() const override { return m_text; }
    void redo(Workbook &book) override;
    void undo(Workbook &book) override;

protected:
    void applySizes(Workbook &book, bool after) const;

private:
    QString m_text;
    std::vector<Block> m_blocks;
    std::vector<Size> m_sizes;
};

// Pasting typed texts at (top, left). Redone by typing them again rather than
// from a copy of every pasted cell: a pasted list is often long.
class PasteCommand : public BlockCommand
{
public:
    // `before`: the cells of the block the texts cover.
    PasteCommand(int sheetId, int top, int left, const QList<QStringList> &texts, std::vector<CellSnapshot> before);
    // The block the texts cover.
    static CellRange blockOf(int top, int left, const QList<QStringList> &texts);
    void redo(Workbook &book) override;

private:
    int m_sheetId;
    int m_top;
    int m_left;
    QList<QStringList> m_texts;
};

// Sorting the rows of a block. It keeps where each row's cells went rather than
// a copy of the cells, and moves them row by row round each cycle of the order,
// so that sorting a long list costs no second copy of it. A formula's relative
// references follow the distance its row moved; undo gives formulas back their
// text as it was.
class SortCommand : public UndoCommand
{
public:
    struct OriginalFormula {
        int row = 0;
        int column = 0;
        QString text; // with "="
    };
    // `source`: for each row of `range`, the row whose cells it receives;
    // `formulas`: those of the range as they stand, in row, column order.
    SortCommand(int sheetId, const CellRange &range, std::vector<int> source, std::vector<OriginalFormula> formulas);
    QString text() const override;
    void redo(Workbook &book) override;
    void undo(Workbook &book) override;

private:
    void moveRows(Sheet &sheet, const std::vector<int> &source, bool back) const;

    int m_sheetId;
    CellRange m_range;
    std::vector<int> m_source;
    std::vector<OriginalFormula> m_formulas;
};

// A formula whose references an insertion or deletion rewrote: where it stood
// before the edit and its text then.
struct FormulaChange {
    int sheetId;
    int row;
    int column;
    QString text; // with "="
};

// Inserting or deleting cells, rows or columns.
class StructureCommand : public UndoCommand
{
public:
    StructureCommand(int sheetId, const CellRange &range, Shift shift, bool insert);
    QString text() const override;
    // Does the edit; false (nothing changed) when the sheet refused it.
    bool apply(Workbook &book);
    void redo(Workbook &book) override { apply(book); }
    void undo(Workbook &book) override;

private:
    int m_sheetId;
    CellRange m_range;
    Shift m_shift;
    bool m_insert;
    std::vector<CellSnapshot> m_deleted;
    std::vector<FormulaChange> m_rewritten;
    std::map<int, double> m_columnWidths;
    std::map<int, double> m_rowHeights;
};

// Cutting a block of cells and pasting it elsewhere, maybe on another sheet.
class MoveCellsCommand : public UndoCommand
{
public:
    explicit MoveCellsCommand(const CellMove &move) : m_move(move) {}
    QString text() const override;
    void redo(Workbook &book) override;
    void undo(Workbook &book) override;

private:
    CellRange destination() const;

    CellMove m_move;
    std::vector<CellSnapshot> m_moved;    // the block, as it stood
    std::vector<CellSnapshot> m_replaced; // what the block covered at the destination
    std::vector<FormulaChange> m_rewritten;
};

// Inserting or deleting a sheet. While the sheet is out of the workbook (deleted,
// or its insertion undone) the command owns it, so that it comes back with its id,
// cells and sizes.
class SheetCommand : public UndoCommand
{
public:
    SheetCommand(bool insert, int sheetId, int index);
    QString text() const override;
    void redo(Workbook &book) override;
    void undo(Workbook &book) override;

private:
    void takeOut(Workbook &book);
    void bringBack(Workbook &book);

    bool m_insert;
    int m_sheetId;
    int m_index;
    std::unique_ptr<Sheet> m_sheet;
    std::vector<FormulaChange> m_rewritten; // references the deletion turned into #REF!
};

class RenameSheetCommand : public UndoCommand
{
public:
    RenameSheetCommand(int sheetId, const QString &from, const QString &to);
    QString text() const override;
    // Renames; false (nothing changed) when the workbook refused the name.
    bool apply(Workbook &book);
    void redo(Workbook &book) override { apply(book); }
    void undo(Workbook &book) override;

private:
    int m_sheetId;
    QString m_from;
    QString m_to;
    std::vector<FormulaChange> m_rewritten;
};

class MoveSheetCommand : public UndoCommand
{
public:
    MoveSheetCommand(int from, int to) : m_from(from), m_to(to) {}
    QString text() const override;
    void redo(Workbook &book) override;
    void undo(Workbook &book) override;

private:
    int m_from;
    int m_to;
};

} // namespace sheet
