#pragma once

#include "sheet/model/Cell.h"
#include "sheet/model/CellRange.h"
#include "sheet/model/FormulaEngine.h"
#include "sheet/model/Sheet.h"
#include "sheet/model/UndoStack.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace sheet {

struct FormulaChange;
struct CellSnapshot;

enum class ClearMode { Contents, Formats, All };

// A workbook: named sheets, one of them active, the formulas' dependencies and the
// undo history. At start it holds one empty sheet "Sheet1".
class Workbook
{
public:
    Workbook();
    ~Workbook();
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    // --- sheets
    int sheetCount() const { return int(m_sheets.size()); }
    Sheet *sheet(int index) const;                 // null outside the range
    Sheet *sheetById(int id) const;
    Sheet *sheetByName(QStringView name) const;    // names compare case-insensitively
    int indexOf(const Sheet *sheet) const;         // -1 when not ours
    QStringList sheetNames() const;
    // A new sheet at the end (or at `index`); a free "SheetN" name when `name` is
    // empty; null when the name is not valid or taken.
    Sheet *addSheet(const QString &name = {});
    Sheet *insertSheet(int index, const QString &name = {});
    bool removeSheet(int index);  // never the last one; references to it become #REF!
    bool renameSheet(int index, const QString &name); // references follow the new name
    // Moves the sheet at `from` to the place `to` (both indexes of the sheets as
    // they are now); the active sheet stays the same sheet. No undo step.
    bool moveSheet(int from, int to);
    // 1 to 31 characters, none of : \ / ? * [ ], not starting or ending with '.
    static bool isValidSheetName(const QString &name);

    // The same as undoable steps. A removed sheet keeps its id, so that older
    // steps that edit it still undo once it is back.
    Sheet *addSheetStep();                               // "Insert Sheet", at the end
    bool renameSheetStep(int index, const QString &name); // "Rename Sheet"
    bool removeSheetStep(int index);                     // "Delete Sheet"
    bool moveSheetStep(int from, int to);                // "Move Sheet"

    Sheet *activeSheet() const { return m_sheets[size_t(m_active)].get(); }
    int activeSheetIndex() const { return m_active; }
    void setActiveSheetIndex(int index); // ignored outside the range

    // Back to the state at start: one empty "Sheet1", no history.
    void reset();

    // The cell of the active sheet at exactly (row, column), or null. Never
    // creates, never fails: negative or out-of-range indexes give null.
    const Cell *CellAt(int row, int column) const;

    // --- calculation
    // Recalculates every formula of every sheet.
    void recalculate();
    // While a batch is open, changes only collect; closing the last one
    // recalculates what they touched. File readers load inside a batch.
    void beginBatch();
    void endBatch();
    class Batch
    {
    public:
        explicit Batch(Workbook &b) : m_book(b) { m_book.beginBatch(); }
        ~Batch() { m_book.endBatch(); }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        Workbook &m_book;
    };

    // --- undoable edits of the active sheet
    UndoStack &undoStack() { return m_undo; }
    // Typing into a cell (creates it). A number or date typed into a column
    // still at its default width widens the column to show it whole, in the same
    // undo step, when a width measure is set.
    void setCellText(int row, int column, const QString &text);
    // The width in characters that shows a cell's text whole, or 0 when unknown.
    // Measuring needs fonts, which the core has not: the view supplies it.
    using WidthMeasure = std::function<double(const Cell &cell)>;
    void setWidthMeasure(WidthMeasure measure) { m_widthMeasure = std::move(measure); }
    const WidthMeasure &widthMeasure() const { return m_widthMeasure; }
    // Typing a block of texts, rows of columns, from (top, left): what pasting
    // tab-separated text does. Empty texts clear their cells.
    void setCellTexts(int top, int left, const QList<QStringList> &rows);
    void clearCells(const CellRange &range, ClearMode mode = ClearMode::Contents);
    // Changes the format of every cell in the range (creating cells where needed).
    void changeFormat(const CellRange &range, const std::function<void(CellFormat &)> &change);
    void setFormat(const CellRange &range, const CellFormat &format);
    bool insertCells(const CellRange &range, Shift shift);
    bool deleteCells(const CellRange &range, Shift shift);
    bool insertRows(int row, int count);
    bool deleteRows(int row, int count);
    bool insertColumns(int column, int count);
    bool deleteColumns(int column, int count);
    // Cut and paste: moves the cells of `from` in the sheet at `fromSheet` so that
    // its top-left lands at (toRow, toColumn) of the sheet at `toSheet`, replacing
    // what stood there. References that lie wholly inside the block follow it;
    // the moved formulas' references to other cells keep them. One step "Move";
    // false (nothing changed) when it would run off the grid or a sheet is missing.
    bool moveCells(int fromSheet, const CellRange &from, int toSheet, int toRow, int toColumn);
    // Why the last edit or sheet operation was refused.
    QString errorString() const { return m_error; }

    // --- for the formula engine
    // Every formula of every sheet, sheet by sheet, row by row.
    void forEachFormula(const std::function<void(const Sheet &sheet, int row, int column, CellFormula &formula)> &visit) const;
    // The formula at exactly `key`, or null.
    CellFormula *formulaAt(const CellKey &key) const;

private:
    friend class Sheet;
    friend class ContentCommand;
    friend class StructureCommand;
    friend class SheetCommand;
    friend class RenameSheetCommand;
    friend class MoveCellsCommand;

    void cellChanged(const CellKey &key);
    void registerFormula(const CellKey &key, CellFormula &formula) { m_engine->added(key, formula); }
    void unregisterFormula(const CellKey &key, CellFormula &formula) { m_engine->removed(key, formula); }
    void structureChanged(const Sheet &sheet, const ShiftOperation &op);
    QString freeSheetName() const;
    // Takes the sheet out (the caller owns it then) and puts it back, cells, id
    // and all. Taking it out turns references to it into #REF! (noted in
    // m_journal) only when `breakReferences`: undoing an insertion leaves them.
    std::unique_ptr<Sheet> takeSheet(int index, bool breakReferences);
    void putSheet(int index, std::unique_ptr<Sheet> sheet);
    // Undoing a rename: the name only, the formulas that followed it are put back apart.
    void restoreSheetName(Sheet &sheet, const QString &name);
    // Moving cells, in bulk: a cell at a time would shift the sheet's rows once
    // for every row that empties or appears.
    void eraseCells(Sheet &sheet, const CellRange &range);
    void placeCells(Sheet &sheet, const std::vector<CellSnapshot> &cells, int dRow, int dCol);
    bool nameTaken(const QString &name, const Sheet *except) const;

    std::vector<std::unique_ptr<Sheet>> m_sheets;
    int m_active = 0;
    int m_nextSheetId = 1;
    std::unique_ptr<FormulaEngine> m_engine;
    int m_batch = 0;
    std::vector<FormulaChange> *m_journal = nullptr; // set while a command that rewrites formulas runs
    bool m_batchWantsAll = false;
    std::vector<CellKey> m_pending;
    UndoStack m_undo;
    WidthMeasure m_widthMeasure;
    QHash<quint64, double> m_typedWidths; // (sheet id, column): the width typing gave it
    QString m_error;
};

} // namespace sheet
