/*
 * Presents the workbook's active sheet to Qt's views as a table whose size is a settable extent,
 * not the amount of data stored. Reads look the cell up on every call and turn its text and format
 * into Qt roles. An edit goes to the workbook as one undo step and is then announced for the whole
 * grid, which SheetView also takes as its cue to reapply row and column sizes. The two format
 * helpers at file level serve the cell painting as well as the model.
 */
#include "sheet/widget/SheetModel.h"
#include "platform/Fonts.h"

#include "sheet/model/Cell.h"
#include "sheet/model/Sheet.h"
#include "sheet/model/Workbook.h"

#include <QBrush>
#include <QColor>

using namespace Qt::StringLiterals;

namespace sheet {

SheetModel::SheetModel(Workbook &book, QObject *parent)
    : QAbstractTableModel(parent), m_book(book)
{
    m_font = Fonts::Form(u"MS Sans Serif"_s, -13);
}

Sheet *SheetModel::sheet() const { return m_book.activeSheet(); }

const Cell *SheetModel::cellAt(int row, int column) const { return m_book.CellAt(row, column); }

// At least one row and one column remain, so index(0, 0) and the last corner used by
// cellsChanged() exist. The reset makes the view drop its selection and current cell.
void SheetModel::setExtent(int rows, int columns)
{
    beginResetModel();
    m_rows = std::clamp(rows, 1, MaxRows);
    m_columns = std::clamp(columns, 1, MaxColumns);
    endResetModel();
}

void SheetModel::setDefaultFont(const QFont &font)
{
    m_font = font;
    cellsChanged();
}

int SheetModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows; }

int SheetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

// An empty font name or a size of 0 keeps the one from base, but bold, italic, underline and
// strike-out are replaced in any non-default format: a cell with just a fill colour is not bold
// even if base is.
QFont cellFont(const CellFormat &format, const QFont &base)
{
    QFont f = base;
    if (format.isDefault())
        return f;
    if (!format.fontName().isEmpty())
        f.setFamily(format.fontName());
    if (format.fontSize() > 0)
        f.setPointSizeF(format.fontSize());
    f.setBold(format.bold());
    f.setItalic(format.italic());
    f.setUnderline(format.underline());
    f.setStrikeOut(format.strikeOut());
    return f;
}

// An explicit horizontal alignment wins over the kind of value. A number under General with Bottom
// gives AlignRight | AlignBottom; text under General goes left.
Qt::Alignment cellAlignment(const Cell &cell)
{
    Qt::Alignment h;
    switch (cell.format().horizontalAlignment()) {
    case HorizontalAlignment::Left: h = Qt::AlignLeft; break;
    case HorizontalAlignment::Center:
    case HorizontalAlignment::CenterAcross: h = Qt::AlignHCenter; break;
    case HorizontalAlignment::Right: h = Qt::AlignRight; break;
    case HorizontalAlignment::Justify: h = Qt::AlignJustify; break;
    case HorizontalAlignment::Fill:
    case HorizontalAlignment::General:
        // As spreadsheets do: numbers and dates to the right, truth values centred.
        switch (cell.kind()) {
        case ValueKind::Number:
        case ValueKind::DateTime: h = Qt::AlignRight; break;
        case ValueKind::Boolean:
        case ValueKind::Error: h = Qt::AlignHCenter; break;
        default: h = Qt::AlignLeft; break;
        }
        break;
    }
    Qt::Alignment v;
    switch (cell.format().verticalAlignment()) {
    case VerticalAlignment::Top: v = Qt::AlignTop; break;
    case VerticalAlignment::Center:
    case VerticalAlignment::Justify: v = Qt::AlignVCenter; break;
    case VerticalAlignment::Bottom: v = Qt::AlignBottom; break;
    }
    return h | v;
}

QVariant SheetModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Cell *cell = cellAt(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
        if (!cell)
            return {};
        // Cut for display only; EditRole below hands out the full text, or an edit would lose the
        // rest.
        return cell->displayText().left(MaxShownLength);
    case Qt::EditRole:
        if (!cell)
            return QString();
        return cell->hasFormula() ? cell->formulaText() : cell->text();
    case Qt::FontRole:
        return cell ? cellFont(cell->format(), m_font) : m_font;
    case Qt::TextAlignmentRole:
        return cell ? QVariant(cellAlignment(*cell)) : QVariant(Qt::AlignLeft | Qt::AlignBottom);
    case Qt::ForegroundRole:
        if (cell && cell->format().fontColor() != AutomaticColor)
            return QBrush(QColor::fromRgba(cell->format().fontColor()));
        return {};
    // The delegate's initStyleOption() picks this brush up, which is how a fill colour gets
    // painted.
    case Qt::BackgroundRole:
        if (cell && cell->format().fillColor() != AutomaticColor)
            return QBrush(QColor::fromRgba(cell->format().fillColor()));
        return {};
    default:
        return {};
    }
}

bool SheetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    const QString text = value.toString();
    const Cell *cell = cellAt(index.row(), index.column());
    // The same text EditRole gives the editor, so an editor closed without changes compares equal,
    // formulas included.
    const QString before = !cell ? QString() : cell->hasFormula() ? cell->formulaText() : cell->text();
    if (text == before && (cell || text.isEmpty()))
        return true; // leaving the editor unchanged is no edit to undo
    // An edit in the cell's editor is a step of its own, whatever came before.
    m_book.undoStack().closeStep();
    m_book.setCellText(index.row(), index.column(), text);
    m_book.undoStack().closeStep();
    // Formulas elsewhere may follow the change: repaint everything visible.
    cellsChanged();
    return true;
}

// Sections count from 0 while row labels count from 1: section 0 is labelled "1".
QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole)
        return orientation == Qt::Horizontal ? columnName(section) : QString::number(section + 1);
    if (role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignCenter);
    if (role == Qt::FontRole)
        return m_font;
    return {};
}

Qt::ItemFlags SheetModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// SheetView answers this signal with applySheetSizes(), so a call here also refreshes section
// sizes, not just the cells' pixels.
void SheetModel::cellsChanged()
{
    // One range over the grid: the view turns it into a single viewport update.
    emit dataChanged(index(0, 0), index(m_rows - 1, m_columns - 1));
}

// A reset rather than dataChanged(), because the selection and any open editor belong to the sheet
// that was shown before.
void SheetModel::sheetReplaced()
{
    beginResetModel();
    endResetModel();
}

} // namespace sheet
