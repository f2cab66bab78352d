/*
 * Writes a workbook as an Excel 97-2003 file: a BIFF8 record stream wrapped in a compound file. A
 * first pass over the cells collects the shared strings, formats, fonts and number formats,
 * because the globals that list them precede the sheets in the stream. The sheets are then written
 * with indexes into those lists, and each sheet's start is patched back into the globals. Lists
 * only grow during the first pass; an entry added later would have an index but no record.
 */
#include "sheet/formats/XlsFormat.h"

#include "sheet/formats/CompoundFile.h"
#include "sheet/formats/TextFormats.h"
#include "sheet/formats/XlsRecords.h"
#include "sheet/formula/Formula.h"
#include "sheet/model/Workbook.h"

#include <QHash>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace sheet::formats {

using namespace xls;

namespace {

// Builds the whole stream in one run() call. It refers to the workbook without owning it, so the
// book must outlive the writer and stay unchanged while run() visits its cells twice.
class BiffWriter
{
public:
    explicit BiffWriter(const Workbook &book) : m_book(book) {}
    QByteArray run();

private:
    struct Font
    {
        QString name;
        double size;
        bool bold, italic, underline, strike;
        bool operator==(const Font &) const = default;
    };
    void record(QByteArray &out, quint16 id, const QByteArray &data);
    int xfOf(const Cell &cell);
    int fontOf(const CellFormat &f);
    int numberFormatOf(const QString &code);
    void writeGlobals(QByteArray &out, std::vector<qsizetype> &boundPositions);
    void writeSst(QByteArray &out);
    void writeSheet(QByteArray &out, int index);

    const Workbook &m_book;
    std::vector<QString> m_strings;
    // Maps a text to its position in m_strings, which is the index LABELSST records store.
    QHash<QString, quint32> m_stringIndex;
    // Counts text cells with repeats, while m_strings holds distinct texts: cells a, b, a give a
    // total of 3 and 2 strings.
    quint32 m_stringTotal = 0;
    std::vector<CellFormat> m_formats;    // XF 16 + i
    std::vector<Font> m_fonts;            // font records 5 + i
    std::vector<QString> m_numberFormats; // FORMAT 164 + i
};

// Frames data with a four-byte header, id then length. Nothing is split here, so callers must keep
// data within the record limit; writeSst does its own splitting into CONTINUE records.
void BiffWriter::record(QByteArray &out, quint16 id, const QByteArray &data)
{
    put16(out, id);
    put16(out, quint16(data.size()));
    out.append(data);
}

// Returns the format's fixed id for a built-in code, otherwise a position in m_numberFormats
// counted from 164. The first custom code gets 164, the next new one 165, and a repeated code gets
// its earlier id.
int BiffWriter::numberFormatOf(const QString &code)
{
    static const std::pair<const char16_t *, int> builtin[] = {
        {u"General", 0}, {u"0", 1},      {u"0.00", 2},      {u"#,##0", 3}, {u"#,##0.00", 4},
        {u"0%", 9},      {u"0.00%", 10}, {u"0.00E+00", 11}, {u"@", 49},
    };
    for (const auto &[c, id] : builtin)
        if (code == QStringView(c))
            return id;
    for (size_t i = 0; i < m_numberFormats.size(); ++i)
        if (m_numberFormats[i] == code)
            return 164 + int(i);
    m_numberFormats.push_back(code);
    return 164 + int(m_numberFormats.size() - 1);
}

int BiffWriter::fontOf(const CellFormat &f)
{
    Font font{f.fontName(), f.fontSize(), f.bold(), f.italic(), f.underline(), f.strikeOut()};
    // A font with nothing set maps to font 0, one of the plain fonts writeGlobals puts first.
    if (font == Font{QString(), 0, false, false, false, false})
        return 0;
    for (size_t i = 0; i < m_fonts.size(); ++i)
        if (m_fonts[i] == font)
            return 5 + int(i);
    m_fonts.push_back(font);
    return 5 + int(m_fonts.size() - 1);
}

// Gives the XF index of a cell, adding its format to m_formats when new. run() calls it to fill
// the list and writeSheet calls it to look up, so the same cell must yield the same format both
// times.
int BiffWriter::xfOf(const Cell &cell)
{
    CellFormat f = cell.format();
    // Dates are stored as plain numbers, so under General they would show as a serial number. A
    // colon in the date's text selects the format that includes the time.
    if (cell.value().isDateTime() && f.numberFormat() == u"General")
        f.setNumberFormat(dateTimeText(cell.value().numberValue()).contains(u':') ? u"yyyy-mm-dd hh:mm:ss"_s
                                                                                  : u"yyyy-mm-dd"_s);
    // 15 is the default cell XF, written right after the 15 style XFs 0 to 14; the collected
    // formats follow from 16.
    if (f.isDefault())
        return 15;
    for (size_t i = 0; i < m_formats.size(); ++i)
        if (m_formats[i] == f)
            return 16 + int(i);
    m_formats.push_back(f);
    return 16 + int(m_formats.size() - 1);
}

void BiffWriter::writeSst(QByteArray &out)
{
    // The table and its CONTINUE records; a record holds at most 8224 bytes.
    constexpr qsizetype Max = 8224;
    // Strings per EXTSST entry, growing with the table so the index stays small: 1000 strings give
    // 8 per entry and 125 entries, 2560 give 21 and 122.
    const quint16 bucket = quint16(qMax<size_t>(8, m_strings.size() / 128 + 1));
    QByteArray ext;
    put16(ext, bucket);
    QByteArray rec;
    put32(rec, m_stringTotal);
    put32(rec, quint32(m_strings.size()));
    quint16 recordId = rSST;
    // The first flush emits the SST record and later ones emit CONTINUE, since recordId changes
    // after the first.
    auto flush = [&] {
        record(out, recordId, rec);
        rec.clear();
        recordId = rCONTINUE;
    };
    for (size_t i = 0; i < m_strings.size(); ++i) {
        const QString &s = m_strings[i];
        bool compressed = true;
        for (QChar c : s)
            compressed = compressed && c.unicode() < 0x100;
        const int charSize = compressed ? 1 : 2;
        // A string's three-byte header must share a record with its first character. With 8221
        // bytes used, 3 remain and a Latin-1 string needs 4, so it starts in the next record.
        if (Max - rec.size() < 3 + charSize)
            flush();
        if (i % bucket == 0) {
            // Position of the string in the whole stream, then within its record. Both add 4 for
            // the record header, which flush has not written yet; out must therefore be the full
            // stream from its beginning.
            put32(ext, quint32(out.size() + 4 + rec.size()));
            put16(ext, quint16(4 + rec.size()));
            put16(ext, 0);
        }
        put16(rec, quint16(s.size()));
        rec.append(char(compressed ? 0 : 1));
        qsizetype done = 0;
        while (done < s.size()) {
            // Whole characters only: with one byte left, a UTF-16 string gets a fit of 0 and moves
            // on rather than splitting a character.
            qsizetype fit = (Max - rec.size()) / charSize;
            if (fit == 0) {
                flush();
                // A CONTINUE record that resumes in the middle of a string starts by repeating the
                // flags byte. That leaves 8223 bytes, room for 8223 one-byte or 4111 two-byte
                // characters.
                rec.append(char(compressed ? 0 : 1));
                fit = (Max - 1) / charSize;
            }
            const qsizetype take = qMin(fit, s.size() - done);
            for (qsizetype k = 0; k < take; ++k) {
                const ushort u = s[done + k].unicode();
                if (compressed)
                    rec.append(char(quint8(u)));
                else
                    put16(rec, u);
            }
            done += take;
        }
    }
    flush();
    record(out, rEXTSST, ext);
}

// Writes the globals substream and notes in boundPositions where each sheet's offset must be
// filled in. The order of fonts, formats and XFs fixes the indexes that cells and XFs refer to.
void BiffWriter::writeGlobals(QByteArray &out, std::vector<qsizetype> &boundPositions)
{
    QByteArray d;
    auto rec = [&](quint16 id) {
        record(out, id, d);
        d.clear();
    };
    // BOF: BIFF8, workbook globals.
    put16(d, 0x0600);
    put16(d, 0x0005);
    put16(d, 0x0DBB);
    put16(d, 0x07CC);
    put32(d, 0);
    put32(d, 0x06);
    rec(rBOF);
    put16(d, 1200);
    rec(rCODEPAGE);
    // WINDOW1: position and size, visible tabs, the active sheet.
    put16(d, 0x0168);
    put16(d, 0x001E);
    put16(d, 0x4000);
    put16(d, 0x2000);
    put16(d, 0x0038);
    put16(d, quint16(m_book.activeSheetIndex()));
    put16(d, 0);
    put16(d, 1);
    put16(d, 0x0258);
    rec(rWINDOW1);
    // 0 selects the 1900 date system for the serial numbers in cells.
    put16(d, 0);
    rec(rDATEMODE);
    auto font = [&](const Font &f) {
        // Height is in twentieths of a point, so 12 points give 240; a size of 0 or less falls
        // back to 10 points, or 200.
        put16(d, quint16(qRound((f.size > 0 ? f.size : 10.0) * 20)));
        put16(d, quint16((f.italic ? 0x02 : 0) | (f.strike ? 0x08 : 0)));
        put16(d, 0x7FFF);
        put16(d, f.bold ? 700 : 400);
        put16(d, 0);
        d.append(char(f.underline ? 1 : 0));
        d.append(char(0));
        d.append(char(1));
        d.append(char(0));
        putString16(d, f.name.isEmpty() ? u"Arial"_s : f.name.left(255), false);
        rec(rFONT);
    };
    const Font plain{QString(), 0, false, false, false, false};
    // These four take indexes 0 to 3. BIFF skips index 4, so the fifth record, m_fonts[0], is font
    // 5, as fontOf counts.
    for (int i = 0; i < 4; ++i)
        font(plain);
    for (const Font &f : m_fonts)
        font(f);
    for (size_t i = 0; i < m_numberFormats.size(); ++i) {
        put16(d, quint16(164 + i));
        putString16(d, m_numberFormats[i].left(255), true);
        rec(rFORMAT);
    }
    auto xf = [&](int fontIndex, int formatIndex, bool style, quint8 align) {
        put16(d, quint16(fontIndex));
        put16(d, quint16(formatIndex));
        put16(d, style ? 0xFFF5 : 0x0001);
        d.append(char(align));
        d.append(char(0));
        d.append(char(0));
        d.append(char(style ? 0x00 : 0xF8));
        put32(d, 0);
        put32(d, 0);
        put16(d, 0x20C0);
        rec(rXF);
    };
    for (int i = 0; i < 15; ++i)
        xf(0, 0, true, 0x20);
    xf(0, 0, false, 0x20);
    for (const CellFormat &f : m_formats) {
        // Horizontal alignment takes bits 0 to 2, wrapping bit 3, vertical alignment the bits from
        // 4. Horizontal value 2 with wrapping and Center gives 2 + 8 + 16 = 0x1A. The horizontal
        // enum value is stored as it is, so renumbering that enum would change the files.
        const quint8 align = quint8(int(f.horizontalAlignment()) & 0x07) | (f.wrapText() ? 0x08 : 0) |
                             quint8((f.verticalAlignment() == VerticalAlignment::Top      ? 0
                                     : f.verticalAlignment() == VerticalAlignment::Center ? 1
                                                                                          : 2)
                                    << 4);
        // Both calls must only find existing entries here, because the FONT and FORMAT records are
        // already out; run() registers them beforehand.
        xf(fontOf(f), numberFormatOf(f.numberFormat()), false, align);
    }
    put16(d, 0x8000);
    d.append(char(0));
    d.append(char(char(-1)));
    rec(rSTYLE);
    for (int i = 0; i < m_book.sheetCount(); ++i) {
        // The offset field comes first in the record, 4 bytes past its header: with 1000 bytes in
        // out it lies at 1004. The zero written there is replaced in run().
        boundPositions.push_back(out.size() + 4);
        put32(d, 0);
        d.append(char(0));
        d.append(char(0));
        putString16(d, m_book.sheet(i)->name(), false);
        rec(rBOUNDSHEET);
    }
    // References to sheets go through one entry per sheet of the workbook itself.
    put16(d, quint16(m_book.sheetCount()));
    put16(d, 0x0401);
    rec(rSUPBOOK);
    put16(d, quint16(m_book.sheetCount()));
    // Each entry names one sheet as both first and last, so entry n refers to sheet n.
    for (int i = 0; i < m_book.sheetCount(); ++i) {
        put16(d, 0);
        put16(d, quint16(i));
        put16(d, quint16(i));
    }
    rec(rEXTERNSHEET);
    writeSst(out);
    rec(rEOF);
}

// Appends one sheet's substream. Each rec call clears d, so every record starts from an empty
// buffer.
void BiffWriter::writeSheet(QByteArray &out, int index)
{
    const Sheet *sheet = m_book.sheet(index);
    QByteArray d;
    auto rec = [&](quint16 id) {
        record(out, id, d);
        d.clear();
    };
    put16(d, 0x0600);
    // 0x0010 marks a worksheet, where the globals have 0x0005.
    put16(d, 0x0010);
    put16(d, 0x0DBB);
    put16(d, 0x07CC);
    put32(d, 0);
    put32(d, 0x06);
    rec(rBOF);
    for (const auto &[column, width] : sheet->columnWidths()) {
        put16(d, quint16(column));
        put16(d, quint16(column));
        // Widths are in 1/256 of a character: 10 becomes 2560. The bound keeps a large width from
        // wrapping in 16 bits.
        put16(d, quint16(qBound(0, qRound(width * 256), 0xFFFF)));
        put16(d, 15);
        put16(d, 0x0002);
        put16(d, 0);
        rec(rCOLINFO);
    }
    const CellRange used = sheet->usedRange();
    put32(d, used.isValid() ? quint32(used.top) : 0);
    // The ends are exclusive: a last row index of 9 is stored as 10. An empty sheet stores zeros.
    put32(d, used.isValid() ? quint32(used.bottom + 1) : 0);
    put16(d, used.isValid() ? quint16(used.left) : 0);
    put16(d, used.isValid() ? quint16(used.right + 1) : 0);
    put16(d, 0);
    rec(rDIMENSIONS);

    const auto &rows = sheet->rows();
    // Rows go in blocks of 32: the blocks' ROW records, then their cells.
    size_t i = 0;
    while (i < rows.size()) {
        // Rows 0 and 31 fall in block 0, row 40 in block 1. Grouping compares neighbours only, so
        // rows must be in ascending order; likewise front() and back() below give the column span
        // only if cells are in column order.
        const int block = rows[i].index() / 32;
        size_t j = i;
        while (j < rows.size() && rows[j].index() / 32 == block)
            ++j;
        for (size_t k = i; k < j; ++k) {
            const Row &row = rows[k];
            const auto h = sheet->rowHeights().find(row.index());
            const bool custom = h != sheet->rowHeights().end();
            put16(d, quint16(row.index()));
            put16(d, row.cells().empty() ? 0 : quint16(row.cells().front().column()));
            put16(d, row.cells().empty() ? 0 : quint16(row.cells().back().column() + 1));
            // Heights are in twentieths of a point, so 15 points give 300. Rows without their own
            // height store 0x00FF and leave the 0x40 flag clear.
            put16(d, custom ? quint16(qBound(0, qRound(h->second * 20), 0x7FFF)) : 0x00FF);
            put16(d, 0);
            put16(d, 0);
            put16(d, quint16(0x0100 | (custom ? 0x40 : 0)));
            put16(d, 0x000F);
            rec(rROW);
        }
        for (size_t k = i; k < j; ++k) {
            const Row &row = rows[k];
            for (const Cell &cell : row.cells()) {
                const int xf = xfOf(cell);
                const Value v = cell.value();
                // Row, column and XF index open every kind of cell record written below.
                auto head = [&] {
                    put16(d, quint16(row.index()));
                    put16(d, quint16(cell.column()));
                    put16(d, quint16(xf));
                };
                QByteArray tokens;
                // If the formula cannot be encoded, or its tokens exceed 1800 bytes, control
                // passes to the second switch and no formula is stored; a numeric result then
                // becomes a plain NUMBER record.
                if (const Formula *f = Formula::of(cell);
                    f && encodeFormula(f->tree(), m_book, tokens, false) && tokens.size() <= 1800) {
                    head();
                    QString stringResult;
                    bool hasString = false;
                    // The cached result fills exactly 8 bytes. A number is stored as a double;
                    // other kinds end in FF FF, have their type in the first byte and any boolean
                    // or error value in the third. Lengths are passed explicitly because the
                    // literals contain zero bytes.
                    switch (v.kind()) {
                    case ValueKind::Number:
                    case ValueKind::DateTime:
                        putDouble(d, v.numberValue());
                        break;
                    case ValueKind::Text:
                        if (v.textValue().isEmpty()) {
                            d.append("\x03\0\0\0\0\0\xFF\xFF", 8);
                        } else {
                            // Type 0 says the text follows in a STRING record, which must come
                            // directly after this FORMULA record.
                            d.append("\0\0\0\0\0\0\xFF\xFF", 8);
                            stringResult = v.textValue().left(32767);
                            hasString = true;
                        }
                        break;
                    case ValueKind::Boolean:
                        d.append("\x01\0", 2);
                        d.append(char(v.booleanValue() ? 1 : 0));
                        d.append("\0\0\0\xFF\xFF", 5);
                        break;
                    case ValueKind::Error:
                        d.append("\x02\0", 2);
                        d.append(char(errorCodeByte(v.errorCode())));
                        d.append("\0\0\0\xFF\xFF", 5);
                        break;
                    case ValueKind::Empty:
                        d.append("\x03\0\0\0\0\0\xFF\xFF", 8);
                        break;
                    }
                    put16(d, 0);
                    put32(d, 0);
                    put16(d, quint16(tokens.size()));
                    d.append(tokens);
                    rec(rFORMULA);
                    if (hasString) {
                        // A long result does not fit one record; it is cut there.
                        putString16(d, stringResult.left(4000), true);
                        rec(rSTRING);
                    }
                    continue;
                }
                switch (v.kind()) {
                case ValueKind::Empty:
                    head();
                    rec(rBLANK);
                    break;
                case ValueKind::Number:
                case ValueKind::DateTime:
                    head();
                    putDouble(d, v.numberValue());
                    rec(rNUMBER);
                    break;
                case ValueKind::Text:
                    head();
                    put32(d, m_stringIndex.value(v.textValue().left(32767)));
                    rec(rLABELSST);
                    break;
                case ValueKind::Boolean:
                case ValueKind::Error:
                    head();
                    // The second byte tells how to read the first: 0 for a boolean, 1 for an error
                    // code.
                    d.append(char(v.isBoolean() ? (v.booleanValue() ? 1 : 0) : errorCodeByte(v.errorCode())));
                    d.append(char(v.isBoolean() ? 0 : 1));
                    rec(rBOOLERR);
                    break;
                }
            }
        }
        i = j;
    }
    const bool active = index == m_book.activeSheetIndex();
    // Only the active sheet gets the extra flag bits, matching the index written in WINDOW1.
    put16(d, active ? 0x06B6 : 0x00B6);
    put16(d, 0);
    put16(d, 0);
    put32(d, 0x40);
    put16(d, 0);
    put16(d, 0);
    put32(d, 0);
    rec(rWINDOW2);
    rec(rEOF);
}

// Collects, writes the globals, then writes the sheets in the order of their BOUNDSHEET records.
QByteArray BiffWriter::run()
{
    // Strings and formats first: the globals list them before the sheets.
    for (int s = 0; s < m_book.sheetCount(); ++s) {
        for (const Row &row : m_book.sheet(s)->rows()) {
            for (const Cell &cell : row.cells()) {
                // Called only to register the format; the index is looked up again in writeSheet.
                xfOf(cell);
                if (!cell.hasFormula() && cell.value().isText()) {
                    // The cut must match the one in writeSheet, or a long text would not be found
                    // in m_stringIndex.
                    const QString text = cell.value().textValue().left(32767);
                    ++m_stringTotal;
                    if (!m_stringIndex.contains(text)) {
                        m_stringIndex.insert(text, quint32(m_strings.size()));
                        m_strings.push_back(text);
                    }
                }
            }
        }
    }
    for (const CellFormat &f : m_formats) {
        fontOf(f);
        numberFormatOf(f.numberFormat());
    }
    QByteArray out;
    std::vector<qsizetype> bounds;
    writeGlobals(out, bounds);
    for (int s = 0; s < m_book.sheetCount(); ++s) {
        // Must run before writeSheet, while the size of out is still the position where this
        // sheet's BOF will start. Positions are kept as offsets because out may move in memory as
        // it grows.
        qToLittleEndian<quint32>(quint32(out.size()), out.data() + bounds[size_t(s)]);
        writeSheet(out, s);
    }
    return out;
}

} // namespace

// Returns empty bytes and sets the reason when a sheet exceeds the format's limits, so reason must
// point to a string. Checking first matters because the writer narrows row and column indexes to
// 16 bits.
QByteArray XlsFormat::toBytes(const Workbook &book, QString *reason)
{
    for (int i = 0; i < book.sheetCount(); ++i) {
        const Sheet *s = book.sheet(i);
        if (s->lastRowIndex() >= MaxRows || s->lastColumnIndex() >= MaxColumns) {
            *reason = u"the sheet \""_s + s->name() + u"\" uses "_s + QString::number(s->lastRowIndex() + 1) +
                      u" rows and "_s + QString::number(s->lastColumnIndex() + 1) +
                      u" columns; the Excel 97-2003 format holds at most 65,536 rows and 256 columns"_s;
            return {};
        }
    }
    BiffWriter writer(book);
    return buildCompoundFile(u"Workbook"_s, writer.run());
}

bool XlsFormat::writeFile(const Workbook &book, const QString &path)
{
    QString reason;
    const QByteArray bytes = toBytes(book, &reason);
    // Empty bytes mean that toBytes failed, so nothing is written to path in that case.
    if (bytes.isEmpty() || !writeBytesTo(path, bytes, &reason)) {
        fail(reason);
        return false;
    }
    return true;
}

} // namespace sheet::formats
