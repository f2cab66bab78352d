/*
 * Writes a workbook as delimited text, as an HTML page or as an XML spreadsheet, and reads
 * delimited text back. Each writer builds its whole output in memory and hands it to
 * writeBytesTo(), whose reason goes to fail() for SheetFormat to report. Delimited text carries
 * the active sheet alone, while HTML and XML carry all sheets. Text and HTML rely on rows and
 * cells coming in ascending order and fill the gaps between them; XML writes explicit indexes
 * instead. The XML also carries formulas, printed in R1C1 notation from the parsed tree.
 */
#include "sheet/formats/TextFormats.h"

#include "platform/TextCodec.h"
#include "sheet/formula/Formula.h"
#include "sheet/formula/FormulaNode.h"
#include "sheet/model/Workbook.h"

#include <QFile>
#include <QXmlStreamWriter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace sheet::formats {

// The open truncates `path` at once, so a failure can leave a partial file there;
// SheetFormat::write() passes a temporary file, which keeps the existing document out of reach.
// *reason is set on failure alone.
bool writeBytesTo(const QString &path, const QByteArray &bytes, QString *reason)
{
    QFile f(path);
    // QFile buffers, so a full disk may not show in write(); flush() pushes the bytes out while
    // the error can still be reported.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush()) {
        *reason = f.errorString();
        return false;
    }
    f.close();
    if (f.error() != QFileDevice::NoError) {
        *reason = f.errorString();
        return false;
    }
    return true;
}

// --- delimited text

QString DelimitedTextFormat::description() const
{
    return m_kind == Csv ? u"CSV (Comma delimited)"_s : u"Text (Tab delimited)"_s;
}

QStringList DelimitedTextFormat::extensions() const
{
    return {m_kind == Csv ? u"csv"_s : u"txt"_s};
}

// A state machine over the text: it calls onField(row, column, field) for each field, empty ones
// included, and stops when that returns false. With a comma as separator, "x""y",z yields x"y at
// (0, 0) and z at (0, 1). Line breaks and separators inside quotes belong to the field, and a
// quote left open runs to the end of the text.
void DelimitedTextFormat::parse(QStringView text, QChar sep,
                                const std::function<bool(int, int, QString &&)> &onField)
{
    int row = 0;
    int column = 0;
    QString field;
    bool quoted = false;     // inside quotes
    bool fieldStarted = false;
    // Characters are taken in runs rather than one by one: `run` is where the
    // run not yet in `field` starts, or -1.
    qsizetype run = -1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto flush = [&](qsizetype end) {
        if (run >= 0) {
            field += text.sliced(run, end - run);
            run = -1;
        }
    };
    auto endField = [&] {
        flush(i);
        bool go = onField(row, column, std::move(field));
        field = QString();
        fieldStarted = false;
        ++column;
        return go;
    };
    while (i < n) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                flush(i);
                // A doubled quote stands for one quote character; a single one ends the quoted
                // part. Text after it still joins the field, so "ab"c reads as abc.
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    i += 2;
                    continue;
                }
                quoted = false;
                ++i;
                continue;
            }
            if (run < 0)
                run = i;
            ++i;
            continue;
        }
        // A quote opens a quoted part just at the start of a field. In 5"x the field has already
        // started, so the quote is kept as text.
        if (c == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
            ++i;
            continue;
        }
        if (c == sep) {
            if (!endField())
                return;
            ++i;
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            if (!endField())
                return;
            // CR, LF and CR LF each end one row; without the extra step the LF of a pair would
            // count as a second, empty row.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            ++i;
            ++row;
            column = 0;
            continue;
        }
        if (run < 0)
            run = i;
        fieldStarted = true;
        ++i;
    }
    // Text that ends in a line break leaves column 0 and no started field, so no extra row
    // appears. The text "a," still yields a last empty field, since column is 1 by then.
    if (fieldStarted || column > 0)
        endField();
}

bool DelimitedTextFormat::readBytes(const QByteArray &data, BookData &out)
{
    const QString text = TextCodec::decode(data);
    SheetData sheet;
    sheet.name = m_baseName;
    qint64 count = 0;
    bool tooMany = false;
    parse(text, separator(), [&](int row, int column, QString &&field) {
        // Empty fields take up a position but make no cell, so they do not count towards the
        // limit.
        if (field.isEmpty())
            return true;
        // Returning false ends the parse; the partly filled `sheet` is then dropped and `out`
        // stays as it was. The limits apply to filled fields, so empty ones past the last column
        // are accepted.
        if (++count > MaxCellsPerFile || row >= MaxRows || column >= MaxColumns) {
            tooMany = true;
            return false;
        }
        CellData c;
        c.row = row;
        c.column = column;
        c.kind = CellData::Kind::Typed;
        c.text = std::move(field);
        sheet.cells.push_back(std::move(c));
        return true;
    });
    if (tooMany) {
        fail(u"the file holds more cells than a sheet can take"_s);
        return false;
    }
    // Text without any field still gives one empty sheet, which read() accepts.
    out.sheets.push_back(std::move(sheet));
    out.activeSheet = 0;
    return true;
}

namespace {
QString exportText(const Cell &cell)
{
    const Value v = cell.value();
    // A circular error is written as the Ref error, and the XML writer does the same for values
    // and for errors inside formulas.
    if (v.isError())
        return errorText(v.errorCode() == ErrorCode::Circular ? ErrorCode::Ref : v.errorCode());
    return cell.text();
}
} // namespace

// Quotes a field when it holds the separator, a quote or a line break, the characters parse()
// would otherwise act on: say "hi" becomes "say ""hi""". The last row gets a CR LF as well.
void appendDelimitedRow(QString &out, const QStringList &fields, QChar sep)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += sep;
        const QString &text = fields[i];
        if (text.contains(sep) || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r')) {
            QString q = text;
            q.replace(u"\""_s, u"\"\""_s);
            out += u'"' + q + u'"';
        } else {
            out += text;
        }
    }
    out += u"\r\n"_s;
}

QString DelimitedTextFormat::toText(const Workbook &book, QChar sep)
{
    const Sheet *sheet = book.activeSheet();
    QString out;
    // Every row as wide as the widest, so that columns line up when read back.
    const qsizetype width = qMax(0, sheet->lastColumnIndex()) + 1;
    QStringList fields;
    int nextRow = 0;
    for (const Row &row : sheet->rows()) {
        fields.fill(QString(), width);
        // Rows missing from rows() are written out as blank ones: when row 3 follows row 0, rows 1
        // and 2 are added here. `fields` must still be all empty at this point, so the cells are
        // filled in afterwards.
        for (; nextRow < row.index(); ++nextRow)
            appendDelimitedRow(out, fields, sep);
        for (const Cell &cell : row.cells())
            fields[cell.column()] = exportText(cell);
        appendDelimitedRow(out, fields, sep);
        nextRow = row.index() + 1;
    }
    return out;
}

bool DelimitedTextFormat::writeFile(const Workbook &book, const QString &path)
{
    QString reason;
    // The byte order mark lets programs such as Excel recognise UTF-8 instead of assuming the
    // local code page.
    if (!writeBytesTo(path, TextCodec::encode(toText(book, separator()), TextCodec::Encoding::Utf8Bom), &reason)) {
        fail(reason);
        return false;
    }
    return true;
}

// --- HTML

QString HtmlFormat::description() const { return u"Web Page"_s; }
QStringList HtmlFormat::extensions() const { return {u"html"_s, u"htm"_s}; }

QByteArray HtmlFormat::toHtml(const Workbook &book)
{
    QString out = u"<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>"_s
        + book.activeSheet()->name().toHtmlEscaped() + u"</title>\n"_s
        + u"<style>table{border-collapse:collapse}td{border:1px solid #ccc;padding:1px 4px;vertical-align:bottom}</style>\n"_s
        + u"</head>\n<body>\n"_s;
    for (int i = 0; i < book.sheetCount(); ++i) {
        const Sheet *sheet = book.sheet(i);
        if (book.sheetCount() > 1)
            out += u"<h2>"_s + sheet->name().toHtmlEscaped() + u"</h2>\n"_s;
        out += u"<table>\n"_s;
        const int lastColumn = sheet->lastColumnIndex();
        int nextRow = 0;
        auto emptyRow = [&] {
            out += u"<tr>"_s;
            for (int c = 0; c <= lastColumn; ++c)
                out += u"<td></td>"_s;
            out += u"</tr>\n"_s;
        };
        for (const Row &row : sheet->rows()) {
            for (; nextRow < row.index(); ++nextRow)
                emptyRow();
            out += u"<tr>"_s;
            int column = 0;
            for (const Cell &cell : row.cells()) {
                // `column` is the next column to write: a cell in column 3 after one in column 0
                // gets two empty cells before it. The loop after the cells pads the row to
                // lastColumn in the same way.
                for (; column < cell.column(); ++column)
                    out += u"<td></td>"_s;
                QStringList style;
                const CellFormat &f = cell.format();
                if (f.bold())
                    style << u"font-weight:bold"_s;
                if (f.italic())
                    style << u"font-style:italic"_s;
                if (f.underline())
                    style << u"text-decoration:underline"_s;
                switch (f.horizontalAlignment()) {
                case HorizontalAlignment::Left: style << u"text-align:left"_s; break;
                case HorizontalAlignment::Center:
                case HorizontalAlignment::CenterAcross: style << u"text-align:center"_s; break;
                case HorizontalAlignment::Right: style << u"text-align:right"_s; break;
                case HorizontalAlignment::General:
                    // Browsers align table cells left by default, so numbers without an alignment
                    // of their own need right alignment spelled out.
                    if (cell.value().isNumeric())
                        style << u"text-align:right"_s;
                    break;
                default: break;
                }
                // CSS needs six digits here: 0x00FF00 prints as ff00 and is padded to 00ff00. The
                // mask drops whatever lies above the 24 colour bits.
                if (f.fillColor() != AutomaticColor)
                    style << u"background:#"_s + QString::number(f.fillColor() & 0xFFFFFF, 16).rightJustified(6, u'0');
                out += style.isEmpty() ? u"<td>"_s : u"<td style=\""_s + style.join(u';') + u"\">"_s;
                QString text = cell.displayText().toHtmlEscaped();
                // This has to follow the escaping, which would otherwise turn the line break tags
                // into visible text.
                text.replace(u"\n"_s, u"<br>"_s);
                out += text + u"</td>"_s;
                ++column;
            }
            for (; column <= lastColumn; ++column)
                out += u"<td></td>"_s;
            out += u"</tr>\n"_s;
            nextRow = row.index() + 1;
        }
        out += u"</table>\n"_s;
    }
    out += u"</body>\n</html>\n"_s;
    return out.toUtf8();
}

bool HtmlFormat::writeFile(const Workbook &book, const QString &path)
{
    QString reason;
    if (!writeBytesTo(path, toHtml(book), &reason)) {
        fail(reason);
        return false;
    }
    return true;
}

// --- XML spreadsheet 2003

QString Xml2003Format::description() const { return u"XML Spreadsheet 2003"_s; }
QStringList Xml2003Format::extensions() const { return {u"xml"_s}; }

namespace {

// Names made of letters, digits, underscores and dots that do not start with a digit stand as they
// are. Others are quoted with inner apostrophes doubled: Bob's becomes 'Bob''s', and 2nd becomes
// '2nd'.
QString quotedSheetName(const QString &name)
{
    bool plain = !name.isEmpty() && !name[0].isDigit();
    for (QChar c : name)
        plain = plain && (c.isLetterOrNumber() || c == u'_' || c == u'.');
    if (plain)
        return name;
    QString q = name;
    q.replace(u"'"_s, u"''"_s);
    return u'\'' + q + u'\'';
}

// Indexes are zero-based inside and one-based in the text. With letter R, index 4 and base 6, an
// absolute part is R5 and a relative one R[-2]; a relative part with no distance is plain R.
QString r1c1Part(QChar letter, int index, bool absolute, int base)
{
    if (absolute)
        return QString(letter) + QString::number(index + 1);
    const int d = index - base;
    return d == 0 ? QString(letter) : QString(letter) + u'[' + QString::number(d) + u']';
}

QString r1c1Corner(const RefCorner &c, int row, int column)
{
    return r1c1Part(u'R', c.row, c.rowAbsolute, row) + r1c1Part(u'C', c.column, c.columnAbsolute, column);
}

// Formula text in R1C1 notation, relative to the cell at (row, column).
QString printR1C1(const FormulaNode &n, int row, int column)
{
    using T = FormulaNode::Type;
    // Seen from B3 (row 2, column 1), A1 prints as R[-2]C[-1] and $A$1 as R1C1. Operators get no
    // added brackets: grouping comes from the Paren nodes, so a tree built without them would
    // print with a changed meaning.
    switch (n.type) {
    case T::Number: return plainNumberText(n.number);
    case T::String: {
        QString s = n.text;
        s.replace(u"\""_s, u"\"\""_s);
        return u'"' + s + u'"';
    }
    case T::Boolean: return n.boolean ? u"TRUE"_s : u"FALSE"_s;
    case T::Error: return errorText(n.error == ErrorCode::Circular ? ErrorCode::Ref : n.error);
    case T::Name: return n.text;
    case T::Missing: return {};
    case T::Ref:
    case T::Range: {
        QString prefix = n.text.isEmpty() ? QString() : quotedSheetName(n.text) + u'!';
        if (n.type == T::Ref)
            return prefix + r1c1Corner(n.first, row, column);
        // Whole columns and whole rows leave out the other axis: $A:$C prints as C1:C3.
        switch (n.rangeKind) {
        case RangeKind::Columns:
            return prefix + r1c1Part(u'C', n.first.column, n.first.columnAbsolute, column) + u':'
                + r1c1Part(u'C', n.last.column, n.last.columnAbsolute, column);
        case RangeKind::Rows:
            return prefix + r1c1Part(u'R', n.first.row, n.first.rowAbsolute, row) + u':'
                + r1c1Part(u'R', n.last.row, n.last.rowAbsolute, row);
        case RangeKind::Cells:
            return prefix + r1c1Corner(n.first, row, column) + u':' + r1c1Corner(n.last, row, column);
        }
        return {};
    }
    case T::Unary:
        return operatorText(n.op) + (n.args.empty() ? QString() : printR1C1(*n.args[0], row, column));
    case T::Percent:
        return (n.args.empty() ? QString() : printR1C1(*n.args[0], row, column)) + u'%';
    case T::Binary:
        if (n.args.size() != 2)
            return {};
        return printR1C1(*n.args[0], row, column) + operatorText(n.op) + printR1C1(*n.args[1], row, column);
    case T::Paren:
        return u'(' + (n.args.empty() ? QString() : printR1C1(*n.args[0], row, column)) + u')';
    case T::Function: {
        QStringList args;
        // A missing argument prints as nothing but keeps its comma, so later arguments stay in
        // position.
        for (const auto &a : n.args)
            args << (a ? printR1C1(*a, row, column) : QString());
        return n.text + u'(' + args.join(u',') + u')';
    }
    }
    return {};
}

// The serial counts days and holds the time of day in its fraction: .25 is 21600000 ms, or
// 06:00:00.000.
QString isoDateTime(double serial)
{
    const QDate d = dateFromSerial(serial);
    const double frac = serial - std::floor(serial);
    const qint64 ms = qRound64(frac * 86400000.0);
    // A fraction just under 1 can round to 86400000 ms, which is no valid QTime; the cap makes it
    // 23:59:59.999 instead.
    const QTime t = QTime::fromMSecsSinceStartOfDay(int(qMin<qint64>(ms, 86399999)));
    return (d.isValid() ? d : QDate(1899, 12, 31)).toString(u"yyyy-MM-dd"_s) + u'T'
        + t.toString(u"HH:mm:ss.zzz"_s);
}

QString hexColor(Rgb c) { return u'#' + QString::number(c & 0xFFFFFF, 16).rightJustified(6, u'0').toUpper(); }

} // namespace

QByteArray Xml2003Format::toXml(const Workbook &book)
{
    // Styles first: one per distinct cell format (dates without a format get one).
    std::vector<CellFormat> styles;
    // Returns the index of an equal format, adding it when new. The search is linear, so its cost
    // per cell grows with the number of distinct formats.
    auto styleOf = [&styles](const CellFormat &f) -> int {
        for (size_t i = 0; i < styles.size(); ++i)
            if (styles[i] == f)
                return int(i);
        styles.push_back(f);
        return int(styles.size() - 1);
    };
    // A date with the General format gets a date format here, because a reader would otherwise
    // have no hint to show it as one. A colon in the printed text means that there is a time part.
    // Both passes over the cells must use this function, or a cell could ask for a style that is
    // not in the written list.
    auto effectiveFormat = [](const Cell &cell) {
        CellFormat f = cell.format();
        if (cell.value().isDateTime() && f.numberFormat() == u"General")
            f.setNumberFormat(dateTimeText(cell.value().numberValue()).contains(u':')
                                  ? u"yyyy-mm-dd hh:mm:ss"_s : u"yyyy-mm-dd"_s);
        return f;
    };
    for (int i = 0; i < book.sheetCount(); ++i)
        for (const Row &row : book.sheet(i)->rows())
            for (const Cell &cell : row.cells()) {
                const CellFormat f = effectiveFormat(cell);
                if (!f.isDefault())
                    styleOf(f);
            }

    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    // Lets Windows hand the file to Excel although its extension is .xml.
    w.writeProcessingInstruction(u"mso-application"_s, u"progid=\"Excel.Sheet\""_s);
    const QString ss = u"urn:schemas-microsoft-com:office:spreadsheet"_s;
    w.writeDefaultNamespace(ss);
    w.writeNamespace(u"urn:schemas-microsoft-com:office:office"_s, u"o"_s);
    w.writeNamespace(u"urn:schemas-microsoft-com:office:excel"_s, u"x"_s);
    // The same namespace is bound twice: the default binding serves the elements, but unprefixed
    // attributes belong to no namespace, so attributes need the ss prefix.
    w.writeNamespace(ss, u"ss"_s);
    w.writeStartElement(ss, u"Workbook"_s);
    w.writeStartElement(u"urn:schemas-microsoft-com:office:excel"_s, u"ExcelWorkbook"_s);
    w.writeTextElement(u"urn:schemas-microsoft-com:office:excel"_s, u"ActiveSheet"_s,
                       QString::number(book.activeSheetIndex()));
    w.writeEndElement();

    w.writeStartElement(ss, u"Styles"_s);
    // Cells with a default format carry no StyleID and so take this style.
    w.writeStartElement(ss, u"Style"_s);
    w.writeAttribute(ss, u"ID"_s, u"Default"_s);
    w.writeAttribute(ss, u"Name"_s, u"Normal"_s);
    w.writeEndElement();
    for (size_t i = 0; i < styles.size(); ++i) {
        const CellFormat &f = styles[i];
        w.writeStartElement(ss, u"Style"_s);
        w.writeAttribute(ss, u"ID"_s, u's' + QString::number(i + 1));
        if (f.numberFormat() != u"General") {
            // An empty element takes the attributes written next and needs no writeEndElement().
            w.writeEmptyElement(ss, u"NumberFormat"_s);
            w.writeAttribute(ss, u"Format"_s, f.numberFormat());
        }
        if (f.bold() || f.italic() || f.underline() || !f.fontName().isEmpty() || f.fontSize() > 0
            || f.fontColor() != AutomaticColor) {
            w.writeEmptyElement(ss, u"Font"_s);
            if (!f.fontName().isEmpty())
                w.writeAttribute(ss, u"FontName"_s, f.fontName());
            if (f.fontSize() > 0)
                w.writeAttribute(ss, u"Size"_s, QString::number(f.fontSize()));
            if (f.bold())
                w.writeAttribute(ss, u"Bold"_s, u"1"_s);
            if (f.italic())
                w.writeAttribute(ss, u"Italic"_s, u"1"_s);
            if (f.underline())
                w.writeAttribute(ss, u"Underline"_s, u"Single"_s);
            if (f.fontColor() != AutomaticColor)
                w.writeAttribute(ss, u"Color"_s, hexColor(f.fontColor()));
        }
        if (f.horizontalAlignment() != HorizontalAlignment::General || f.wrapText()) {
            w.writeEmptyElement(ss, u"Alignment"_s);
            // Indexed by the enumerator's value, so the table has to follow the order of
            // HorizontalAlignment and cover all of it; an enumerator without a name would read
            // past the end.
            static const char16_t *names[] = {u"Automatic", u"Left", u"Center", u"Right", u"Fill", u"Justify", u"CenterAcrossSelection"};
            w.writeAttribute(ss, u"Horizontal"_s, QString::fromUtf16(names[int(f.horizontalAlignment())]));
            if (f.wrapText())
                w.writeAttribute(ss, u"WrapText"_s, u"1"_s);
        }
        if (f.fillColor() != AutomaticColor) {
            w.writeEmptyElement(ss, u"Interior"_s);
            w.writeAttribute(ss, u"Color"_s, hexColor(f.fillColor()));
            w.writeAttribute(ss, u"Pattern"_s, u"Solid"_s);
        }
        w.writeEndElement();
    }
    w.writeEndElement(); // Styles

    for (int i = 0; i < book.sheetCount(); ++i) {
        const Sheet *sheet = book.sheet(i);
        w.writeStartElement(ss, u"Worksheet"_s);
        w.writeAttribute(ss, u"Name"_s, sheet->name());
        w.writeStartElement(ss, u"Table"_s);
        for (const auto &[column, width] : sheet->columnWidths()) {
            // Index is one-based. The factor 0.75 is points per pixel at 96 dpi: a width of 10
            // gives (70 + 5) * 0.75 = 56.25.
            w.writeEmptyElement(ss, u"Column"_s);
            w.writeAttribute(ss, u"Index"_s, QString::number(column + 1));
            // Characters of the default font to points: 7 pixels each plus padding.
            w.writeAttribute(ss, u"Width"_s, QString::number((width * 7 + 5) * 0.75, 'f', 2));
            w.writeAttribute(ss, u"CustomWidth"_s, u"1"_s);
        }
        for (const Row &row : sheet->rows()) {
            w.writeStartElement(ss, u"Row"_s);
            // Missing rows are not written; the explicit index places the ones that are, and the
            // same goes for cells within a row.
            w.writeAttribute(ss, u"Index"_s, QString::number(row.index() + 1));
            const auto h = sheet->rowHeights().find(row.index());
            if (h != sheet->rowHeights().end()) {
                w.writeAttribute(ss, u"Height"_s, QString::number(h->second));
                w.writeAttribute(ss, u"AutoFitHeight"_s, u"0"_s);
            }
            for (const Cell &cell : row.cells()) {
                w.writeStartElement(ss, u"Cell"_s);
                w.writeAttribute(ss, u"Index"_s, QString::number(cell.column() + 1));
                const CellFormat f = effectiveFormat(cell);
                // Finds the style stored by the first pass; index 0 is s1, matching the IDs
                // written above.
                if (!f.isDefault())
                    w.writeAttribute(ss, u"StyleID"_s, u's' + QString::number(styleOf(f) + 1));
                // The formula is printed relative to its own cell and stands beside the current
                // result, which goes into Data below.
                if (const Formula *formula = Formula::of(cell))
                    w.writeAttribute(ss, u"Formula"_s, u'=' + printR1C1(formula->tree(), row.index(), cell.column()));
                const Value v = cell.value();
                QString type;
                QString text;
                switch (v.kind()) {
                case ValueKind::Empty: break;
                case ValueKind::Number: type = u"Number"_s; text = plainNumberText(v.numberValue()); break;
                case ValueKind::Text: type = u"String"_s; text = v.textValue(); break;
                case ValueKind::Boolean: type = u"Boolean"_s; text = v.booleanValue() ? u"1"_s : u"0"_s; break;
                case ValueKind::Error:
                    type = u"Error"_s;
                    text = errorText(v.errorCode() == ErrorCode::Circular ? ErrorCode::Ref : v.errorCode());
                    break;
                case ValueKind::DateTime: type = u"DateTime"_s; text = isoDateTime(v.numberValue()); break;
                }
                // An empty cell has no type and gets no Data element; the Cell itself still
                // carries the style.
                if (!type.isEmpty()) {
                    w.writeStartElement(ss, u"Data"_s);
                    w.writeAttribute(ss, u"Type"_s, type);
                    w.writeCharacters(text);
                    w.writeEndElement();
                }
                w.writeEndElement(); // Cell
            }
            w.writeEndElement(); // Row
        }
        w.writeEndElement(); // Table
        w.writeStartElement(u"urn:schemas-microsoft-com:office:excel"_s, u"WorksheetOptions"_s);
        if (i == book.activeSheetIndex())
            w.writeEmptyElement(u"urn:schemas-microsoft-com:office:excel"_s, u"Selected"_s);
        w.writeEndElement();
        w.writeEndElement(); // Worksheet
    }
    w.writeEndElement(); // Workbook
    w.writeEndDocument();
    return bytes;
}

bool Xml2003Format::writeFile(const Workbook &book, const QString &path)
{
    QString reason;
    if (!writeBytesTo(path, toXml(book), &reason)) {
        fail(reason);
        return false;
    }
    return true;
}

} // namespace sheet::formats
