/*
 * Keeps a cell's content in a union whose live member is named by m_storage: a number, a string or
 * an owned formula pointer. The setters run clear() first, which ends the old content, then build
 * the new member and set the tag. Readers switch on the tag, and for a formula cell they answer
 * from the formula's result. Dates and booleans are stored as numbers, so the tag alone tells them
 * apart.
 */
#include "sheet/model/Cell.h"

#include "sheet/model/FormulaEngine.h"
#include "sheet/model/NumberFormat.h"

#include <new>
#include <utility>

using namespace Qt::StringLiterals;

namespace sheet {

Cell::Cell(int column) : m_column(column), m_number(0) {}

Cell::Cell(Cell &&o) noexcept : m_column(o.m_column), m_storage(o.m_storage), m_error(o.m_error), m_number(0),
    m_format(std::move(o.m_format))
{
    switch (m_storage) {
    case Storage::Text:
        new (&m_text) QString(std::move(o.m_text));
        // A moved-from string still has to be destroyed, and once the tag says Empty clear() would
        // skip it.
        o.m_text.~QString();
        break;
    case Storage::Formula:
        m_formula = o.m_formula;
        break;
    default:
        m_number = o.m_number;
        break;
    }
    // The formula pointer was only copied, so the Empty tag is what keeps the other cell's
    // destructor from deleting it.
    o.m_storage = Storage::Empty;
    o.m_number = 0;
}

Cell &Cell::operator=(Cell &&o) noexcept
{
    // Without this test a self-move would destroy the cell before reading from it.
    if (this != &o) {
        // Destroying and rebuilding reuses the move constructor, which must stay noexcept: a throw
        // here would leave a dead object behind.
        this->~Cell();
        new (this) Cell(std::move(o));
    }
    return *this;
}

Cell::~Cell()
{
    clear();
}

void Cell::clear()
{
    if (m_storage == Storage::Text)
        m_text.~QString();
    else if (m_storage == Storage::Formula)
        delete m_formula;
    m_storage = Storage::Empty;
    m_error = ErrorCode::None;
    // Makes the number the live union member again after a string or pointer.
    m_number = 0;
}

void Cell::setValue(const Value &v)
{
    clear();
    switch (v.kind()) {
    case ValueKind::Empty:
        break;
    case ValueKind::Number:
        m_storage = Storage::Number;
        m_number = v.numberValue();
        break;
    case ValueKind::DateTime:
        m_storage = Storage::DateTime;
        m_number = v.numberValue();
        break;
    case ValueKind::Boolean:
        m_storage = Storage::Boolean;
        m_number = v.booleanValue() ? 1 : 0;
        break;
    case ValueKind::Error:
        m_storage = Storage::Error;
        m_error = v.errorCode();
        break;
    case ValueKind::Text:
        new (&m_text) QString(v.textValue());
        m_storage = Storage::Text;
        break;
    }
}

void Cell::setValue(Value &&v)
{
    if (!v.isText()) {
        // The named parameter v is an lvalue, so this picks the const overload and does not
        // recurse.
        setValue(v);
        return;
    }
    clear();
    new (&m_text) QString(std::move(v).textValue());
    m_storage = Storage::Text;
}

void Cell::setFormula(std::unique_ptr<CellFormula> f)
{
    clear();
    // A null formula leaves the cell empty.
    if (!f)
        return;
    m_formula = f.release();
    m_storage = Storage::Formula;
}

std::unique_ptr<CellFormula> Cell::takeFormula()
{
    if (!hasFormula())
        return {};
    std::unique_ptr<CellFormula> f(m_formula);
    // The tag is reset by hand because clear() would delete the formula being handed out.
    m_storage = Storage::Empty;
    m_number = 0;
    return f;
}

ValueKind Cell::kind() const
{
    switch (m_storage) {
    case Storage::Empty: return ValueKind::Empty;
    case Storage::Number: return ValueKind::Number;
    case Storage::Text: return ValueKind::Text;
    case Storage::Boolean: return ValueKind::Boolean;
    case Storage::Error: return ValueKind::Error;
    case Storage::DateTime: return ValueKind::DateTime;
    case Storage::Formula: return m_formula->result().kind();
    }
    return ValueKind::Empty;
}

Value Cell::value() const
{
    switch (m_storage) {
    case Storage::Empty: return {};
    case Storage::Number: return Value::number(m_number);
    case Storage::Text: return Value::text(m_text);
    case Storage::Boolean: return Value::boolean(m_number != 0);
    case Storage::Error: return Value::error(m_error);
    case Storage::DateTime: return Value::dateTime(m_number);
    case Storage::Formula: return m_formula->result();
    }
    return {};
}

double Cell::number() const
{
    switch (m_storage) {
    case Storage::Number:
    case Storage::DateTime:
    case Storage::Boolean:
        return m_number;
    case Storage::Formula:
        // A formula with a text or error result counts as 0.
        return m_formula->result().isNumeric() || m_formula->result().isBoolean()
            ? m_formula->result().numberValue() : 0;
    default:
        return 0;
    }
}

QString Cell::formulaText() const
{
    return hasFormula() ? u'=' + m_formula->text() : QString();
}

QString Cell::text() const
{
    if (m_storage == Storage::Text)
        return m_text;
    return value().toCellText();
}

QString Cell::displayText() const
{
    return NumberFormat::format(value(), m_format.numberFormat());
}

} // namespace sheet
