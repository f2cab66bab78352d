#pragma once

#include "sheet/model/CellRange.h"
#include "sheet/model/Value.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// What the model needs of formulas, and no more. The model owns these
// declarations; sheet/formula/ implements them, so that the model never
// reads a syntax tree and the formula engine is free to change its own.

namespace sheet {

class Sheet;
class Workbook;
struct FormulaChange;

// A cell of a sheet, the sheet by its stable id.
struct CellKey {
    int sheet = -1;
    int row = 0;
    int column = 0;
    friend bool operator==(const CellKey &, const CellKey &) = default;
};

inline size_t qHash(const CellKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.sheet, k.row, k.column);
}

// An insertion or deletion of cells in one sheet: along the rows axis (cells move
// down/up) or the columns axis (cells move right/left), starting at `at`, by `count`
// (positive: inserted, negative: deleted), limited on the other axis to
// [crossFirst, crossLast].
struct ShiftOperation {
    bool alongRows = true;
    int at = 0;
    int count = 0;
    int crossFirst = 0;
    int crossLast = 0;
};

// A block of cells cut from one sheet and pasted with its top-left at (toRow,
// toColumn) of the same sheet or another (sheets by their ids).
struct CellMove {
    int fromSheet = -1;
    CellRange from;
    int toSheet = -1;
    int toRow = 0;
    int toColumn = 0;
};

// What a cell keeps of its formula as the model sees it: the text and the last
// result. The engine's formulas derive from it and keep the rest.
class CellFormula
{
public:
    virtual ~CellFormula() = default;
    CellFormula(const CellFormula &) = delete;
    CellFormula &operator=(const CellFormula &) = delete;

    // The formula as typed, without the leading "=".
    const QString &text() const { return m_text; }
    const Value &result() const { return m_result; }
    // Computed afresh at every recalculation (TODAY(), NOW()).
    bool isVolatile() const { return m_volatile; }

protected:
    explicit CellFormula(const QString &text) : m_text(text) {}

    QString m_text;
    Value m_result;
    bool m_volatile = false;

private:
    friend class Sheet; // sets the result a file kept with the formula
};

// The workbook's calculation: which formula reads which cells, what to compute
// again after a change, and the references that follow cells and sheets.
class FormulaEngine
{
public:
    virtual ~FormulaEngine() = default;

    // Forgets every formula: the workbook was emptied.
    virtual void clear() = 0;
    // A formula was put in or taken out of a cell.
    virtual void added(const CellKey &key, CellFormula &formula) = 0;
    virtual void removed(const CellKey &key, CellFormula &formula) = 0;
    // Sheets changed: the formulas' precedents are found again by name. A
    // removed sheet's references become #REF!; a renamed one's follow it.
    virtual void sheetsChanged() = 0;
    // Each formula they rewrite goes to `journal` (where it stands, its text
    // before) when there is one.
    virtual void sheetRemoved(const QString &name, std::vector<FormulaChange> *journal) = 0;
    virtual void sheetRenamed(const QString &from, const QString &to, std::vector<FormulaChange> *journal) = 0;
    // Cells of `sheet` moved: references into them follow, and each formula
    // rewritten goes to `journal` (where it stood before, its text then)
    // when there is one.
    virtual void cellsShifted(const Sheet &sheet, const ShiftOperation &op, std::vector<FormulaChange> *journal) = 0;
    // The cells of `move` now stand at the destination, their formulas as they
    // were. References that lie wholly inside the block follow it (to the other
    // sheet too); the moved formulas' references to cells outside it keep
    // their cells. Each formula rewritten outside the destination goes to
    // `journal` when there is one.
    virtual void cellsMoved(const CellMove &move, std::vector<FormulaChange> *journal) = 0;
    // Computes every formula again, or those that depend on the changed cells
    // and the volatile ones.
    virtual void recalculate() = 0;
    virtual void recalculateFrom(const std::vector<CellKey> &changed) = 0;
};

// Supplied by the formula engine.
std::unique_ptr<FormulaEngine> makeFormulaEngine(Workbook &book);
// The formula of `text` (with or without "="), or null when it does not parse.
std::unique_ptr<CellFormula> parseCellFormula(const QString &text);
// Whether `text` (with or without "=") parses as a formula.
bool formulaParses(const QString &text);

} // namespace sheet
