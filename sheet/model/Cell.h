#pragma once

#include "sheet/model/CellFormat.h"
#include "sheet/model/Value.h"

#include <QString>

#include <memory>

namespace sheet {

class CellFormula;

// One stored cell. Kept small (40 bytes): the value shares its storage with the
// formula pointer, and the format is a shared pointer that is null by default.
// Cells are changed through their Sheet, which keeps formulas recalculated.
class Cell
{
public:
    explicit Cell(int column);
    Cell(Cell &&other) noexcept;
    Cell &operator=(Cell &&other) noexcept;
    Cell(const Cell &) = delete;
    Cell &operator=(const Cell &) = delete;
    ~Cell();

    int column() const { return m_column; }
    // Kind of the value; for a formula cell, of its computed result.
    ValueKind kind() const;
    bool isEmpty() const { return m_storage == Storage::Empty; } // no value, no formula
    Value value() const;             // stored value or the formula's result
    double number() const;           // numeric value, 0 for other kinds

    bool hasFormula() const { return m_storage == Storage::Formula; }
    const CellFormula *formula() const { return hasFormula() ? m_formula : nullptr; }
    QString formulaText() const;     // "=A1+1"; empty without a formula

    // The cell's text: the stored value (or formula result) as plain text.
    QString text() const;
    // The text shown in the grid: the value through the cell's number format.
    QString displayText() const;

    const CellFormat &format() const { return m_format; }

private:
    friend class Sheet;
    friend class Row;
    friend class Workbook;

    enum class Storage : quint8 { Empty, Number, Text, Boolean, Error, DateTime, Formula };

    void setValue(const Value &v);
    void setValue(Value &&v); // takes the text rather than sharing it
    void setFormula(std::unique_ptr<CellFormula> f);
    CellFormula *mutableFormula() { return hasFormula() ? m_formula : nullptr; }
    std::unique_ptr<CellFormula> takeFormula();
    void setFormat(const CellFormat &f) { m_format = f; }
    void setColumn(int c) { m_column = c; }
    void clear();

    qint32 m_column;
    Storage m_storage = Storage::Empty;
    ErrorCode m_error = ErrorCode::None;
    union {
        double m_number;
        QString m_text;
        CellFormula *m_formula;
    };
    CellFormat m_format;
};

} // namespace sheet
