/*
 * Edits on blocks of cells for a workbook: sorting rows, find and replace, filling down or right,
 * and sizing columns and rows. Sort, fill, width and height edits work on the active sheet, gather
 * old and new state first and hand a command to the undo stack with push. Replacing writes the
 * cells itself and then records the finished work with pushDone, so its snapshots must be taken
 * before the first write. Searching and measuring only read the sheet, walking its stored rows
 * through rowSpan and a binary search by column. Their views and cell pointers are short-lived and
 * must be used before the cells change.
 */
#include "sheet/model/RangeEdits.h"

#include "sheet/model/Cell.h"
#include "sheet/model/EditCommands.h"
#include "sheet/model/Sheet.h"
#include "sheet/model/Workbook.h"

#include <QLocale>

#include <unicode/ucol.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace sheet {

// A formula cell gives its formula text rather than its result, so find and replace work on what
// was typed and not on what is shown.
QString editText(const Cell &cell)
{
    return cell.hasFormula() ? cell.formulaText() : cell.text();
}

namespace {

// The binary search relies on a row's cells being stored in ascending column order. It gives end()
// when no stored cell lies at or right of the column, so callers test for that and for their own
// right edge.
std::vector<Cell>::const_iterator firstCellFrom(const Row &row, int column)
{
    return std::lower_bound(row.cells().begin(), row.cells().end(), column,
                            [](const Cell &c, int col) { return c.column() < col; });
}

// Takes down value, formula and format together, so that undo can put back a cell that has since
// been overwritten.
CellSnapshot snapshotOf(int row, const Cell &cell)
{
    return {row, cell.column(), cell.value(), cell.formulaText(), cell.format()};
}

// Dates count as numbers here, and a formula cell is judged by the kind of its current value.
bool isNumeric(const Cell &cell)
{
    const ValueKind k = cell.kind();
    return k == ValueKind::Number || k == ValueKind::DateTime;
}

// Whole rows or whole columns stand for the part of them in use.
CellRange cutToUsed(const Sheet &sheet, const CellRange &range)
{
    // An ordinary block is returned as it stands, even where it reaches past the used cells.
    if (!range.isEntireRows() && !range.isEntireColumns())
        return range;
    const CellRange used = sheet.usedRange();
    if (!used.intersects(range))
        return {};
    // The overlap of both ranges: columns B:C on a sheet used in A1:D40 become B1:C40. Loops and
    // vectors sized by the range then stay in proportion to the data.
    return {std::max(range.top, used.top), std::max(range.left, used.left), std::min(range.bottom, used.bottom),
            std::min(range.right, used.right)};
}

} // namespace

// ---- sorting

namespace {

// The kinds of sort key in ascending order.
enum class KeyKind : quint8 { Number, Text, Boolean, Error, Blank };

// A row of the block that holds cells, and its key.
struct SortRow {
    // The row's index in the sheet, not its offset within the block.
    int row = 0;
    KeyKind kind = KeyKind::Blank;
    double number = 0;   // Number, Boolean
    qsizetype text = -1; // Text: its collation key
};

// Case-insensitive sort keys in the order of the user's language, written one
// after another into one buffer: a long list costs no allocation per text, and
// comparing two texts is comparing bytes.
class SortKeys
{
public:
    // The sort order is fixed here from the default locale. If no collator can be opened,
    // m_collator stays null and add() falls back to case-folded UTF-8, so sorting still works,
    // only without language rules.
    SortKeys()
    {
        // The C locale has no collation of its own: a real language orders upper
        // and lower case, accents and scripts sensibly.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_open(locale.name().toLatin1().constData(), &status);
        if (U_FAILURE(status)) {
            ucol_close(m_collator);
            m_collator = nullptr;
            return;
        }
        ucol_setStrength(m_collator, UCOL_SECONDARY); // case goes, accents stay
    }
    ~SortKeys() { ucol_close(m_collator); }
    SortKeys(const SortKeys &) = delete;
    SortKeys &operator=(const SortKeys &) = delete;

    // Returns the text's index in m_offsets, which less() takes. An index stays good while the
    // buffer grows and moves, where a pointer into the buffer would not.
    qsizetype add(const QString &text)
    {
        const size_t at = m_bytes.size();
        m_offsets.push_back(quint32(at));
        if (!m_collator) {
            const QByteArray folded = text.toCaseFolded().toUtf8();
            m_bytes.insert(m_bytes.end(), folded.begin(), folded.end());
            m_bytes.push_back(0);
            return qsizetype(m_offsets.size() - 1);
        }
        const auto *chars = reinterpret_cast<const UChar *>(text.utf16());
        // A first guess at the key's size, enough for most texts to need a single call: 10
        // characters get 56 bytes.
        const int32_t room = int32_t(text.size()) * 4 + 16;
        m_bytes.resize(at + size_t(room));
        int32_t length = ucol_getSortKey(m_collator, chars, int32_t(text.size()), m_bytes.data() + at, room);
        // ucol_getSortKey returns the size it needs even when the buffer is too small, and the
        // buffer's content is then undefined. So the key is written again in full after growing.
        if (length > room) {
            m_bytes.resize(at + size_t(length));
            length = ucol_getSortKey(m_collator, chars, int32_t(text.size()), m_bytes.data() + at, length);
        }
        // A key ends in a zero byte; none (a failure) reads as an empty text.
        m_bytes.resize(at + size_t(std::max(length, 1)));
        m_bytes.back() = 0;
        return qsizetype(m_offsets.size() - 1);
    }
    // strcmp compares bytes as unsigned and stops at the zero that ends each key, so no lengths
    // need to be stored.
    bool less(qsizetype a, qsizetype b) const
    {
        return std::strcmp(reinterpret_cast<const char *>(m_bytes.data() + m_offsets[size_t(a)]),
                           reinterpret_cast<const char *>(m_bytes.data() + m_offsets[size_t(b)]))
            < 0;
    }

private:
    UCollator *m_collator = nullptr;
    std::vector<uint8_t> m_bytes;
    // Where each key starts in m_bytes.
    std::vector<quint32> m_offsets;
};

} // namespace

// Chooses the block to sort from what is selected. A single cell stands for the whole used range,
// whole rows or columns are cut to their used part, and any other block is taken exactly. An
// invalid selection gives a default range.
CellRange sortRangeFor(const Sheet &sheet, const CellRange &selection)
{
    if (!selection.isValid())
        return {};
    if (selection.isSingleCell())
        return sheet.usedRange();
    return cutToUsed(sheet, selection);
}

// Guesses from the top two rows alone: text directly above a number or date marks a heading. At
// least two rows are needed, and the column must lie inside the range.
bool firstRowLooksLikeHeader(const Sheet &sheet, const CellRange &range, int column)
{
    if (range.rowCount() < 2 || column < range.left || column > range.right)
        return false;
    // The sort column first; then any column of the block, so that a list of
    // names under "이름" keeps its heading when "전화번호" stands over numbers.
    auto headsNumbers = [&](int c) {
        const Cell *head = sheet.findCell(range.top, c);
        const Cell *next = sheet.findCell(range.top + 1, c);
        return head && head->kind() == ValueKind::Text && next && isNumeric(*next);
    };
    if (headsNumbers(column))
        return true;
    // Keeps a selection of whole rows from probing columns far beyond the last one the sheet uses.
    const int last = std::min(range.right, std::max(sheet.lastColumnIndex(), range.left));
    for (int c = range.left; c <= last; ++c)
        if (c != column && headsNumbers(c))
            return true;
    return false;
}

// Sorts the rows of the range by one column as one undo step. It returns false, leaving sheet and
// undo stack untouched, when the range or column is out of bounds, fewer than two rows remain
// below the header, or the column holds no key.
bool sortRange(Workbook &book, const CellRange &range, int column, SortOrder order, bool header)
{
    Sheet &sheet = *book.activeSheet();
    if (!range.isValid() || range.bottom >= MaxRows || range.right >= MaxColumns || column < range.left
        || column > range.right)
        return false;
    // With a header the block starts one row lower, so the heading row takes no part in the sort.
    const CellRange block{range.top + (header ? 1 : 0), range.left, range.bottom, range.right};
    if (block.rowCount() < 2)
        return false;

    SortKeys keys;
    std::vector<SortRow> rows;
    std::vector<SortCommand::OriginalFormula> formulas;
    // The half-open span of positions in rows() whose row indexes fall within the block. Rows are
    // stored sparsely, so a position is not a row index, hence r.index() below.
    const auto [from, to] = sheet.rowSpan(block.top, block.bottom);
    for (size_t i = from; i < to; ++i) {
        const Row &r = sheet.rows()[i];
        auto it = firstCellFrom(r, block.left);
        // A row without cells in the block gets no SortRow. It is picked up again further down as
        // a row that is not keyed.
        if (it == r.cells().end() || it->column() > block.right)
            continue;
        SortRow row;
        row.row = r.index();
        for (; it != r.cells().end() && it->column() <= block.right; ++it) {
            // Formulas are noted from all columns of the block, not just the key column, with the
            // place they hold before the sort.
            if (it->hasFormula())
                formulas.push_back({r.index(), it->column(), it->formulaText()});
            if (it->column() != column)
                continue;
            switch (it->kind()) {
            case ValueKind::Number:
            case ValueKind::DateTime:
                row.kind = KeyKind::Number;
                row.number = it->number();
                break;
            case ValueKind::Text:
                row.kind = KeyKind::Text;
                row.text = keys.add(it->text());
                break;
            case ValueKind::Boolean:
                row.kind = KeyKind::Boolean;
                row.number = it->number();
                break;
            case ValueKind::Error:
                row.kind = KeyKind::Error;
                break;
            // A cell that exists but is empty, such as one with only a format, keeps the Blank
            // key.
            case ValueKind::Empty:
                break;
            }
        }
        rows.push_back(row);
    }
    // Blank rows are moved behind the keyed ones before sorting, so they end up last in descending
    // order too. Both this step and the sorts are stable, so rows with equal keys keep their
    // order.
    const auto keyed = std::stable_partition(rows.begin(), rows.end(),
                                             [](const SortRow &r) { return r.kind != KeyKind::Blank; });
    if (keyed == rows.begin())
        return false; // nothing in the column to order by
    // Different kinds are ordered by their place in KeyKind, and only equal kinds compare their
    // contents. Errors all count as equal and so stay in the order they stood.
    const auto ascending = [&](const SortRow &a, const SortRow &b) {
        if (a.kind != b.kind)
            return a.kind < b.kind;
        switch (a.kind) {
        case KeyKind::Number:
        case KeyKind::Boolean:
            return a.number < b.number;
        case KeyKind::Text:
            return keys.less(a.text, b.text);
        default:
            return false;
        }
    };
    if (order == SortOrder::Ascending)
        std::stable_sort(rows.begin(), keyed, ascending);
    else
        std::stable_sort(rows.begin(), keyed, [&](const SortRow &a, const SortRow &b) { return ascending(b, a); });

    // The keyed rows in their order, then every other row of the block (blank
    // key or no cells at all) in the order it stood.
    std::vector<int> source(size_t(block.rowCount()));
    std::vector<bool> isKeyed(source.size());
    size_t next = 0;
    for (auto it = rows.begin(); it != keyed; ++it) {
        // source lists old row indexes in their new order. With rows 2 to 5 keyed 9, blank, 3 and
        // 7, ascending order gives 4, 5, 2 and then 3 for the blank row.
        source[next++] = it->row;
        isKeyed[size_t(it->row - block.top)] = true;
    }
    // Each row of the block must appear in source exactly once, so whatever was not marked above
    // is added here, including rows the sheet does not store.
    for (size_t p = 0; p < isKeyed.size(); ++p)
        if (!isKeyed[p])
            source[next++] = block.top + int(p);
    book.undoStack().push(std::make_unique<SortCommand>(sheet.id(), block, std::move(source), std::move(formulas)));
    return true;
}

// ---- find and replace

namespace {

// The text bar's text of a cell without allocating where that can be helped:
// text is shared, and whole numbers are written into `digits`.
class EditTextView
{
public:
    // The returned view points into this object and holds only until the next call, so each caller
    // finishes with one cell's text before asking for the next.
    QStringView of(const Cell &cell)
    {
        if (!cell.hasFormula() && cell.kind() == ValueKind::Number) {
            const double v = cell.number();
            // Below 10^15 a whole number's plain text is just its digits.
            if (v == std::trunc(v) && std::fabs(v) < 1e15) {
                quint64 n = quint64(std::fabs(v));
                // Digits are written from the end of the buffer backwards, since the remainder
                // yields the last digit first. At most 15 digits and a sign are needed, well
                // within Size. The do loop makes zero come out as "0".
                qsizetype i = Size;
                do {
                    m_digits[--i] = char16_t(u'0' + n % 10);
                    n /= 10;
                } while (n);
                if (v < 0)
                    m_digits[--i] = u'-';
                return QStringView(m_digits + i, Size - i);
            }
        }
        m_text = editText(cell);
        return m_text;
    }

private:
    static constexpr qsizetype Size = 24;
    QString m_text;
    char16_t m_digits[Size];
};

// Expects a search text that is not empty, which callers check first; an empty one would be found
// in any cell. The length test turns away short cells before any characters are compared.
bool textMatches(QStringView text, const FindOptions &options)
{
    const Qt::CaseSensitivity cs = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (text.size() < options.text.size())
        return false;
    return options.wholeCell ? text.compare(options.text, cs) == 0 : text.contains(options.text, cs);
}

// Replaces matches from left to right without overlap and never searches the inserted text: "aa"
// to "b" turns "aaaa" into "bb", and "a" to "aa" still ends. An empty search text would never
// advance, so callers rule it out.
QString replacedText(QStringView text, const FindOptions &options, const QString &with)
{
    if (options.wholeCell)
        return with;
    const Qt::CaseSensitivity cs = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QString out;
    // Room for the growth of about four matches, so typical cells need one allocation; more
    // matches simply let the string grow.
    out.reserve(text.size() + std::max<qsizetype>(0, with.size() - options.text.size()) * 4);
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(options.text, 0, cs); at >= 0; at = text.indexOf(options.text, from, cs)) {
        out.append(text.mid(from, at - from)).append(with);
        from = at + options.text.size();
    }
    return out.append(text.mid(from));
}

// A place in a sheet's reading order: along the row, then down.
qint64 placeOf(int row, int column)
{
    // Widened before multiplying, so the product is formed in 64 bits.
    return qint64(row) * MaxColumns + column;
}
constexpr qint64 LastPlace = qint64(MaxRows) * MaxColumns - 1;

// The first match of `sheet` in the places [lo, hi], from lo on or, backward, from hi back.
std::optional<CellPos> findIn(const Sheet &sheet, const FindOptions &options, qint64 lo, qint64 hi, bool backward)
{
    // An empty span is normal here: findNext passes one when the search starts at the very first
    // or last place.
    if (lo > hi)
        return std::nullopt;
    // Only the first and last row of the span are cut by column; rows between are searched in
    // full. From row 2, column 5 to row 4, column 1 means row 2 from column 5, all of row 3, and
    // columns 0 and 1 of row 4.
    const int loRow = int(lo / MaxColumns), loCol = int(lo % MaxColumns);
    const int hiRow = int(hi / MaxColumns), hiCol = int(hi % MaxColumns);
    const auto [from, to] = sheet.rowSpan(loRow, hiRow);
    const std::vector<Row> &rows = sheet.rows();
    EditTextView view;
    if (!backward) {
        for (size_t i = from; i < to; ++i) {
            const Row &r = rows[i];
            const int last = r.index() == hiRow ? hiCol : MaxColumns - 1;
            auto it = firstCellFrom(r, r.index() == loRow ? loCol : 0);
            for (; it != r.cells().end() && it->column() <= last; ++it)
                if (textMatches(view.of(*it), options))
                    return CellPos{r.index(), it->column()};
        }
    } else {
        // The index is tested before it is lowered, so the unsigned counter stops cleanly even
        // when from is 0.
        for (size_t i = to; i-- > from;) {
            const Row &r = rows[i];
            const int first = r.index() == loRow ? loCol : 0;
            // Starts one past the last allowed cell, because the loop steps back before it looks.
            auto it = firstCellFrom(r, r.index() == hiRow ? hiCol + 1 : MaxColumns);
            while (it != r.cells().begin()) {
                --it;
                if (it->column() < first)
                    break;
                if (textMatches(view.of(*it), options))
                    return CellPos{r.index(), it->column()};
            }
        }
    }
    return std::nullopt;
}

} // namespace

bool cellMatches(const Cell &cell, const FindOptions &options)
{
    EditTextView view;
    return !options.text.isEmpty() && textMatches(view.of(cell), options);
}

// Goes once round the search area and tries the starting cell last, so a sole match is found again
// from its own place. No text to look for or a bad sheet index gives nothing.
std::optional<FoundCell> findNext(const Workbook &book, const FindOptions &options, FoundCell from, bool backward)
{
    const int count = book.sheetCount();
    if (options.text.isEmpty() || from.sheetIndex < 0 || from.sheetIndex >= count)
        return std::nullopt;
    // A start of row 0, column -1 becomes place -1, so a forward search begins with the very first
    // cell.
    const qint64 start = std::clamp<qint64>(placeOf(from.row, from.column), -1, LastPlace);
    const auto search = [&](int index, qint64 lo, qint64 hi) -> std::optional<FoundCell> {
        if (const auto p = findIn(*book.sheet(index), options, lo, hi, backward))
            return FoundCell{index, p->row, p->column};
        return std::nullopt;
    };
    // The rest of this sheet in the direction of the search, the other sheets in
    // turn, then this sheet's part before `from` and `from` itself.
    if (auto f = backward ? search(from.sheetIndex, 0, start - 1) : search(from.sheetIndex, start + 1, LastPlace))
        return f;
    if (options.wholeWorkbook) {
        for (int step = 1; step < count; ++step) {
            // The count is added before taking the remainder to keep it from going negative: one
            // step back from sheet 0 of 3 gives (0 - 1 + 3) % 3 = 2.
            const int index = backward ? (from.sheetIndex - step + count) % count : (from.sheetIndex + step) % count;
            if (auto f = search(index, 0, LastPlace))
                return f;
        }
    }
    // This span includes the start itself. The lower bound is raised to 0 because start may be -1,
    // which names no cell.
    return backward ? search(from.sheetIndex, std::max<qint64>(start, 0), LastPlace)
                    : search(from.sheetIndex, 0, start);
}

// Replaces within one cell, testing it again first because it may have changed since it was found.
// Returns false if the cell is gone or no longer matches.
bool replaceIn(Workbook &book, const FindOptions &options, const QString &with, FoundCell at)
{
    Sheet *sheet = book.sheet(at.sheetIndex);
    const Cell *cell = sheet ? sheet->findCell(at.row, at.column) : nullptr;
    if (!cell || !cellMatches(*cell, options))
        return false;
    // The old state and the new text are both taken before typing, since typing changes the cell
    // that the pointer refers to.
    BlockCommand::Block block{sheet->id(), CellRange(), {snapshotOf(at.row, *cell)}, {},
                              {replacedText(editText(*cell), options, with)}};
    sheet->setFromTypedText(at.row, at.column, block.typed.front());
    auto command = std::make_unique<BlockCommand>(u"Replace"_s);
    command->addBlock(std::move(block));
    // The cell already holds its new content, so the command is recorded as done rather than
    // carried out.
    book.undoStack().pushDone(std::move(command));
    return true;
}

// Returns the number of cells changed, not of matches within them, and makes one undo step even
// across several sheets. The sheet index must be valid even when the whole workbook is searched.
int replaceAll(Workbook &book, const FindOptions &options, const QString &with, int sheetIndex)
{
    if (options.text.isEmpty() || !book.sheet(sheetIndex))
        return 0;
    auto command = std::make_unique<BlockCommand>(u"Replace All"_s);
    int changed = 0;
    const int first = options.wholeWorkbook ? 0 : sheetIndex;
    const int last = options.wholeWorkbook ? book.sheetCount() - 1 : sheetIndex;
    // Lives until the function returns, so it spans the typing on all sheets as well as the
    // recording of the undo step.
    Workbook::Batch batch(book);
    for (int index = first; index <= last; ++index) {
        Sheet &sheet = *book.sheet(index);
        BlockCommand::Block block{sheet.id(), CellRange(), {}, {}, {}};
        EditTextView view;
        // Counted first: the copies kept for undo are allocated once.
        size_t matches = 0;
        for (const Row &r : sheet.rows())
            for (const Cell &c : r.cells())
                matches += textMatches(view.of(c), options) ? 1 : 0;
        block.before.reserve(matches);
        block.typed.reserve(matches);
        for (const Row &r : sheet.rows()) {
            for (const Cell &c : r.cells()) {
                const QStringView text = view.of(c);
                if (!textMatches(text, options))
                    continue;
                QString typed = replacedText(text, options, with);
                // A match replaced by the same text is neither typed, counted nor kept for undo.
                // The reserved room is therefore an upper bound.
                if (typed == text)
                    continue;
                block.before.push_back(snapshotOf(r.index(), c));
                block.typed.push_back(std::move(typed));
            }
        }
        // Typed after the walk: typing changes the rows walked.
        for (size_t k = 0; k < block.typed.size(); ++k)
            sheet.setFromTypedText(block.before[k].row, block.before[k].column, block.typed[k]);
        // Counted before the block is moved into the command, which leaves it without its
        // contents.
        changed += int(block.typed.size());
        if (!block.typed.empty())
            command->addBlock(std::move(block));
    }
    if (changed > 0)
        book.undoStack().pushDone(std::move(command));
    return changed;
}

// ---- filling

namespace {

// Copies the first row down or the first column right over the rest of the block. It returns false
// when fewer than two rows, or columns when filling right, remain, as there is then nothing to
// fill.
bool fill(Workbook &book, const CellRange &range, bool down)
{
    Sheet &sheet = *book.activeSheet();
    // Filling a whole column therefore stops at the last used row instead of running to the
    // sheet's limit.
    const CellRange block = cutToUsed(sheet, range);
    if (!block.isValid() || block.bottom >= MaxRows || block.right >= MaxColumns
        || (down ? block.rowCount() : block.columnCount()) < 2)
        return false;
    // Filling B2:C5 down takes B2:C2 as the source and B3:C5 as the target.
    const CellRange source = down ? CellRange{block.top, block.left, block.top, block.right}
                                  : CellRange{block.top, block.left, block.bottom, block.left};
    const CellRange target = down ? CellRange{block.top + 1, block.left, block.bottom, block.right}
                                  : CellRange{block.top, block.left + 1, block.bottom, block.right};
    const std::vector<CellSnapshot> copied = captureCells(sheet, source);
    std::vector<CellSnapshot> after;
    const auto copy = [&](const CellSnapshot &from, int row, int column) {
        CellSnapshot s = from;
        s.row = row;
        s.column = column;
        // Formulas are shifted by the distance from their source cell, so the third row filled
        // shifts by 3 rows and 0 columns.
        if (!s.formula.isEmpty())
            s.formula = shiftedFormulaText(s.formula, row - from.row, column - from.column);
        after.push_back(std::move(s));
    };
    if (down) {
        after.reserve(copied.size() * size_t(target.rowCount()));
        for (int row = target.top; row <= target.bottom; ++row)
            for (const CellSnapshot &s : copied)
                copy(s, row, s.column);
    } else {
        after.reserve(copied.size() * size_t(target.columnCount()));
        for (const CellSnapshot &s : copied)
            for (int column = target.left; column <= target.right; ++column)
                copy(s, s.row, column);
    }
    auto command = std::make_unique<BlockCommand>(down ? u"Fill Down"_s : u"Fill Right"_s);
    // The target's old cells are captured here, before push lets the command change them.
    command->addBlock({sheet.id(), target, captureCells(sheet, target), std::move(after), {}});
    book.undoStack().push(std::move(command));
    return true;
}

} // namespace

bool fillDown(Workbook &book, const CellRange &range)
{
    return fill(book, range, true);
}

bool fillRight(Workbook &book, const CellRange &range)
{
    return fill(book, range, false);
}

// ---- column widths and row heights

namespace {

// The length of a cell's shown text, without formatting it for text and whole
// numbers in the General format, which most cells of a long list are.
qsizetype shownLength(const Cell &cell)
{
    const ValueKind kind = cell.kind();
    if (kind == ValueKind::Text || kind == ValueKind::Number) {
        const QString code = cell.format().numberFormat();
        if (code.isEmpty() || code.compare(u"General", Qt::CaseInsensitive) == 0) {
            if (kind == ValueKind::Text)
                return cell.text().size();
            // General shows whole numbers of up to 11 characters digit for digit.
            const double v = cell.number();
            if (v == std::trunc(v) && std::fabs(v) < 1e10) {
                // Starts with one digit, plus one for a minus sign, and adds one per division by
                // ten: -1234 starts at 2 and takes three steps to 5. The limit of 1e10 allows ten
                // digits, so even with a sign the text fits in 11 characters.
                qsizetype length = v < 0 ? 2 : 1;
                for (double a = std::fabs(v); a >= 10; a = std::floor(a / 10))
                    ++length;
                return length;
            }
        }
    }
    return cell.displayText().size();
}

// The cells of one column that may be its widest: those with the longest shown
// text. Measuring goes through fonts, too slow for every cell of a long list.
class WidestCells
{
public:
    // Keeps the longest texts seen, dropping the shortest when full. With 5 as the shortest length
    // kept, another 5 is ignored and a 6 takes its place. Cells that show nothing are skipped.
    void offer(const Cell &cell)
    {
        const qsizetype length = shownLength(cell);
        if (length == 0 || (m_cells.size() == Kept && length <= m_cells.front().first))
            return;
        // The comparison is turned round because the standard heap functions put the largest
        // element on top, while here the shortest must be at hand for eviction.
        const auto shorter = [](const auto &a, const auto &b) { return a.first > b.first; };
        if (m_cells.size() == Kept) {
            std::pop_heap(m_cells.begin(), m_cells.end(), shorter);
            m_cells.pop_back();
        }
        m_cells.emplace_back(length, &cell);
        std::push_heap(m_cells.begin(), m_cells.end(), shorter);
    }
    bool isEmpty() const { return m_cells.empty(); }
    // Calls measure for each kept cell, so the function must be set; callers check that first.
    double width(const Workbook::WidthMeasure &measure) const
    {
        double widest = 0;
        for (const auto &[length, cell] : m_cells)
            widest = std::max(widest, measure(*cell));
        return widest;
    }

private:
    // Several, since letters differ in width: a shorter text may still be wider.
    static constexpr size_t Kept = 8;
    // The pointers refer to cells in the sheet, so widths must be measured before those cells are
    // changed or moved.
    std::vector<std::pair<qsizetype, const Cell *>> m_cells; // a heap, the shortest on top
};

// Each column's widest candidates among the cells of `range` that `take` accepts.
std::vector<WidestCells> widestCells(const Sheet &sheet, const CellRange &range,
                                     const std::function<bool(const Cell &)> &take)
{
    // Indexed by column less range.left, with one entry per column even where no cell is found.
    std::vector<WidestCells> columns(size_t(range.columnCount()));
    const auto [from, to] = sheet.rowSpan(range.top, range.bottom);
    for (size_t i = from; i < to; ++i) {
        const Row &r = sheet.rows()[i];
        for (auto it = firstCellFrom(r, range.left); it != r.cells().end() && it->column() <= range.right; ++it)
            if (take(*it))
                columns[size_t(it->column() - range.left)].offer(*it);
    }
    return columns;
}

} // namespace

namespace {
// Column widths (characters) or row heights (points) of a span, one undo step.
void setSizes(Workbook &book, bool columns, int first, int last, double size)
{
    Sheet &sheet = *book.activeSheet();
    // Indexes are cut to the sheet and the size to 255 characters or 409 points. A span wholly
    // outside leaves the loop nothing to do, and no undo step is made.
    first = std::max(first, 0);
    last = std::min(last, (columns ? MaxColumns : MaxRows) - 1);
    size = std::clamp(size, 0.0, columns ? 255.0 : 409.0);
    const std::map<int, double> &stored = columns ? sheet.columnWidths() : sheet.rowHeights();
    auto command = std::make_unique<BlockCommand>(columns ? u"Column Width"_s : u"Row Height"_s);
    for (int i = first; i <= last; ++i) {
        const auto it = stored.find(i);
        // -1 stands for a column or row without a stored size, which undo must be able to tell
        // from a size of 0.
        const double before = it == stored.end() ? -1 : it->second;
        if (before != size)
            command->addSize({sheet.id(), columns, i, before, size});
    }
    if (!command->isEmpty())
        book.undoStack().push(std::move(command));
}
} // namespace

void setColumnWidths(Workbook &book, int firstColumn, int lastColumn, double width)
{
    setSizes(book, true, firstColumn, lastColumn, width);
}

void setRowHeights(Workbook &book, int firstRow, int lastRow, double points)
{
    setSizes(book, false, firstRow, lastRow, points);
}

// Sets each column to its widest content, up to 255 characters. Columns without content lose their
// stored width, and all changes form one undo step.
void fitColumns(Workbook &book, int firstColumn, int lastColumn)
{
    Sheet &sheet = *book.activeSheet();
    firstColumn = std::max(firstColumn, 0);
    lastColumn = std::min(lastColumn, MaxColumns - 1);
    if (firstColumn > lastColumn)
        return;
    const Workbook::WidthMeasure &measure = book.widthMeasure();
    const std::vector<WidestCells> widest = widestCells(sheet, CellRange::columns(firstColumn, lastColumn),
                                                        [](const Cell &c) { return !c.isEmpty(); });
    auto command = std::make_unique<BlockCommand>(u"Column Width"_s);
    for (int c = firstColumn; c <= lastColumn; ++c) {
        const WidestCells &cells = widest[size_t(c - firstColumn)];
        // An empty column keeps this -1, the same mark as for no stored width, so one that has
        // none already compares equal below and is left out.
        double width = -1;
        if (!cells.isEmpty()) {
            // Without a measuring function the width becomes 0 and the column is skipped, so its
            // present width stays.
            width = measure ? std::min(cells.width(measure), 255.0) : 0;
            if (width <= 0)
                continue; // nothing known to fit it to
        }
        const auto stored = sheet.columnWidths().find(c);
        const double before = stored == sheet.columnWidths().end() ? -1 : stored->second;
        if (before != width)
            command->addSize({sheet.id(), true, c, before, width});
    }
    if (!command->isEmpty())
        book.undoStack().push(std::move(command));
}

// Finds the columns whose numbers or dates need more room than they have, and the widths needed.
// It changes nothing and never proposes a narrower column; without a measuring function or a valid
// range the list is empty.
std::vector<std::pair<int, double>> widthsForNumbers(const Workbook &book, const Sheet &sheet, const CellRange &range,
                                                     const std::function<bool(int column)> &consider)
{
    std::vector<std::pair<int, double>> out;
    const Workbook::WidthMeasure &measure = book.widthMeasure();
    if (!measure || !range.isValid())
        return out;
    // Asked once per column, not per cell.
    std::vector<qint8> considered(size_t(range.columnCount()), -1);
    const auto take = [&](const Cell &cell) {
        qint8 &yes = considered[size_t(cell.column() - range.left)];
        if (yes < 0)
            yes = consider(cell.column()) ? 1 : 0;
        return yes && isNumeric(cell);
    };
    const std::vector<WidestCells> widest = widestCells(sheet, range, take);
    for (int c = range.left; c <= range.right; ++c) {
        const WidestCells &cells = widest[size_t(c - range.left)];
        if (cells.isEmpty())
            continue;
        const double needed = std::min(cells.width(measure), 255.0);
        if (needed > sheet.columnWidth(c))
            out.emplace_back(c, needed);
    }
    return out;
}

// Widens only columns without a stored width, so one that was set stays as it is. The widths go
// straight to the sheet without an undo step, and the list is complete before the first is set.
void widenForNumbers(Workbook &book, Sheet &sheet)
{
    const auto atDefault = [&](int column) { return !sheet.columnWidths().contains(column); };
    for (const auto &[column, width] : widthsForNumbers(book, sheet, sheet.usedRange(), atDefault))
        sheet.setColumnWidth(column, width);
}

} // namespace sheet
