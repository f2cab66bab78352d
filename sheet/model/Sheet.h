#pragma once

#include "sheet/model/Cell.h"
#include "sheet/model/CellRange.h"
#include "sheet/model/FormulaEngine.h"
#include "sheet/model/Value.h"

#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace sheet {

class Workbook;

// One stored row: its index and its cells, sorted by column.
class Row
{
public:
    explicit Row(int index) : m_index(index) {}
    int index() const { return m_index; }
    const std::vector<Cell> &cells() const { return m_cells; }
    int cellCount() const { return int(m_cells.size()); }
    // The cell with exactly this column, or null; never creates.
    const Cell *findCell(int column) const;

private:
    friend class Sheet;
    friend class Workbook;
    Cell *findCell(int column);
    Cell &ensureCell(int column);
    std::vector<Cell>::iterator lowerBound(int column);

    int m_index;
    std::vector<Cell> m_cells;
};

// How neighbouring cells move when cells are inserted or deleted.
enum class Shift { Right, Down, Left, Up, EntireRows, EntireColumns };

// A table of sparse rows and cells. Looking up never creates; every change goes
// through the sheet so that formulas depending on it are recalculated. References
// to cells and rows returned here stay valid until the next change of the sheet.
class Sheet
{
public:
    Sheet(const Sheet &) = delete;
    Sheet &operator=(const Sheet &) = delete;
    ~Sheet();

    Workbook *workbook() const { return m_book; }
    int id() const { return m_id; } // stable for the sheet's life, unlike its index
    const QString &name() const { return m_name; }

    // Lookups: exact index only, never create, null for anything not stored.
    const Row *findRow(int row) const;
    const Cell *findCell(int row, int column) const;
    Value valueAt(int row, int column) const;

    // Creates the cell (and its row) where it does not exist yet.
    const Cell &ensureCell(int row, int column);

    int lastRowIndex() const { return m_rows.empty() ? -1 : m_rows.back().index(); } // -1 when empty
    int rowCount() const { return int(m_rows.size()); }  // existing rows
    const std::vector<Row> &rows() const { return m_rows; } // in row order
    int lastColumnIndex() const; // -1 when empty
    CellRange usedRange() const; // invalid when empty
    // Calls `visit` for each existing cell within the range, in row then column order.
    void forEachCell(const CellRange &range, const std::function<void(int row, const Cell &)> &visit) const;
    // Existing rows within [first, last], as an index range into rows().
    std::pair<size_t, size_t> rowSpan(int first, int last) const;

    // Content. Each recalculates what depends on the cell (unless a batch is open).
    void setValue(int row, int column, const Value &value);
    // Formula text with or without "="; false when it does not parse, and the cell
    // then holds #NAME? (the way a loaded formula that cannot be read shows).
    // `cachedResult` is shown until the next recalculation.
    bool setFormula(int row, int column, const QString &formula, const Value &cachedResult = {});
    // Typing into the cell: a formula, a number, a date or text (see TypedText.h).
    // Sets a number format the typing implies when the cell's format is General.
    void setFromTypedText(int row, int column, const QString &text);
    void setFormat(int row, int column, const CellFormat &format);

    // Loading in order (file readers): a new cell that comes after every stored
    // one, in a later row or after the last cell of the last row, is appended
    // without a lookup. They do what setFormat followed by setValue or
    // setFromTypedText does; for any other position they change nothing and return
    // false, and the caller goes through those.
    bool appendValue(int row, int column, const Value &value, const CellFormat &format = {});
    // Takes the value only when it appends.
    bool appendValue(int row, int column, Value &&value, const CellFormat &format = {});
    bool appendTypedText(int row, int column, const QString &text, const CellFormat &format = {});
    // Room for this many more rows, when a reader knows how many come.
    void reserveRows(qsizetype count);

    void clearContents(int row, int column); // value and formula go, the format stays
    void removeCell(int row, int column);    // the cell goes; its row too when it was the last

    // Column widths in characters of the default font, row heights in points.
    static constexpr double DefaultColumnWidth = 8.43;
    static constexpr double DefaultRowHeight = 15.0;
    double columnWidth(int column) const;
    void setColumnWidth(int column, double width);
    double rowHeight(int row) const;
    void setRowHeight(int row, double height);
    const std::map<int, double> &columnWidths() const { return m_columnWidths; }
    const std::map<int, double> &rowHeights() const { return m_rowHeights; }

    // Inserts or deletes the cells of `range`, moving their neighbours as `shift`
    // says (Down/Right or EntireRows/EntireColumns to insert; Up/Left or
    // EntireRows/EntireColumns to delete) and adjusting formula references in the
    // whole workbook. Not undoable; Workbook::insertCells/deleteCells are.
    // Fails (returns false, nothing changed) when stored cells would be pushed off the grid.
    bool insertCells(const CellRange &range, Shift shift);
    bool deleteCells(const CellRange &range, Shift shift);

private:
    friend class Workbook;
    friend class StructureCommand;
    Sheet(Workbook *book, int id, const QString &name);

    Row *findRowMutable(int row);
    Cell *findCellMutable(int row, int column);
    Cell &ensureCellMutable(int row, int column);
    bool appendable(int row, int column) const;
    Cell *appendSlot(int row, int column);
    std::vector<Row>::iterator rowLowerBound(int row);
    void dropRowIfEmpty(int row);
    void detachFormula(int row, Cell &cell);
    void installFormula(int row, Cell &cell, std::unique_ptr<CellFormula> f);
    bool shiftOperation(const CellRange &range, Shift shift, bool insert, ShiftOperation *op) const;
    bool moveCells(const ShiftOperation &op);

    Workbook *m_book;
    int m_id;
    QString m_name;
    std::vector<Row> m_rows;
    std::map<int, double> m_columnWidths;
    std::map<int, double> m_rowHeights;
};

} // namespace sheet
