#pragma once

#include "sheet/model/CellFormat.h"
#include "sheet/model/CellRange.h"
#include "sheet/model/Sheet.h"
#include "sheet/model/UndoStack.h"
#include "sheet/model/Value.h"

#include <QString>

#include <map>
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

} // namespace sheet
