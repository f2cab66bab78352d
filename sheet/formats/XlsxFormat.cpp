/*
 * Loads an .xlsx package into BookData. readBytes turns away empty, compound and non-zip input,
 * then XlsxReader::run follows relationships from the package root to the workbook part, and from
 * there to the shared strings, styles and worksheets. Parts are parsed chunk by chunk as they
 * inflate, so the token handlers keep their state in captured locals and members. Order matters:
 * m_dateOffset, m_sst, m_xfFormats and m_xfDate must be filled before readSheet, because cells
 * look up their indexes in them at once. Failure messages travel through the error member to
 * fail().
 */
#include "sheet/formats/XlsxFormat.h"

#include "sheet/formats/CompoundFile.h"
#include "sheet/formats/XlsxText.h"
#include "sheet/formats/ZipReader.h"
#include "sheet/formula/FormulaParser.h"
#include "sheet/model/NumberFormat.h"
#include "sheet/model/TypedText.h"

#include <QHash>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {

// Part names: "/xl/x.xml" is absolute; "worksheets/s.xml" relative to the source part's folder.
QString resolvePart(const QString &source, const QString &target)
{
    QString path;
    if (target.startsWith(u'/')) {
        path = target.mid(1);
    } else {
        const qsizetype slash = source.lastIndexOf(u'/');
        path = (slash >= 0 ? source.left(slash + 1) : QString()) + target;
    }
    // Dot segments are folded away so that the result can match a zip entry name: "../media/a.png"
    // seen from "xl/worksheets/s.xml" becomes "xl/media/a.png". A ".." above the root is dropped.
    QStringList parts;
    for (const QString &p : path.split(u'/', Qt::SkipEmptyParts)) {
        if (p == u".")
            continue;
        if (p == u"..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << p;
    }
    return parts.join(u'/');
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". An empty part gives "_rels/.rels", the
// relationships of the package itself, where run() starts.
QString relsPathOf(const QString &part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return (slash >= 0 ? part.left(slash + 1) : QString()) + u"_rels/"_s + part.mid(slash + 1) + u".rels"_s;
}

// Compares local names, so "r:id" is found as "id" whatever prefix the file declares. The view
// must not outlive attrs. A missing attribute and an empty one look the same to the caller.
QStringView attribute(const QXmlStreamAttributes &attrs, QStringView name)
{
    for (const QXmlStreamAttribute &a : attrs)
        if (a.name() == name)
            return a.value();
    return {};
}

bool isTrue(QStringView v) { return v == u"1" || v == u"true"; }

// "B12" -> row 11, column 1.
bool parseCellRef(QStringView ref, int *row, int *column)
{
    int col = 0;
    qsizetype i = 0;
    // Letters count in base 26 with A as 1: "AB" is 1 * 26 + 2 = 28, so column 27. At most four
    // are taken, which keeps col small; a fifth reaches the digit loop and fails the reference.
    while (i < ref.size() && i < 4) {
        const char16_t c = ref[i].unicode();
        if (c >= u'A' && c <= u'Z')
            col = col * 26 + (c - u'A' + 1);
        else if (c >= u'a' && c <= u'z')
            col = col * 26 + (c - u'a' + 1);
        else
            break;
        ++i;
    }
    if (i == 0 || i == ref.size())
        return false;
    qint64 r = 0;
    for (; i < ref.size(); ++i) {
        const char16_t c = ref[i].unicode();
        // Testing r before it is multiplied keeps a long run of digits from overflowing. Rows
        // somewhat past MaxRows still get through, and columns are not limited here; finishCell()
        // leaves such cells out.
        if (c < u'0' || c > u'9' || r > MaxRows)
            return false;
        r = r * 10 + (c - u'0');
    }
    if (r < 1)
        return false;
    *row = int(r - 1);
    *column = col - 1;
    return true;
}

// Plain decimal numbers as files store them ("2145550001", "-1.5", "1E-3"),
// converted without the locale machinery of QStringView::toDouble, which costs
// more than the rest of a cell; anything else still goes through it.
bool toNumber(QStringView v, double *out)
{
    char buf[40];
    const qsizetype n = v.size();
    qsizetype i = 0;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && v[i] >= u'0' && v[i] <= u'9')
            ++i;
        return i > from;
    };
    if (n > 0 && v[0] == u'-')
        ++i;
    bool plain = n <= qsizetype(sizeof buf) && digits();
    if (plain && i < n && v[i] == u'.') {
        ++i;
        plain = digits();
    }
    if (plain && i < n && (v[i] == u'e' || v[i] == u'E')) {
        ++i;
        if (i < n && (v[i] == u'+' || v[i] == u'-'))
            ++i;
        plain = digits();
    }
    if (plain && i == n) {
        for (qsizetype k = 0; k < n; ++k)
            buf[k] = char(v[k].unicode());
        const auto [end, ec] = std::from_chars(buf, buf + n, *out);
        if (ec == std::errc() && end == buf + n)
            return true;
    }
    bool ok = false;
    *out = v.toDouble(&ok);
    return ok;
}

// A shared string index: digits only on the common path.
bool toIndex(QStringView v, uint *out)
{
    // Nine digits cannot overflow a uint (999999999 is below 4294967295), so the loop needs no
    // check. Longer or empty text is left to toUInt.
    if (v.size() > 0 && v.size() <= 9) {
        uint x = 0;
        qsizetype i = 0;
        for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i)
            x = x * 10 + uint(v[i].unicode() - u'0');
        if (i == v.size()) {
            *out = x;
            return true;
        }
    }
    bool ok = false;
    *out = v.toUInt(&ok);
    return ok;
}

// Cells to reserve room for from a range "A1:B100000", bounded by what a part
// of `bytes` can hold (a cell with a value takes at least 15 bytes of XML) and
// by a million: a larger sheet grows as it is read.
size_t cellsHint(QStringView ref, qint64 bytes)
{
    const qsizetype colon = ref.indexOf(u':');
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    if (colon < 0 || !parseCellRef(ref.left(colon), &r1, &c1) || !parseCellRef(ref.mid(colon + 1), &r2, &c2)
        || r2 < r1 || c2 < c1)
        return 0;
    // Widened before multiplying, as the product can pass 32 bits. "A1:B100000" asks for 200000
    // cells, but a part of 30000 bytes brings that down to 2000.
    const qint64 cells = qint64(r2 - r1 + 1) * qint64(c2 - c1 + 1);
    return size_t(std::min({cells, bytes / 15, qint64(1) << 20}));
}

// Takes RRGGBB or AARRGGBB in hex and makes the colour opaque in both cases: "FF0000" and
// "80FF0000" each give FFFF0000. Text that is no hex number gives AutomaticColor.
Rgb parseArgb(QStringView v)
{
    bool ok = false;
    const uint x = v.toUInt(&ok, 16);
    if (!ok || v.isEmpty())
        return AutomaticColor;
    return v.size() <= 6 ? (0xFF000000u | x) : (x | 0xFF000000u);
}

// Future functions carry a prefix in the file that the engine does not use.
QString cleanFormula(QString text)
{
    // "_xlfn._xlws.SORT(A1:A3)" becomes "SORT(A1:A3)". The test spares ordinary formulas the two
    // removal passes.
    if (text.contains(u"_xl"))
        text.remove(u"_xlfn."_s).remove(u"_xlws."_s);
    return text;
}

// The target is already resolved against the source part, so it can be passed to the zip reader as
// it is. The type is the full string from the file; callers compare its ending.
struct Relationship {
    QString type;
    QString target;
};

// One instance loads one file: the string table and the cell count are not reset by run(), and the
// BookData passed in must outlive the reader.
class XlsxReader
{
public:
    XlsxReader(BookData &out) : m_out(out) {}
    bool run(const QByteArray &data);
    QString error;

private:
    bool readXml(const QString &part, const std::function<bool(QXmlStreamReader &)> &token);
    QHash<QString, Relationship> readRels(const QString &part);
    bool readSharedStrings(const QString &part);
    bool readStyles(const QString &part);
    bool readSheet(const QString &part, SheetData &sd);

    BookData &m_out;
    ZipReader m_zip;
    // Decoded strings in file order; a cell of type "s" holds a position in this table.
    std::vector<QString> m_sst;
    // Runs parallel to m_xfDate, with one entry for each xf of cellXfs. A cell's s attribute
    // indexes both.
    std::vector<CellFormat> m_xfFormats;
    std::vector<bool> m_xfDate;
    // Days to add to date serials: 1462 when the workbook counts from 1904, otherwise 0.
    double m_dateOffset = 0;
    // Counts the cells kept over all sheets, so MaxCellsPerFile limits the workbook and not a
    // single sheet.
    qint64 m_cells = 0;
};

// Parses a part while it inflates; `token` sees each token and returns false to fail.
bool XlsxReader::readXml(const QString &part, const std::function<bool(QXmlStreamReader &)> &token)
{
    QXmlStreamReader xml;
    bool failed = false;
    // Handles the tokens that the data so far allows. Running out in mid-document is normal
    // between chunks: the parser reports a premature end and carries on after the next addData().
    // Other XML errors end the load.
    auto drain = [&]() {
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.hasError()) {
                if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                    return true;
                error = u"the part \""_s + part + u"\" is not valid XML: "_s + xml.errorString();
                failed = true;
                return false;
            }
            if (!token(xml)) {
                failed = true;
                return false;
            }
        }
        return true;
    };
    const bool streamed = m_zip.stream(part, [&](const QByteArray &chunk) {
        xml.addData(chunk);
        return drain();
    });
    // Tested before streamed, so that a message set while parsing is not replaced by the zip
    // reader's.
    if (failed)
        return false;
    if (!streamed) {
        error = m_zip.error();
        return false;
    }
    if (!drain())
        return false;
    // No more data can come now, so the premature end that was normal between chunks means an
    // incomplete document.
    if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        error = u"the part \""_s + part + u"\" is truncated"_s;
        return false;
    }
    return true;
}

// Maps relationship ids to their targets. A part without a .rels entry gives an empty map, which
// is no error; if an id occurs twice, the later entry replaces the earlier.
QHash<QString, Relationship> XlsxReader::readRels(const QString &part)
{
    QHash<QString, Relationship> rels;
    const QString path = relsPathOf(part);
    if (!m_zip.contains(path))
        return rels;
    readXml(path, [&](QXmlStreamReader &x) {
        if (x.isStartElement() && x.name() == u"Relationship") {
            const auto a = x.attributes();
            // An external target lies outside the package and must not be resolved as a part name.
            if (attribute(a, u"TargetMode") == u"External")
                return true;
            rels.insert(attribute(a, u"Id").toString(),
                        {attribute(a, u"Type").toString(), resolvePart(part, attribute(a, u"Target").toString())});
        }
        return true;
    });
    return rels;
}

// Each si adds one entry, even when it has no text, because cells refer to strings by position and
// a gap would shift the later ones. Rich text is joined: runs "ab" and "cd" give "abcd".
bool XlsxReader::readSharedStrings(const QString &part)
{
    int phonetic = 0;
    bool inText = false;
    bool inItem = false;
    QString current;
    return readXml(part, [&](QXmlStreamReader &x) {
        if (x.isStartElement()) {
            const QStringView n = x.name();
            if (n == u"si") {
                inItem = true;
                current.clear();
            } else if (n == u"sst" && m_sst.empty()) {
                // "<si><t/></si>" takes 13 bytes at least: a bound on what the count may reserve.
                uint count = 0;
                if (toIndex(attribute(x.attributes(), u"uniqueCount"), &count))
                    m_sst.reserve(size_t(std::min<qint64>(count, m_zip.declaredSize(part) / 13)));
            } else if (n == u"rPh") {
                // An rPh element holds a phonetic reading, which is not part of the cell's text,
                // so t elements inside it are passed over.
                ++phonetic;
            } else if (n == u"t") {
                inText = inItem && phonetic == 0;
            }
        } else if (x.isEndElement()) {
            const QStringView n = x.name();
            if (n == u"si") {
                inItem = false;
                if (m_sst.size() >= size_t(MaxCellsPerFile)) {
                    error = u"the shared string table is too large"_s;
                    return false;
                }
                // Decoded once the item is complete, since an escape such as _x000D_ may arrive
                // split over two Characters tokens.
                m_sst.push_back(decodeXlsxText(current));
            } else if (n == u"rPh") {
                --phonetic;
            } else if (n == u"t") {
                inText = false;
            }
        } else if (x.isCharacters() && inText) {
            current += x.text();
        }
        return true;
    });
}

// Gathers fonts, fills, number formats and xfs while parsing, and builds the cell formats only
// after the part has ended, because an xf refers to the others by index or id.
bool XlsxReader::readStyles(const QString &part)
{
    struct Font { bool b = false, i = false, u = false, s = false; double size = 0; QString name; Rgb color = AutomaticColor; };
    std::vector<Font> fonts;
    std::vector<Rgb> fills;
    QHash<int, QString> numFmts;
    struct Xf { int numFmt = 0, font = 0, fill = 0; QString horizontal; bool wrap = false; };
    std::vector<Xf> xfs;
    // The list being read. Element names recur in several lists: an xf of cellStyleXfs, or a font
    // or fill of dxfs, must not enter the tables below, or the indexes used by cellXfs would point
    // at the wrong entries.
    QString section;
    bool solid = false;
    const bool ok = readXml(part, [&](QXmlStreamReader &x) {
        if (x.isStartElement()) {
            const QStringView n = x.name();
            const auto a = x.attributes();
            if (n == u"fonts" || n == u"fills" || n == u"cellXfs" || n == u"cellStyleXfs" || n == u"numFmts" || n == u"dxfs")
                section = n.toString();
            else if (n == u"numFmt" && section == u"numFmts")
                numFmts.insert(attribute(a, u"numFmtId").toInt(), attribute(a, u"formatCode").toString());
            else if (section == u"fonts") {
                if (n == u"font")
                    fonts.emplace_back();
                else if (!fonts.empty()) {
                    Font &f = fonts.back();
                    const QStringView val = attribute(a, u"val");
                    // A bare b element means bold, and val="0" turns it off. Underline differs:
                    // its val names a line style, so everything but "none" counts as underlined.
                    if (n == u"b") f.b = val.isEmpty() || isTrue(val);
                    else if (n == u"i") f.i = val.isEmpty() || isTrue(val);
                    else if (n == u"u") f.u = val != u"none";
                    else if (n == u"strike") f.s = val.isEmpty() || isTrue(val);
                    else if (n == u"sz") f.size = val.toDouble();
                    else if (n == u"name") f.name = val.toString();
                    else if (n == u"color" && !attribute(a, u"rgb").isEmpty()) f.color = parseArgb(attribute(a, u"rgb"));
                }
            } else if (section == u"fills") {
                if (n == u"fill") {
                    // Added for each fill, also for one without a solid colour, so that positions
                    // in the table keep matching fillId.
                    fills.push_back(AutomaticColor);
                    solid = false;
                } else if (n == u"patternFill") {
                    solid = attribute(a, u"patternType") == u"solid";
                } else if (n == u"fgColor" && solid && !fills.empty() && !attribute(a, u"rgb").isEmpty()) {
                    fills.back() = parseArgb(attribute(a, u"rgb"));
                }
            } else if (section == u"cellXfs") {
                if (n == u"xf") {
                    Xf xf;
                    xf.numFmt = attribute(a, u"numFmtId").toInt();
                    xf.font = attribute(a, u"fontId").toInt();
                    xf.fill = attribute(a, u"fillId").toInt();
                    xfs.push_back(xf);
                } else if (n == u"alignment" && !xfs.empty()) {
                    xfs.back().horizontal = attribute(a, u"horizontal").toString();
                    xfs.back().wrap = isTrue(attribute(a, u"wrapText"));
                }
            }
        } else if (x.isEndElement()) {
            const QStringView n = x.name();
            if (n == section)
                section.clear();
        }
        return xfs.size() < 1000000;
    });
    if (!ok)
        return false;
    // Font 0 serves as the workbook's default. An xf using it gets no font settings, and the
    // others store a name or size only where it differs from this one, which keeps plain cells at
    // the default format.
    const Font base = fonts.empty() ? Font() : fonts[0];
    m_xfFormats.resize(xfs.size());
    m_xfDate.resize(xfs.size());
    for (size_t i = 0; i < xfs.size(); ++i) {
        const Xf &xf = xfs[i];
        CellFormat f;
        // A code defined in the file wins over the built-in one with the same id. "General" is not
        // stored, as it would make the format differ from the default.
        QString code = numFmts.value(xf.numFmt);
        if (code.isEmpty())
            code = builtinNumberFormat(xf.numFmt);
        if (!code.isEmpty() && code != u"General")
            f.setNumberFormat(code);
        // A date in a numeric cell is stored as a bare number, so this flag is what tells
        // finishCell() to make a date of it.
        m_xfDate[i] = numFmts.contains(xf.numFmt) ? NumberFormat::isDateTimeFormat(code) : isBuiltinDateFormat(xf.numFmt);
        if (xf.font > 0 && size_t(xf.font) < fonts.size()) {
            const Font &fn = fonts[size_t(xf.font)];
            f.setBold(fn.b);
            f.setItalic(fn.i);
            f.setUnderline(fn.u);
            f.setStrikeOut(fn.s);
            if (fn.name != base.name)
                f.setFontName(fn.name);
            if (fn.size != base.size)
                f.setFontSize(fn.size);
            if (fn.color != AutomaticColor)
                f.setFontColor(fn.color);
        }
        // Fills 0 and 1 are reserved by the file format for "none" and a grey pattern, so chosen
        // colours start at 2.
        if (xf.fill > 1 && size_t(xf.fill) < fills.size())
            f.setFillColor(fills[size_t(xf.fill)]);
        static const std::pair<const char16_t *, HorizontalAlignment> aligns[] = {
            {u"left", HorizontalAlignment::Left}, {u"center", HorizontalAlignment::Center},
            {u"right", HorizontalAlignment::Right}, {u"fill", HorizontalAlignment::Fill},
            {u"justify", HorizontalAlignment::Justify}, {u"centerContinuous", HorizontalAlignment::CenterAcross},
        };
        for (const auto &[name, al] : aligns)
            if (xf.horizontal == QStringView(name))
                f.setHorizontalAlignment(al);
        if (xf.wrap)
            f.setWrapText(true);
        // A format equal to the default is stored as none, which cells copy and
        // test for nothing.
        if (!f.isDefault())
            m_xfFormats[i] = f;
    }
    return true;
}

// Works as a state machine: the start of a c element resets the cell state, its children fill v, f
// and is, and its end calls finishCell(), which appends the result to sd. Rows, columns and the
// dimension are handled only outside a cell.
bool XlsxReader::readSheet(const QString &part, SheetData &sd)
{
    // Cell state, kept across tokens because a chunk may end anywhere.
    enum class Text { None, V, F, Is };
    Text collecting = Text::None;
    int phonetic = 0;
    int row = -1, column = -1;
    bool inCell = false;
    // The cell's type attribute; anything unknown reads as a number, like "n".
    enum class Type { Number, Shared, Inline, Str, Bool, Error, Date };
    Type type = Type::Number;
    QString v, f, is, fType, fRef, fSi;
    bool hasF = false;
    int style = 0;
    // The cell that carries the text of a shared formula, with the position from which the shift
    // to the other cells is measured.
    struct Shared { FormulaTree tree; int row; int column; };
    std::map<QString, Shared> shared;
    // Returns false only when the cell limit is passed. A cell outside the grid, or one whose
    // reference could not be read (row is -1), is left out and the load goes on.
    auto finishCell = [&]() -> bool {
        if (row < 0 || column < 0 || row >= MaxRows || column >= MaxColumns)
            return true;
        CellData c;
        c.row = row;
        c.column = column;
        if (style > 0 && size_t(style) < m_xfFormats.size())
            c.format = m_xfFormats[size_t(style)];
        const bool date = style >= 0 && size_t(style) < m_xfDate.size() && m_xfDate[size_t(style)];
        if (type == Type::Shared) {
            uint idx = 0;
            // An index outside the table leaves the value empty instead of failing the file.
            if (toIndex(v, &idx) && idx < m_sst.size())
                c.value = Value::text(m_sst[idx]);
        } else if (type == Type::Inline) {
            c.value = Value::text(decodeXlsxText(is));
        } else if (type == Type::Str) {
            c.value = Value::text(decodeXlsxText(v));
        } else if (type == Type::Bool) {
            c.value = Value::boolean(isTrue(v));
        } else if (type == Type::Error) {
            const ErrorCode e = errorFromText(v);
            // Error text that is not recognised must still give an error value, so it becomes NA.
            c.value = Value::error(e == ErrorCode::None ? ErrorCode::NA : e);
        } else if (type == Type::Date) {
            double serial = 0;
            // "2024-03-05T10:30:00.250Z" is cut down to "2024-03-05 10:30:00" before parsing.
            // m_dateOffset is not added, because the text names the date itself and does not count
            // from a start day.
            QString t = v;
            t.replace(u'T', u' ');
            if (qsizetype dot = t.indexOf(u'.'); dot > 0)
                t.truncate(dot);
            if (t.endsWith(u'Z'))
                t.chop(1);
            if (parseDateTimeText(t, &serial))
                c.value = Value::dateTime(serial);
        } else if (!v.isEmpty()) {
            double d = 0;
            const bool ok = toNumber(QStringView(v).trimmed(), &d);
            // Only dates are moved: under the 1904 system a stored 1 becomes 1463 in a date cell
            // and stays 1 in a plain one. Text that is no finite number leaves the value empty.
            if (ok && std::isfinite(d))
                c.value = date ? Value::dateTime(d + m_dateOffset) : Value::number(d);
        }
        QString formula;
        if (hasF) {
            if (!f.isEmpty()) {
                formula = cleanFormula(f);
                // Kept as a tree for cells that name the same si without any text of their own. If
                // the text does not parse, this cell still keeps it as its formula, but no tree is
                // stored.
                if (fType == u"shared" && !fSi.isEmpty()) {
                    ParseResult p = parseFormula(formula);
                    if (p.ok())
                        shared.insert_or_assign(fSi, Shared{std::move(p.tree), row, column});
                }
            } else if (fType == u"shared") {
                const auto it = shared.find(fSi);
                if (it != shared.end()) {
                    // Cloned so that the stored tree stays as its own cell has it. With "A2*2"
                    // shared from C2, cell C5 shifts by three rows and no columns and gets "A5*2".
                    // A cell that comes before the shared text finds no tree and keeps just its
                    // value.
                    FormulaTree t = it->second.tree->clone();
                    shiftRelativeReferences(t, row - it->second.row, column - it->second.column);
                    formula = printFormula(*t);
                }
            }
        }
        // With a formula, c.value stays beside it as the stored result. A cell without formula,
        // value or format carries nothing and is dropped before it counts towards the limit.
        if (!formula.isEmpty()) {
            c.kind = CellData::Kind::Formula;
            c.text = formula;
        } else if (c.value.isEmpty() && c.format.isDefault()) {
            return true;
        }
        if (++m_cells > MaxCellsPerFile) {
            error = u"the workbook holds more cells than can be loaded"_s;
            return false;
        }
        sd.cells.push_back(std::move(c));
        return true;
    };
    return readXml(part, [&](QXmlStreamReader &x) {
        switch (x.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const QStringView n = x.name();
            if (n == u"c") {
                const QXmlStreamAttributes a = x.attributes();
                // The reference is optional: a cell without one takes the column after the
                // previous cell in the current row.
                int r = row, col = column + 1;
                const QStringView ref = attribute(a, u"r");
                if (!ref.isEmpty() && !parseCellRef(ref, &r, &col)) {
                    r = -1;
                }
                column = col;
                row = r;
                const QStringView t = attribute(a, u"t");
                type = t.isEmpty() ? Type::Number
                    : t == u"s"         ? Type::Shared
                    : t == u"inlineStr" ? Type::Inline
                    : t == u"str"       ? Type::Str
                    : t == u"b"         ? Type::Bool
                    : t == u"e"         ? Type::Error
                    : t == u"d"         ? Type::Date
                                        : Type::Number;
                const QStringView s = attribute(a, u"s");
                uint st = 0;
                // Nine digits fit an int, so the cast cannot overflow. A negative style comes
                // through toInt() and is turned away by the range tests in finishCell().
                style = s.isEmpty() ? 0 : s.size() <= 9 && toIndex(s, &st) ? int(st) : s.toInt();
                inCell = true;
                // fType and fSi may still hold the previous formula's values; they are read only
                // when hasF is set, and the f element sets them together.
                hasF = false;
                // Emptied, not released: the next cell reuses the buffers.
                v.resize(0);
                f.resize(0);
                is.resize(0);
            } else if (!inCell) {
                if (n == u"row") {
                    const QXmlStreamAttributes a = x.attributes();
                    const QStringView r = attribute(a, u"r");
                    bool ok = false;
                    const int index = r.toInt(&ok);
                    row = ok && index >= 1 ? index - 1 : row + 1;
                    // Makes the first cell of the row land in column 0 if it has no reference.
                    column = -1;
                    if (isTrue(attribute(a, u"customHeight")) && row < MaxRows) {
                        const double ht = attribute(a, u"ht").toDouble();
                        if (ht > 0 && ht < 2000)
                            sd.rowHeights[row] = ht;
                    }
                } else if (n == u"dimension") {
                    // Room for the cells at once rather than by repeated regrowth.
                    const size_t hint = cellsHint(attribute(x.attributes(), u"ref"), m_zip.declaredSize(part));
                    if (sd.cells.empty() && hint > 0)
                        sd.cells.reserve(hint);
                } else if (n == u"col") {
                    const QXmlStreamAttributes a = x.attributes();
                    // File columns count from 1. Holding hi at lo or above means a missing max
                    // still covers one column.
                    const int lo = qBound(1, attribute(a, u"min").toInt(), MaxColumns);
                    const int hi = qBound(lo, attribute(a, u"max").toInt(), MaxColumns);
                    const double w = attribute(a, u"width").toDouble();
                    // A span of more than 256 columns is passed over instead of adding an entry
                    // for each. A width of 9.14 becomes (9.14 * 7 - 5) / 7 = 8.43, and one
                    // narrower than the padding becomes 0.
                    if (isTrue(attribute(a, u"customWidth")) && w > 0 && w < 256 && hi - lo < 256)
                        for (int c = lo; c <= hi; ++c)
                            sd.columnWidths[c - 1] = qMax(0.0, std::round((w * 7 - 5) / 7 * 100) / 100); // stored widths include the cell padding
                }
            } else if (n == u"v") {
                collecting = Text::V;
            } else if (n == u"f") {
                const QXmlStreamAttributes a = x.attributes();
                hasF = true;
                fType = attribute(a, u"t").toString();
                fSi = attribute(a, u"si").toString();
                fRef = attribute(a, u"ref").toString();
                collecting = Text::F;
            } else if (n == u"rPh") {
                ++phonetic;
            } else if (n == u"t") {
                // Inside a cell, t belongs to an inline string. Its runs are joined in is, without
                // the phonetic ones.
                collecting = phonetic == 0 ? Text::Is : Text::None;
            }
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QStringView n = x.name();
            if (n == u"c") {
                inCell = false;
                collecting = Text::None;
                // By now the children have been read, so type, value and formula can be judged
                // together whatever order they came in.
                if (!finishCell())
                    return false;
            } else if (n == u"rPh") {
                --phonetic;
            } else if (n == u"v" || n == u"f" || n == u"t") {
                collecting = Text::None;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Text is appended, not assigned, since a chunk ending inside a value splits it over
            // several tokens.
            switch (collecting) {
            case Text::None: break;
            case Text::V: v += x.text(); break;
            case Text::F: f += x.text(); break;
            case Text::Is: is += x.text(); break;
            }
            break;
        default:
            break;
        }
        return true;
    });
}

// Sheets are added to m_out one at a time, so after a failure it may already hold those read
// before.
bool XlsxReader::run(const QByteArray &data)
{
    if (!m_zip.open(data)) {
        error = m_zip.error();
        return false;
    }
    // The customary name, kept unless the package relationships point to another workbook part.
    QString workbookPart = u"xl/workbook.xml"_s;
    // Only the end of the type is compared, because strict and transitional files put different
    // namespaces before it.
    for (const Relationship &r : readRels(QString()))
        if (r.type.endsWith(u"/officeDocument"))
            workbookPart = r.target;
    if (!m_zip.contains(workbookPart)) {
        error = u"the package holds no workbook part (it is not a spreadsheet)"_s;
        return false;
    }
    struct SheetRef { QString name; QString rid; };
    std::vector<SheetRef> sheets;
    int activeTab = 0;
    if (!readXml(workbookPart, [&](QXmlStreamReader &x) {
            if (!x.isStartElement())
                return true;
            const auto a = x.attributes();
            if (x.name() == u"sheet")
                sheets.push_back({attribute(a, u"name").toString(), attribute(a, u"id").toString()});
            else if (x.name() == u"workbookView")
                activeTab = attribute(a, u"activeTab").toInt();
            else if (x.name() == u"workbookPr")
                m_dateOffset = isTrue(attribute(a, u"date1904")) ? 1462 : 0;
            return sheets.size() < 10000;
        }))
        return false;
    const QHash<QString, Relationship> rels = readRels(workbookPart);
    // The hash gives no fixed order, which does not matter here: neither table uses the other. A
    // styles part that is named but absent is skipped, and the cells then get default formats.
    for (const Relationship &r : rels) {
        if (r.type.endsWith(u"/sharedStrings") && !readSharedStrings(r.target))
            return false;
        if (r.type.endsWith(u"/styles") && m_zip.contains(r.target) && !readStyles(r.target))
            return false;
    }
    for (size_t i = 0; i < sheets.size(); ++i) {
        const auto it = rels.constFind(sheets[i].rid);
        if (it == rels.constEnd() || !it->type.endsWith(u"/worksheet"))
            continue; // chart sheets and the like
        // activeTab counts chart sheets too, while activeSheet counts only loaded sheets: with a
        // chart tab first and activeTab 1, the worksheet behind it becomes sheet 0. If the active
        // tab is not a worksheet, activeSheet is left alone.
        if (int(i) == activeTab)
            m_out.activeSheet = int(m_out.sheets.size());
        SheetData sd;
        sd.name = sheets[i].name;
        if (!readSheet(it->target, sd))
            return false;
        m_out.sheets.push_back(std::move(sd));
    }
    if (m_out.sheets.empty()) {
        error = u"the workbook holds no worksheets"_s;
        return false;
    }
    return true;
}

} // namespace

QString XlsxFormat::description() const
{
    return m_template ? u"Excel Template"_s : u"Excel Workbook"_s;
}

QStringList XlsxFormat::extensions() const { return {m_template ? u"xltx"_s : u"xlsx"_s}; }

bool XlsxFormat::readBytes(const QByteArray &data, BookData &out)
{
    if (data.isEmpty()) {
        fail(u"the file is empty"_s);
        return false;
    }
    // An encrypted .xlsx is a compound file with the package in an EncryptedPackage stream. It
    // therefore has to be recognised before the zip test, which would report it as no package at
    // all.
    if (CompoundFileReader::hasSignature(data)) {
        CompoundFileReader cfb;
        if (cfb.open(data) && cfb.streamNames().contains(u"EncryptedPackage"_s, Qt::CaseInsensitive))
            fail(u"the workbook is password-protected"_s);
        else
            fail(u"the file is an Excel 97-2003 workbook, not an .xlsx package; open it as .xls"_s);
        return false;
    }
    if (!ZipReader::hasSignature(data)) {
        fail(u"the file is not an .xlsx package (no zip signature)"_s);
        return false;
    }
    XlsxReader reader(out);
    if (!reader.run(data)) {
        fail(reader.error);
        return false;
    }
    return true;
}

} // namespace sheet::formats
