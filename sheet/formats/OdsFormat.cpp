/*
 * Turns the bytes of a zipped OpenDocument spreadsheet into BookData. readBytes turns away other
 * containers and encrypted packages, notes the active sheet's name from settings.xml, then feeds
 * content.xml chunk by chunk to one pull parser. Each token goes to the handle lambda, a state
 * machine whose variables outlive the chunks: a start tag sets up a sheet, row or cell, text
 * tokens add to the cell, and the end tag stores it. Formulas pass through convertFormula and are
 * kept only when parseFormula accepts the result. The free functions at the top turn widths,
 * dates, durations and references into the model's terms.
 */
#include "sheet/formats/OdsFormat.h"

#include "sheet/formats/CompoundFile.h"
#include "sheet/formats/ZipReader.h"
#include "sheet/formula/FormulaParser.h"

#include <QHash>
#include <QXmlStreamReader>

#include <cmath>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {

// Compares local names only, so "value-type" finds office:value-type whatever the prefix, and the
// first match wins. The returned view points into the attributes' data, so use it while they are
// alive.
QStringView attribute(const QXmlStreamAttributes &attrs, QStringView name)
{
    for (const QXmlStreamAttribute &a : attrs)
        if (a.name() == name)
            return a.value();
    return {};
}

QString quotedSheet(const QString &name)
{
    // A name stays bare only if it is letters, digits and underscores and does not start with a
    // digit. Anything else is quoted with inner quotes doubled: It's becomes 'It''s'.
    bool plain = !name.isEmpty() && !name[0].isDigit();
    for (QChar c : name)
        plain = plain && (c.isLetterOrNumber() || c == u'_');
    if (plain)
        return name;
    QString q = name;
    q.replace(u"'"_s, u"''"_s);
    return u'\'' + q + u'\'';
}

// One side of a reference, "$Sheet1.A1" or ".A1": the sheet (may be empty) and the cell.
bool splitRefPart(QStringView part, QString *sheet, QString *cell)
{
    // Takes the last dot outside quotes, since a quoted sheet name may hold dots itself. A doubled
    // quote inside the name flips the flag twice and so leaves it unchanged.
    qsizetype dot = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (part[i] == u'\'')
            quoted = !quoted;
        else if (part[i] == u'.' && !quoted)
            dot = i;
    }
    if (dot < 0)
        return false;
    QString s = part.left(dot).toString();
    // The $ goes first so that the quote test below sees the quote at the front: $'It''s'.A1 gives
    // the sheet It's and the cell A1.
    if (s.startsWith(u'$'))
        s.remove(0, 1);
    if (s.size() >= 2 && s.startsWith(u'\'') && s.endsWith(u'\'')) {
        s = s.mid(1, s.size() - 2);
        s.replace(u"''"_s, u"'"_s);
    }
    *sheet = s;
    *cell = part.mid(dot + 1).toString();
    return !cell->isEmpty();
}

// "12.5cm", "1in", "72pt" -> characters of the default font.
double columnWidthChars(QStringView v)
{
    // The factor is points per unit. All four accepted units are two letters long, so one chop
    // length serves them all; any other unit gives 0, which the caller takes as no width.
    double factor = 0;
    qsizetype unit = 2;
    if (v.endsWith(u"cm")) factor = 72.0 / 2.54;
    else if (v.endsWith(u"mm")) factor = 72.0 / 25.4;
    else if (v.endsWith(u"in")) factor = 72.0;
    else if (v.endsWith(u"pt")) factor = 1.0;
    else return 0;
    bool ok = false;
    const double n = v.chopped(unit).toDouble(&ok);
    if (!ok || n <= 0)
        return 0;
    // One pixel is 0.75 pt, and a column is 7 pixels per character plus 5 of padding: "1in" is 72
    // pt, 96 pixels, and (96 - 5) / 7 = 13 characters.
    const double pixels = n * factor / 0.75;
    return qMax(0.0, (pixels - 5) / 7.0);
}

double parseDuration(QStringView v, bool *ok)
{
    // PT12H30M15S
    *ok = false;
    // Durations with a sign or a day part before the T do not start with PT and are refused with
    // ok left false.
    if (!v.startsWith(u"PT"))
        return 0;
    double total = 0, num = 0, frac = 0, scale = 0;
    bool any = false;
    for (qsizetype i = 2; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c.isDigit()) {
            // A scale above zero means the decimal point has been passed. For "1.5S", num is 1,
            // the point sets scale to 0.1, and the 5 adds 0.5 to frac.
            if (scale > 0) {
                frac += (c.unicode() - u'0') * scale;
                scale /= 10;
            } else {
                num = num * 10 + (c.unicode() - u'0');
            }
            any = true;
        } else if (c == u'.') {
            scale = 0.1;
        } else {
            const double value = num + frac;
            if (c == u'H') total += value * 3600;
            else if (c == u'M') total += value * 60;
            else if (c == u'S') total += value;
            else return 0;
            // Each unit letter closes its number, so the next one starts from zero. PT12H30M15S
            // adds 43200, 1800 and 15 to 45015 seconds, about 0.521 of a day; PT36H gives 1.5, as
            // hours do not wrap.
            num = frac = scale = 0;
        }
    }
    *ok = any;
    return total / 86400.0;
}

double parseIsoDate(QStringView v, bool *ok)
{
    *ok = false;
    const qsizetype t = v.indexOf(u'T');
    const QStringView date = t >= 0 ? v.left(t) : v;
    // Exactly three parts are needed, so a year with a leading minus, which splits into four, is
    // refused.
    const QList<QStringView> p = date.split(u'-');
    if (p.size() != 3)
        return 0;
    double serial = 0;
    if (!serialFromDate(p[0].toInt(), p[1].toInt(), p[2].toInt(), &serial))
        return 0;
    if (t >= 0) {
        // The time is added as a fraction of a day: T06:00:00 adds 0.25. Seconds may be missing or
        // carry decimals.
        const QList<QStringView> hms = v.mid(t + 1).split(u':');
        if (hms.size() >= 2)
            serial += (hms[0].toInt() * 3600 + hms[1].toInt() * 60 + (hms.size() > 2 ? hms[2].toDouble() : 0)) / 86400.0;
    }
    *ok = true;
    return serial;
}

} // namespace

QString OdsFormat::description() const { return u"OpenDocument Spreadsheet"_s; }
QStringList OdsFormat::extensions() const { return {u"ods"_s}; }

QString OdsFormat::convertFormula(const QString &odf)
{
    QStringView s = odf;
    // Drops a namespace prefix along with the equals sign, as in "of:=" (index 3). The limit on
    // the index keeps a comparison further into the formula from being mistaken for the start.
    if (const qsizetype eq = s.indexOf(u'='); eq >= 0 && eq <= 5)
        s = s.mid(eq + 1);
    QString out;
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c == u'"') {
            // String literals are copied whole, quotes included, so a semicolon or bracket inside
            // them is not converted. A doubled quote is part of the text and does not end it.
            qsizetype j = i + 1;
            while (j < s.size()) {
                if (s[j] == u'"') {
                    if (j + 1 < s.size() && s[j + 1] == u'"') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out += s.mid(i, j - i + 1);
            i = j + 1;
            continue;
        }
        if (c == u'[') {
            qsizetype j = i + 1;
            bool quoted = false;
            // A bracket inside a quoted sheet name does not end the reference. If no closing
            // bracket follows, the empty result tells the caller that conversion failed.
            while (j < s.size() && (quoted || s[j] != u']')) {
                if (s[j] == u'\'')
                    quoted = !quoted;
                ++j;
            }
            if (j >= s.size())
                return {};
            const QStringView ref = s.mid(i + 1, j - i - 1);
            i = j + 1;
            if (ref.contains(u"#REF!")) {
                out += u"#REF!"_s;
                continue;
            }
            // Split at the ':' outside quotes.
            qsizetype colon = -1;
            quoted = false;
            for (qsizetype k = 0; k < ref.size(); ++k) {
                if (ref[k] == u'\'')
                    quoted = !quoted;
                else if (ref[k] == u':' && !quoted)
                    colon = k;
            }
            QString sheet1, cell1, sheet2, cell2;
            if (!splitRefPart(colon >= 0 ? ref.left(colon) : ref, &sheet1, &cell1))
                return {};
            if (colon >= 0 && !splitRefPart(ref.mid(colon + 1), &sheet2, &cell2))
                return {};
            // The second half may leave out the sheet or repeat the first one's name; a different
            // name cannot be written as one range here.
            if (!sheet2.isEmpty() && sheet2 != sheet1)
                return {}; // a range across sheets
            // The sheet is written once, before the first cell, and $ signs on the cells stay:
            // [$'My Sheet'.$A$1:.B2] becomes 'My Sheet'!$A$1:B2.
            if (!sheet1.isEmpty())
                out += quotedSheet(sheet1) + u'!';
            out += cell1;
            if (colon >= 0)
                out += u':' + cell2;
            continue;
        }
        // Reached only outside strings and bracketed references, where a semicolon separates
        // arguments.
        out += c == u';' ? u',' : c;
        ++i;
    }
    return out;
}

bool OdsFormat::readBytes(const QByteArray &data, BookData &out)
{
    if (data.isEmpty()) {
        fail(u"the file is empty"_s);
        return false;
    }
    // Tested before the zip signature so that an old Excel file gets its own message and not the
    // general one below.
    if (CompoundFileReader::hasSignature(data)) {
        fail(u"the file is an Excel 97-2003 workbook, not an OpenDocument spreadsheet"_s);
        return false;
    }
    ZipReader zip;
    if (!ZipReader::hasSignature(data) || !zip.open(data)) {
        fail(ZipReader::hasSignature(data) ? zip.error() : u"the file is not an OpenDocument spreadsheet (no zip signature)"_s);
        return false;
    }
    if (!zip.contains(u"content.xml"_s)) {
        fail(u"the package has no content.xml (it is not an OpenDocument file)"_s);
        return false;
    }
    // Looked at before content.xml is parsed, because encrypted content would only show up as a
    // read or XML error. A manifest that cannot be read does not stop the load.
    if (zip.contains(u"META-INF/manifest.xml"_s)) {
        QByteArray manifest;
        if (zip.read(u"META-INF/manifest.xml"_s, &manifest) && manifest.contains("encryption-data")) {
            fail(u"the spreadsheet is password-protected"_s);
            return false;
        }
    }
    QString activeTable;
    if (zip.contains(u"settings.xml"_s)) {
        QByteArray settings;
        if (zip.read(u"settings.xml"_s, &settings)) {
            QXmlStreamReader x(settings);
            // True between the start of the ActiveTable item and the next end tag, so the text
            // token met then is the sheet's name. Broken settings are not an error; they only
            // leave the active sheet unset.
            bool active = false;
            while (!x.atEnd() && !x.hasError()) {
                x.readNext();
                if (x.isStartElement() && x.name() == u"config-item")
                    active = attribute(x.attributes(), u"name") == u"ActiveTable";
                else if (x.isCharacters() && active) {
                    activeTable = x.text().toString();
                    break;
                }
                else if (x.isEndElement())
                    active = false;
            }
        }
    }

    // Column widths by style name. The automatic styles come before the tables in content.xml, so
    // one pass is enough to have them ready for the columns.
    QHash<QString, double> columnStyles;
    QString styleName;
    // Points at the sheet being filled and is null outside a table, which makes the row and cell
    // branches skip stray elements. It is taken again after every emplace_back.
    SheetData *sheet = nullptr;
    int row = 0, column = 0;
    int rowRepeat = 1, cellRepeat = 1;
    // An index and not a pointer or iterator, as the cell list grows while the row is read and
    // repeated.
    size_t rowFirstCell = 0;
    bool inCell = false, cellHasValue = false;
    int textDepth = 0, paragraphs = 0, annotation = 0;
    CellData cell;
    QString text, formula;
    // Counts stored cells over all sheets, repeats included, so small markup with large repeat
    // counts still meets the limit.
    qint64 cells = 0;
    QString err;

    QXmlStreamReader x;
    // Returns false only when loading must stop, with err set; elements it does not know are
    // passed over.
    auto handle = [&]() -> bool {
        switch (x.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const QStringView n = x.name();
            const QXmlStreamAttributes a = x.attributes();
            // A note inside a cell has paragraphs of its own. While the counter is above zero
            // everything but nested annotation tags is ignored, which keeps the note out of the
            // cell's text.
            if (annotation) {
                if (n == u"annotation")
                    ++annotation;
                break;
            }
            if (n == u"style" && !sheet) {
                styleName = attribute(a, u"name").toString();
            } else if (n == u"table-column-properties") {
                const double w = columnWidthChars(attribute(a, u"column-width"));
                if (w > 0)
                    columnStyles.insert(styleName, w);
            } else if (n == u"table") {
                out.sheets.emplace_back();
                sheet = &out.sheets.back();
                sheet->name = attribute(a, u"name").toString();
                row = column = 0;
            } else if (n == u"table-column" && sheet) {
                // A missing attribute reads as 0 and is raised to 1; the upper bound limits the
                // loops below. Rows and cells treat their repeat counts the same way.
                const int rep = qBound(1, attribute(a, u"number-columns-repeated").toInt(), MaxColumns);
                const auto w = columnStyles.constFind(attribute(a, u"style-name").toString());
                // A run of more than 256 columns stores no widths, but column still moves past the
                // whole run.
                for (int k = 0; k < rep && column + k < MaxColumns; ++k)
                    if (w != columnStyles.constEnd() && rep <= 256)
                        sheet->columnWidths[column + k] = *w;
                column += rep;
            } else if (n == u"table-row" && sheet) {
                rowRepeat = qBound(1, attribute(a, u"number-rows-repeated").toInt(), MaxRows);
                column = 0;
                rowFirstCell = sheet->cells.size();
            } else if ((n == u"table-cell" || n == u"covered-table-cell") && sheet) {
                inCell = true;
                cellRepeat = qBound(1, attribute(a, u"number-columns-repeated").toInt(), MaxColumns);
                cell = CellData();
                cell.row = row;
                cell.column = column;
                text.clear();
                paragraphs = 0;
                // Assumed true until the type proves missing or unknown. The end tag can set it
                // again from the paragraphs or a converted formula.
                cellHasValue = true;
                formula = attribute(a, u"formula").toString();
                const QStringView type = attribute(a, u"value-type");
                bool ok = false;
                if (type == u"float" || type == u"percentage" || type == u"currency") {
                    const double v = attribute(a, u"value").toDouble(&ok);
                    if (ok)
                        cell.value = Value::number(v);
                    // The value stays a fraction: 0.25 is stored as it is and shown as 25%.
                    if (type == u"percentage")
                        cell.format.setNumberFormat(u"0%"_s);
                } else if (type == u"date") {
                    const double v = parseIsoDate(attribute(a, u"date-value"), &ok);
                    if (ok)
                        cell.value = Value::dateTime(v);
                } else if (type == u"time") {
                    const double v = parseDuration(attribute(a, u"time-value"), &ok);
                    if (ok)
                        cell.value = Value::dateTime(v);
                } else if (type == u"boolean") {
                    const QStringView b = attribute(a, u"boolean-value");
                    cell.value = Value::boolean(b == u"true" || b == u"1");
                } else if (type == u"string") {
                    // Without a string-value attribute this is an empty text, which the end tag
                    // replaces with the paragraphs' text.
                    cell.value = Value::text(attribute(a, u"string-value").toString());
                } else {
                    cellHasValue = false;
                }
            } else if (inCell && n == u"annotation") {
                annotation = 1;
            } else if (inCell && n == u"p") {
                if (paragraphs++ > 0)
                    text += u'\n';
                ++textDepth;
            } else if (inCell && textDepth > 0) {
                // OpenDocument collapses runs of blanks, so extra ones come as an element with a
                // count: c="3" adds three spaces, no count adds one, and 1000 is the most.
                if (n == u"s")
                    text += QString(qBound(1, attribute(a, u"c").toInt(), 1000), u' ');
                else if (n == u"tab")
                    text += u'\t';
                else if (n == u"line-break")
                    text += u'\n';
            }
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QStringView n = x.name();
            if (annotation) {
                if (n == u"annotation")
                    --annotation;
                break;
            }
            if (n == u"p" && textDepth > 0) {
                --textDepth;
            } else if ((n == u"table-cell" || n == u"covered-table-cell") && inCell && sheet) {
                inCell = false;
                // Runs at the end tag because the paragraphs have been collected only by then.
                if (cell.value.isText() && cell.value.textValue().isEmpty())
                    cell.value = Value::text(text);
                if (!cellHasValue && !text.isEmpty()) {
                    cell.value = Value::text(text);
                    cellHasValue = true;
                }
                // A formula that cannot be converted or parsed is dropped and the cell keeps the
                // value saved in the file, so it still shows its last result.
                if (!formula.isEmpty()) {
                    const QString converted = convertFormula(formula);
                    if (!converted.isEmpty() && parseFormula(converted).ok()) {
                        cell.kind = CellData::Kind::Formula;
                        cell.text = converted;
                        cellHasValue = true;
                    }
                }
                // Cells with neither value, text nor usable formula are not stored, yet column
                // moves on below. With column 2 and a repeat of 3, copies land in 2, 3 and 4 and
                // the next cell starts at 5.
                if (cellHasValue && column < MaxColumns && row < MaxRows) {
                    for (int k = 0; k < cellRepeat && column + k < MaxColumns; ++k) {
                        if (++cells > MaxCellsPerFile) {
                            err = u"the spreadsheet holds more cells than can be loaded"_s;
                            return false;
                        }
                        CellData c = cell;
                        c.column = column + k;
                        sheet->cells.push_back(std::move(c));
                    }
                }
                column += cellRepeat;
            } else if (n == u"table-row" && sheet) {
                // A repeated row with content: its cells again for every repetition.
                const size_t end = sheet->cells.size();
                // An empty row repeated many times costs nothing but the addition to row.
                // Otherwise, with row 4 and a repeat of 3, the cells are copied to rows 5 and 6
                // and the next row is 7. The end is fixed beforehand so that the loop does not run
                // into its own copies.
                if (end > rowFirstCell) {
                    for (int k = 1; k < rowRepeat && row + k < MaxRows; ++k) {
                        for (size_t i = rowFirstCell; i < end; ++i) {
                            if (++cells > MaxCellsPerFile) {
                                err = u"the spreadsheet holds more cells than can be loaded"_s;
                                return false;
                            }
                            CellData c = sheet->cells[i];
                            c.row = row + k;
                            sheet->cells.push_back(std::move(c));
                        }
                    }
                }
                row += rowRepeat;
            } else if (n == u"table") {
                sheet = nullptr;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Appends, since inline elements split a paragraph into several text tokens. Blanks
            // between tags outside a paragraph are left out.
            if (inCell && textDepth > 0 && !annotation)
                text += x.text();
            break;
        default:
            break;
        }
        return true;
    };
    bool failed = false;
    auto drain = [&] {
        while (!x.atEnd()) {
            x.readNext();
            if (x.hasError()) {
                // Here this error only means that the data so far is used up. The reader resumes
                // where it stopped once addData brings more, so it counts as success.
                if (x.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                    return true;
                err = u"content.xml is not valid XML: "_s + x.errorString();
                failed = true;
                return false;
            }
            if (!handle()) {
                failed = true;
                return false;
            }
        }
        return true;
    };
    const bool streamed = zip.stream(u"content.xml"_s, [&](const QByteArray &chunk) {
        x.addData(chunk);
        return drain();
    });
    // A last pass over what is left. If the closing tag never came, the reader still holds the
    // premature-end error, and only now does that mean a truncated file.
    if (!failed && streamed)
        drain();
    if (failed || !streamed || x.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        // The parser's or handler's own reason comes first, then the zip reader's, and truncation
        // is what remains.
        fail(!err.isEmpty() ? err : !streamed ? zip.error() : u"content.xml is truncated"_s);
        return false;
    }
    if (out.sheets.empty()) {
        fail(u"the document holds no table (it is not a spreadsheet)"_s);
        return false;
    }
    // If no name matches, activeSheet keeps the value it came with; if several do, the last one
    // wins.
    for (size_t i = 0; i < out.sheets.size(); ++i)
        if (out.sheets[i].name == activeTable)
            out.activeSheet = int(i);
    return true;
}

} // namespace sheet::formats
