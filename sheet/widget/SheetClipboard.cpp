/*
 * Turns a block of cells into clipboard data and clipboard data back into texts to type. Copying
 * stores the displayed texts as tab-separated text and HTML, and the edit texts with their origin
 * in a private binary form. Pasting tries the private form first, because it keeps formulas, and
 * falls back to the plain text when that form is absent or does not decode.
 */
#include "sheet/widget/SheetClipboard.h"

#include "sheet/model/Cell.h"
#include "sheet/model/RangeEdits.h"
#include "sheet/model/Sheet.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

using namespace Qt::StringLiterals;

namespace sheet::clipboard {

namespace {
struct Block {
    int top = 0;
    int left = 0;
    bool cut = false;
    QList<QStringList> typed;
};

// The field order and the qint32 widths are the format: decode() reads the same sequence back, so
// the two must change together.
QByteArray encode(const Block &b)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(1) << qint32(b.top) << qint32(b.left) << b.cut << b.typed;
    return bytes;
}

// Writes into b even when it returns false, so b counts only after true. Data cut short sets the
// stream status and is refused.
bool decode(const QByteArray &bytes, Block *b)
{
    QDataStream in(bytes);
    qint32 version = 0, top = 0, left = 0;
    in >> version >> top >> left >> b->cut >> b->typed;
    b->top = top;
    b->left = left;
    return version == 1 && in.status() == QDataStream::Ok;
}
} // namespace

QMimeData *mimeDataFor(const Sheet &sheet, const CellRange &range, bool cut)
{
    // Only the stored part of the range travels: a whole column is not a million empty lines.
    CellRange used = sheet.usedRange();
    // The end is clipped to the used range but not to before the start. If row 9 is the last used,
    // rows 0 to the sheet's end become 0 to 9, while a range starting at row 20 shrinks to row 20
    // alone.
    CellRange r{range.top, range.left, std::min(range.bottom, std::max(used.bottom, range.top)),
                std::min(range.right, std::max(used.right, range.left))};
    QList<QStringList> shown, typed;
    for (int row = r.top; row <= r.bottom; ++row) {
        QStringList shownRow, typedRow;
        for (int column = r.left; column <= r.right; ++column) {
            const Cell *cell = sheet.findCell(row, column);
            shownRow.append(cell ? cell->displayText() : QString());
            typedRow.append(cell ? editText(*cell) : QString());
        }
        shown.append(shownRow);
        typed.append(typedRow);
    }
    // Has no parent: the caller takes ownership.
    auto *data = new QMimeData;
    data->setText(toTabSeparated(shown));
    data->setHtml(toHtml(shown));
    data->setData(QString::fromLatin1(CellsMimeType), encode({r.top, r.left, cut, typed}));
    return data;
}

QString toTabSeparated(const QList<QStringList> &rows)
{
    QString out;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i)
                out += u'\t';
            const QString &f = row[i];
            // Quoted so that parseTabSeparated() gets the field back whole: 5" goes out as "5""".
            if (f.contains(u'\t') || f.contains(u'\n') || f.contains(u'"'))
                out += u'"' + QString(f).replace(u"\""_s, u"\"\""_s) + u'"';
            else
                out += f;
        }
        out += u'\n';
    }
    return out;
}

QString toHtml(const QList<QStringList> &rows)
{
    QString out = u"<html><head><meta charset=\"utf-8\"></head><body><table>"_s;
    for (const QStringList &row : rows) {
        out += u"<tr>"_s;
        for (const QString &f : row)
            out += u"<td>"_s + f.toHtmlEscaped() + u"</td>"_s;
        out += u"</tr>"_s;
    }
    return out + u"</table></body></html>"_s;
}

QList<QStringList> parseTabSeparated(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    // fieldStarted lets a quote open a quoted field only at the field's start; in 5"x it is an
    // ordinary character.
    bool quoted = false, fieldStarted = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        if (quoted) {
            if (ch == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += ch;
            }
            continue;
        }
        if (ch == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (ch == u'\t') {
            row.append(field);
            field.clear();
            fieldStarted = false;
        } else if (ch == u'\n' || ch == u'\r') {
            if (ch == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            row.append(field);
            rows.append(row);
            row.clear();
            field.clear();
            fieldStarted = false;
        } else {
            field += ch;
            fieldStarted = true;
        }
    }
    // Text without a final line break still yields its last row. "a" and a tab gives two fields,
    // the second empty, because the row already holds one.
    if (fieldStarted || !row.isEmpty())
        rows.append(row << field);
    return rows;
}

QList<QStringList> textsToPaste(const QMimeData &data, int top, int left)
{
    const QString ours = QString::fromLatin1(CellsMimeType);
    Block block;
    if (data.hasFormat(ours) && decode(data.data(ours), &block)) {
        // Copied from row 2 and pasted at row 5, formulas shift by 3 rows; a cut block shifts by
        // 0.
        const int dRow = block.cut ? 0 : top - block.top;
        const int dCol = block.cut ? 0 : left - block.left;
        for (QStringList &row : block.typed)
            for (QString &t : row)
                t = shiftedFormulaText(t, dRow, dCol);
        return block.typed;
    }
    return parseTabSeparated(data.text());
}

} // namespace sheet::clipboard
