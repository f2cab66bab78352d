/*
 * Loads a binary workbook into BookData. The format's entry point checks the container, takes the
 * workbook stream out of it and hands it to a reader that lives for that one file. The reader
 * first goes through the global records, which fill tables of strings, fonts, formats and sheet
 * positions, and then jumps to each worksheet, whose cell records refer to those tables by index.
 * The globals therefore have to be complete before a sheet is read. Failures leave a message in
 * the reader, which the entry point passes on.
 */
#include "sheet/formats/XlsFormat.h"

#include "sheet/formats/CompoundFile.h"
#include "sheet/formats/XlsRecords.h"
#include "sheet/model/NumberFormat.h"

#include <QHash>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace sheet::formats {

using namespace xls;

namespace {

// Unpacks a number squeezed into 32 bits. Bit 1 selects a signed 30-bit integer, otherwise the
// upper 30 bits are the top of a double; bit 0 divides by 100. So 0xC0E7 is 12345 / 100 = 123.45,
// and 0x3FF00000 is 1.0. The shift is done on a signed value to keep negative integers negative.
double decodeRk(quint32 rk)
{
    double v;
    if (rk & 2) {
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 1) ? v / 100.0 : v;
}

// A view into the stream, not a copy: data is valid only as long as the stream's bytes are.
struct Record
{
    quint16 id = 0;
    const char *data = nullptr;
    qsizetype size = 0;
};

// Reads one workbook stream. It keeps references to the stream and the output, so both must
// outlive it, and its tables fill up as it goes, so an instance serves a single run. After run
// gives false, error holds the reason.
class BiffReader
{
public:
    BiffReader(const QByteArray &stream, BookData &out) : m_s(stream), m_out(out) {}
    bool run();
    QString error;

private:
    bool next(qsizetype &pos, Record *r);
    QString bytesToString(const char *p, qsizetype n);
    QString readString(Cursor &c, bool longCount);
    bool readGlobals();
    bool readSheet(quint32 offset, SheetData &sd);
    void readSst(qsizetype &pos, Record first);
    const CellFormat &formatOf(int xf);
    bool isDate(int xf);
    std::optional<QString> decodeFormula(const char *p, qsizetype n, int row, int column, bool shared);
    std::optional<QString> externSheetName(int ixti) const;

    struct Font
    {
        QString name;
        double size = 0;
        bool bold = false, italic = false, underline = false, strike = false;
    };
    // An XF record as stored: font and format are indexes resolved later by formatOf. The low
    // three bits of align are the horizontal alignment, and bit 3 is text wrapping.
    struct Xf
    {
        int font = 0;
        int format = 0;
        quint8 align = 0;
    };

    const QByteArray &m_s;
    BookData &m_out;
    // Set from the first BOF record. It decides how strings are laid out and whether formulas are
    // decoded at all.
    bool m_biff8 = true;
    int m_codepage = 1252;
    // Used for BIFF5 text only. While it is empty, bytes are taken as Latin-1.
    std::optional<QStringDecoder> m_decoder;
    // Days added to date cells; not zero only for workbooks that count from 1904.
    double m_dateOffset = 0;
    std::vector<QString> m_sst;
    std::vector<Font> m_fonts;
    std::vector<Xf> m_xfs;
    QHash<int, QString> m_formats;
    // Filled as a whole by the first formatOf call and parallel to m_xfs.
    std::vector<CellFormat> m_xfFormats;
    // One answer per XF, worked out on demand: -1 not yet known, 0 no date, 1 date.
    std::vector<signed char> m_xfDate;
    struct Bound
    {
        QString name;
        quint32 offset;
        int type;
    };
    // Holds charts and macro sheets too, because the file's sheet indexes count them.
    std::vector<Bound> m_bounds;
    // One flag per SUPBOOK record, in file order: true when it stands for this workbook itself.
    std::vector<bool> m_supbookSelf;
    std::vector<int> m_xti; // extern sheet index -> sheet index (or -1)
    // An index into m_bounds, which run translates to an index among the loaded sheets.
    int m_active = 0;
    // Counts over all sheets, since the limit applies to the file.
    qint64 m_cells = 0;
};

// Reads the record at pos, a four-byte header with id and length and then the body, and moves pos
// behind it. False means either the end of the stream or a record that runs past it; pos and the
// stream position then stay as they were.
bool BiffReader::next(qsizetype &pos, Record *r)
{
    if (pos + 4 > m_s.size())
        return false;
    r->id = qFromLittleEndian<quint16>(m_s.constData() + pos);
    const quint16 len = qFromLittleEndian<quint16>(m_s.constData() + pos + 2);
    if (pos + 4 + len > m_s.size())
        return false;
    r->data = m_s.constData() + pos + 4;
    r->size = len;
    pos += 4 + len;
    return true;
}

QString BiffReader::bytesToString(const char *p, qsizetype n)
{
    if (m_biff8 || !m_decoder)
        return QString::fromLatin1(p, n);
    return m_decoder->decode(QByteArrayView(p, n));
}

// A string of the record: BIFF8 with its flags byte, BIFF5 as code page bytes.
QString BiffReader::readString(Cursor &c, bool longCount)
{
    if (m_biff8)
        return readBiff8String(c, longCount);
    // BIFF5 strings are a count and then one byte per unit. A count beyond the end of the record
    // is cut to the bytes that are there.
    const int cch = longCount ? c.u16() : c.u8();
    const qsizetype n = qMin<qsizetype>(cch, c.left());
    QString s = bytesToString(c.ptr(), n);
    c.skip(n);
    return s;
}

// Fills m_sst from the SST record and the CONTINUE records behind it, and leaves pos on the first
// record after them. The pieces are read through avail, byte and word, which cross from one piece
// to the next unnoticed; only character data needs care at a boundary.
void BiffReader::readSst(qsizetype &pos, Record first)
{
    // The table runs on in CONTINUE records; a string's characters may break at a
    // record boundary, where a new flags byte says how the rest is stored.
    std::vector<std::pair<const char *, qsizetype>> parts{{first.data, first.size}};
    qsizetype p = pos;
    Record r;
    while (true) {
        // A copy of the position is advanced, so a record that is not CONTINUE stays unread for
        // the caller.
        qsizetype q = p;
        if (!next(q, &r) || r.id != rCONTINUE)
            break;
        parts.push_back({r.data, r.size});
        p = q;
    }
    pos = p;
    size_t part = 0;
    // Skips the two counts at the head of the table; the second, the number of distinct strings,
    // is read below.
    qsizetype off = 8;
    // Bytes left in the current piece. It first steps over used-up and empty pieces, so 0 means
    // that the whole table is exhausted. Since it can change part and off, it has to be called
    // before they are used to form a pointer.
    auto avail = [&]() -> qsizetype {
        while (part < parts.size() && off >= parts[part].second) {
            ++part;
            off = 0;
        }
        return part < parts.size() ? parts[part].second - off : 0;
    };
    auto byte = [&]() -> int {
        if (avail() <= 0)
            return -1;
        return quint8(parts[part].first[off++]);
    };
    auto word = [&]() -> int {
        int lo = byte(), hi = byte();
        return lo < 0 || hi < 0 ? -1 : lo | (hi << 8);
    };
    const quint32 unique = first.size >= 8 ? qFromLittleEndian<quint32>(first.data + 4) : 0;
    // The count comes from the file, so the memory set aside in advance is capped at about a
    // million entries.
    m_sst.reserve(qMin<quint32>(unique, 1u << 20));
    // Cells refer to strings by position, so the entries must be stored in order without gaps. If
    // the data ends early, the strings read so far stay.
    for (quint32 i = 0; i < unique; ++i) {
        const int cch = word();
        int flags = byte();
        if (cch < 0 || flags < 0)
            break;
        int runs = 0;
        qint64 ext = 0;
        // Flag 0x08 announces formatting runs and 0x04 extra data. Their sizes stand before the
        // characters, but the data itself follows them.
        if (flags & 0x08)
            runs = word();
        if (flags & 0x04) {
            const int a = word(), b = word();
            ext = qint64(quint32(a) | (quint32(b) << 16));
        }
        QString s;
        s.reserve(cch);
        int remaining = cch;
        bool first = true;
        while (remaining > 0) {
            if (!first || avail() == 0) {
                if (avail() == 0)
                    break;
                if (!first) {
                    // For example, a string of 10 one-byte characters with 4 bytes left in its
                    // record gives 4 here; the next record's flags byte may then announce two-byte
                    // units, and the other 6 take 12 bytes.
                    flags = byte();
                    if (flags < 0)
                        break;
                }
            }
            first = false;
            const bool wide = flags & 0x01;
            const qsizetype here = avail();
            if (here <= 0)
                break;
            const int take = int(qMin<qsizetype>(remaining, wide ? here / 2 : here));
            const char *d = parts[part].first + off;
            if (wide) {
                for (int k = 0; k < take; ++k)
                    s += QChar(qFromLittleEndian<quint16>(d + 2 * k));
                off += 2 * take;
            } else {
                s += QLatin1StringView(d, take);
                off += take;
            }
            remaining -= take;
            if (take == 0 && remaining > 0 && avail() > 0)
                break; // half a character: damaged
        }
        // Each run takes 4 bytes, so 3 runs and 20 extra bytes make 32 to pass over. Without this
        // the next string would start in the wrong place. No flags byte is expected when this data
        // crosses a record boundary.
        qint64 skip = qint64(runs) * 4 + ext;
        while (skip > 0 && avail() > 0) {
            const qsizetype k = qMin<qint64>(skip, avail());
            off += k;
            skip -= k;
        }
        m_sst.push_back(std::move(s));
        if (avail() == 0 && part >= parts.size())
            break;
    }
}

// Collects the workbook-wide records up to EOF, and only EOF counts as success. Record order
// matters in places: the BOF sets the string layout for the records after it, and EXTERNSHEET
// relies on the SUPBOOK flags gathered before it.
bool BiffReader::readGlobals()
{
    qsizetype pos = 0;
    Record r;
    // The other three ids are the BOF records of older versions; they are let through here so that
    // the next test can name the real reason.
    if (!next(pos, &r) || (r.id != rBOF && r.id != 0x0009 && r.id != 0x0209 && r.id != 0x0409)) {
        error = u"the workbook stream does not start with a BOF record"_s;
        return false;
    }
    if (r.id != rBOF || r.size < 4) {
        error = u"the workbook was written in a format older than 1995"_s;
        return false;
    }
    const quint16 version = qFromLittleEndian<quint16>(r.data);
    m_biff8 = version == 0x0600;
    if (!m_biff8 && version != 0x0500) {
        error = u"the workbook's BIFF version is not supported"_s;
        return false;
    }
    while (next(pos, &r)) {
        Cursor c(r.data, r.size);
        switch (r.id) {
        case rEOF:
            return true;
        case rFILEPASS:
            error = u"the workbook is password-protected"_s;
            return false;
        case rCODEPAGE: {
            m_codepage = c.u16();
            // BIFF8 strings carry their own encoding, and 1200 stands for UTF-16, so neither needs
            // a decoder. Page 949 asks for "windows-949"; if Qt has no such decoder, m_decoder
            // stays empty and text is read as Latin-1.
            if (!m_biff8 && m_codepage != 1200) {
                const QByteArray name = m_codepage == 0x8000 ? QByteArray("macintosh")
                                                             : "windows-" + QByteArray::number(m_codepage);
                QStringDecoder d(name.constData());
                if (d.isValid())
                    m_decoder.emplace(std::move(d));
            }
            break;
        }
        case rDATEMODE:
            // The 1904 calendar starts 1,462 days after the 1900 one: a stored 0 becomes 1462,
            // which is 1 January 1904.
            m_dateOffset = c.u16() == 1 ? 1462 : 0;
            break;
        case rWINDOW1:
            c.skip(10);
            m_active = c.u16();
            break;
        case rFONT: {
            Font f;
            // Heights are in twentieths of a point, so 200 is 10 points.
            f.size = c.u16() / 20.0;
            const quint16 grbit = c.u16();
            f.italic = grbit & 0x02;
            f.strike = grbit & 0x08;
            c.u16();
            f.bold = c.u16() >= 700;
            c.u16();
            f.underline = c.u8() != 0;
            c.skip(3);
            f.name = readString(c, false);
            m_fonts.push_back(f);
            // XF records count as if a font 4 existed, so a copy fills the gap and the fifth
            // stored font lands at index 5.
            if (m_fonts.size() == 4)
                m_fonts.push_back(f); // index 4 is never stored
            break;
        }
        case rFORMAT: {
            const int id = c.u16();
            // The character count has 16 bits in BIFF8 and 8 bits in BIFF5.
            m_formats.insert(id, readString(c, m_biff8));
            break;
        }
        case rXF: {
            Xf x;
            x.font = c.u16();
            x.format = c.u16();
            c.u16();
            x.align = c.u8();
            m_xfs.push_back(x);
            break;
        }
        case rBOUNDSHEET: {
            Bound b;
            // The offset counts from the start of the workbook stream, which is where readSheet
            // begins.
            b.offset = c.u32();
            c.u8();
            b.type = c.u8();
            b.name = readString(c, false);
            m_bounds.push_back(b);
            break;
        }
        case rSUPBOOK:
            // A reference to the workbook itself is exactly 4 bytes long and ends in 01 04. The
            // size is tested first, so the two bytes exist.
            m_supbookSelf.push_back(r.size == 4 && quint8(r.data[2]) == 0x01 && quint8(r.data[3]) == 0x04);
            break;
        case rEXTERNSHEET:
            if (m_biff8) {
                const int n = c.u16();
                for (int i = 0; i < n && c.has(6); ++i) {
                    const int book = c.u16();
                    // Read as signed, because a deleted sheet is stored as a negative number,
                    // which externSheetName refuses.
                    const qint16 first = qint16(c.u16());
                    c.u16();
                    const bool self = book < int(m_supbookSelf.size()) && m_supbookSelf[size_t(book)];
                    // Entries for other workbooks are kept as -1 rather than dropped, so later
                    // indexes still match.
                    m_xti.push_back(self ? first : -1);
                }
            }
            break;
        case rSST:
            readSst(pos, r);
            // Moves pos past the CONTINUE records that belong to the table.
            break;
        default:
            break;
        }
    }
    error = u"the workbook stream is truncated"_s;
    return false;
}

// The cell format for an XF index, or a shared default if the index is out of range. The first
// call converts the whole table, so it must not come before the fonts, formats and XFs are
// complete. The table is not resized afterwards, so returned references stay valid for the
// reader's life.
const CellFormat &BiffReader::formatOf(int xf)
{
    static const CellFormat none;
    if (xf < 0 || xf >= int(m_xfs.size()))
        return none;
    if (m_xfFormats.empty()) {
        m_xfFormats.resize(m_xfs.size());
        for (size_t i = 0; i < m_xfs.size(); ++i) {
            const Xf &x = m_xfs[i];
            CellFormat f;
            // A format code stored in the file wins over the built-in one with the same number.
            QString code = m_formats.value(x.format);
            if (code.isEmpty())
                code = builtinNumberFormat(x.format);
            if (!code.isEmpty() && code != u"General")
                f.setNumberFormat(code);
            // Font 0 is the workbook's default, so XFs using it set nothing. For other fonts, name
            // and size are stored only where they differ from it.
            if (x.font > 0 && x.font < int(m_fonts.size()) && !m_fonts.empty()) {
                const Font &base = m_fonts[0];
                const Font &fn = m_fonts[size_t(x.font)];
                f.setBold(fn.bold);
                f.setItalic(fn.italic);
                f.setUnderline(fn.underline);
                f.setStrikeOut(fn.strike);
                if (fn.name != base.name)
                    f.setFontName(fn.name);
                if (fn.size != base.size)
                    f.setFontSize(fn.size);
            }
            const int alc = x.align & 0x07;
            // The cast relies on HorizontalAlignment numbering its values 0 to 6 as the file does;
            // 7 is left at the default.
            if (alc <= 6)
                f.setHorizontalAlignment(HorizontalAlignment(alc));
            f.setWrapText(x.align & 0x08);
            // A format equal to the default is stored as none, which cells copy
            // and test for nothing.
            if (!f.isDefault())
                m_xfFormats[i] = f;
        }
    }
    return m_xfFormats[size_t(xf)];
}

// Tells whether numbers under this XF are dates, since the file stores both alike. The answer is
// kept because many cells share few XFs.
bool BiffReader::isDate(int xf)
{
    if (xf < 0 || xf >= int(m_xfs.size()))
        return false;
    if (m_xfDate.empty())
        m_xfDate.assign(m_xfs.size(), -1);
    signed char &d = m_xfDate[size_t(xf)];
    if (d < 0) {
        const int id = m_xfs[size_t(xf)].format;
        const auto it = m_formats.constFind(id);
        d = it != m_formats.constEnd() ? NumberFormat::isDateTimeFormat(*it) : isBuiltinDateFormat(id);
    }
    return d == 1;
}

std::optional<QString> BiffReader::decodeFormula(const char *p, qsizetype n, int row, int column, bool shared)
{
    // BIFF5 lays its tokens out differently, so cells of such files get their stored results only.
    if (!m_biff8)
        return std::nullopt;
    return xls::decodeFormula(p, n, row, column, shared, [this](int ixti) { return externSheetName(ixti); });
}

// The sheet of this workbook an index of EXTERNSHEET names, by the name it is loaded under.
std::optional<QString> BiffReader::externSheetName(int ixti) const
{
    if (ixti < 0 || ixti >= int(m_xti.size()))
        return std::nullopt;
    // Negative for other workbooks and deleted sheets. The formula then cannot be decoded, and its
    // cell keeps the stored value.
    const int s = m_xti[size_t(ixti)];
    if (s < 0 || s >= int(m_bounds.size()))
        return std::nullopt;
    const QString clean = sanitizeSheetName(m_bounds[size_t(s)].name);
    return clean.isEmpty() ? m_bounds[size_t(s)].name : clean;
}

// Reads one sheet's records from its BOF to its EOF in a single pass. Two things are settled
// later: a formula's text result arrives in a following STRING record, and shared formulas are
// applied at EOF. Both remember cells by index, since growing sd.cells would invalidate pointers.
bool BiffReader::readSheet(quint32 offset, SheetData &sd)
{
    qsizetype pos = offset;
    Record r;
    if (!next(pos, &r) || r.id != rBOF) {
        error = u"the sheet \""_s + sd.name + u"\" does not start with a BOF record"_s;
        return false;
    }
    // A formula cell that only points to a shared formula: cell is its index in sd.cells, and the
    // anchor is the position its token names.
    struct SharedRef
    {
        int cell;
        int row;
        int column;
        int anchorRow;
        int anchorColumn;
    };
    std::vector<SharedRef> sharedUsers;
    // The inclusive range a shared formula covers, with its own copy of the tokens.
    struct SharedFormula
    {
        int r1, r2, c1, c2;
        QByteArray tokens;
    };
    std::vector<SharedFormula> sharedFormulas;
    int pendingString = -1; // the formula cell whose text result comes in a STRING record
    // Appends a cell with its format, or gives null once the file's limit is passed; run then
    // supplies the message. The pointer holds only until the next cell is added.
    auto addCell = [&](int row, int column, int xf) -> CellData * {
        if (++m_cells > MaxCellsPerFile)
            return nullptr;
        CellData &c = sd.cells.emplace_back();
        c.row = row;
        c.column = column;
        c.format = formatOf(xf);
        return &c;
    };
    // The calendar offset is added to dates only; a plain number must stay as stored.
    auto number = [&](int xf, double v) {
        return isDate(xf) ? Value::dateTime(v + m_dateOffset) : Value::number(v);
    };
    while (next(pos, &r)) {
        Cursor c(r.data, r.size);
        // These records may stand between a formula and its STRING record. Any other record ends
        // the wait, so a stray STRING cannot overwrite an earlier cell.
        if (r.id != rSTRING && r.id != rSHRFMLA && r.id != rARRAY && r.id != rCONTINUE)
            pendingString = -1;
        switch (r.id) {
        case rEOF: {
            // Cells of shared formulas, now that every shared formula is known.
            for (const SharedRef &u : sharedUsers) {
                for (const SharedFormula &f : sharedFormulas) {
                    // The formula belongs to the cell if its range contains the anchor; the first
                    // match is taken.
                    if (u.anchorRow < f.r1 || u.anchorRow > f.r2 || u.anchorColumn < f.c1 ||
                        u.anchorColumn > f.c2)
                        continue;
                    const auto text =
                        decodeFormula(f.tokens.constData(), f.tokens.size(), u.row, u.column, true);
                    // The tokens were decoded for the cell's own position, so an offset of one row
                    // up gives row 4 for a cell in row 5 and row 5 for one in row 6. If decoding
                    // fails, the cell keeps its value.
                    if (text) {
                        sd.cells[size_t(u.cell)].kind = CellData::Kind::Formula;
                        sd.cells[size_t(u.cell)].text = *text;
                    }
                    break;
                }
            }
            return true;
        }
        case rFILEPASS:
            error = u"the workbook is password-protected"_s;
            return false;
        case rDIMENSIONS:
            if (sd.cells.empty()) {
                // Room for the cells at once, bounded by what the rest of the
                // stream can hold (6 bytes a cell at least, in MULRK) and by a
                // million: a larger sheet grows as it is read.
                const qint64 top = m_biff8 ? qint64(c.u32()) : c.u16();
                const qint64 bottom = m_biff8 ? qint64(c.u32()) : c.u16(); // one past the last row
                const int left = c.u16();
                const int right = c.u16(); // one past the last column
                const qint64 cells = qMax<qint64>(0, bottom - top) * qMax(0, right - left);
                // A stated area of 1,000 rows by 20 columns reserves 20,000 cells, provided at
                // least 120,000 bytes of stream remain.
                sd.cells.reserve(size_t(std::min({cells, (m_s.size() - pos) / 6, qint64(1) << 20})));
            }
            break;
        case rCOLINFO: {
            // The end is capped at 255, the format's last column index.
            const int first = c.u16(), last = qMin<int>(c.u16(), 255);
            // Widths are in 1/256 of a character, so 2560 is 10 characters. Bit 0 of the flags
            // marks hidden columns, whose width is not recorded.
            const int width = c.u16();
            c.u16();
            const quint16 grbit = c.u16();
            if (!(grbit & 0x01) && first <= last)
                for (int col = first; col <= last; ++col)
                    sd.columnWidths[col] = width / 256.0;
            break;
        }
        case rROW: {
            const int row = c.u16();
            c.skip(4);
            const quint16 height = c.u16();
            c.skip(4);
            const quint16 grbit = c.u16();
            // Bit 0x40 marks a height set explicitly; other rows are left without an entry. The
            // unit is a twentieth of a point, so 300 gives 15.
            if (grbit & 0x40)
                sd.rowHeights[row] = (height & 0x7FFF) / 20.0;
            break;
        }
        case rNUMBER:
        case rRK: {
            const int row = c.u16(), col = c.u16(), xf = c.u16();
            const double v = r.id == rNUMBER ? c.f64() : decodeRk(c.u32());
            CellData *cell = addCell(row, col, xf);
            if (!cell)
                return false;
            cell->value = number(xf, v);
            break;
        }
        case rMULRK: {
            const int row = c.u16(), col = c.u16();
            // Each cell takes 6 bytes, and a two-byte last column index closes the record, hence
            // the test for 8. Three cells leave 20, 14 and 8 bytes before each turn, and the
            // remaining 2 end the loop.
            for (int i = 0; c.left() >= 8; ++i) {
                const int xf = c.u16();
                const double v = decodeRk(c.u32());
                CellData *cell = addCell(row, col + i, xf);
                if (!cell)
                    return false;
                cell->value = number(xf, v);
            }
            break;
        }
        case rLABELSST: {
            const int row = c.u16(), col = c.u16(), xf = c.u16();
            const quint32 index = c.u32();
            CellData *cell = addCell(row, col, xf);
            if (!cell)
                return false;
            // An index beyond the string table gives an empty text instead of a failure.
            cell->value = Value::text(index < m_sst.size() ? m_sst[index] : QString());
            break;
        }
        case rLABEL:
        case rRSTRING: {
            const int row = c.u16(), col = c.u16(), xf = c.u16();
            CellData *cell = addCell(row, col, xf);
            if (!cell)
                return false;
            cell->value = Value::text(readString(c, true));
            break;
        }
        case rBOOLERR: {
            const int row = c.u16(), col = c.u16(), xf = c.u16();
            const quint8 v = c.u8(), isError = c.u8();
            CellData *cell = addCell(row, col, xf);
            if (!cell)
                return false;
            // One byte holds either a truth value or an error code, and the byte after it says
            // which.
            cell->value = isError ? Value::error(errorFromByte(v)) : Value::boolean(v != 0);
            break;
        }
        case rBLANK:
        case rMULBLANK: {
            const int row = c.u16(), col = c.u16();
            // BLANK holds a single XF index, while MULBLANK ends with a two-byte column index, so
            // its last XF still sees 4 bytes. Blank cells matter only for their format, and those
            // with the default one are dropped; the column still advances past them.
            for (int i = 0; c.left() >= (r.id == rBLANK ? 2 : 4); ++i) {
                const int xf = c.u16();
                if (formatOf(xf).isDefault())
                    continue;
                if (!addCell(row, col + i, xf))
                    return false;
                if (r.id == rBLANK)
                    break;
            }
            break;
        }
        case rFORMULA: {
            const int row = c.u16(), col = c.u16(), xf = c.u16();
            if (!c.has(8))
                break;
            const char *res = c.ptr();
            c.skip(8);
            c.u16();
            c.u32();
            const int cce = c.u16();
            const qsizetype tokens = qMin<qsizetype>(cce, c.left());
            CellData *cell = addCell(row, col, xf);
            if (!cell)
                return false;
            // A result whose top two bytes are both FF is not a number: byte 0 then gives the
            // kind, and byte 2 the truth value or error code.
            if (quint8(res[6]) == 0xFF && quint8(res[7]) == 0xFF) {
                switch (quint8(res[0])) {
                case 0:
                    // The text follows in a STRING record; until it comes, the cell holds an empty
                    // text.
                    pendingString = int(sd.cells.size() - 1);
                    cell->value = Value::text({});
                    break;
                case 1:
                    cell->value = Value::boolean(res[2] != 0);
                    break;
                case 2:
                    cell->value = Value::error(errorFromByte(quint8(res[2])));
                    break;
                default:
                    cell->value = Value::text({});
                    break;
                }
            } else {
                double v;
                std::memcpy(&v, res, 8);
                cell->value = number(xf, v);
            }
            // Token 0x01 names the row and column of a shared formula's anchor. The SHRFMLA record
            // may come after this cell, so the lookup waits for EOF. A cell whose anchor lies in
            // no collected range keeps its value only.
            if (tokens >= 5 && quint8(c.ptr()[0]) == 0x01) {
                const int anchorRow = qFromLittleEndian<quint16>(c.ptr() + 1);
                const int anchorCol = qFromLittleEndian<quint16>(c.ptr() + 3);
                sharedUsers.push_back({int(sd.cells.size() - 1), row, col, anchorRow, anchorCol});
            } else if (const auto text = decodeFormula(c.ptr(), tokens, row, col, false)) {
                cell->kind = CellData::Kind::Formula;
                cell->text = *text;
            }
            break;
        }
        case rSHRFMLA: {
            SharedFormula f;
            // Rows are stored in 16 bits here but columns in 8, unlike in the cell records.
            f.r1 = c.u16();
            f.r2 = c.u16();
            f.c1 = c.u8();
            f.c2 = c.u8();
            c.skip(2);
            const int cce = c.u16();
            f.tokens = QByteArray(c.ptr(), qMin<qsizetype>(cce, c.left()));
            sharedFormulas.push_back(std::move(f));
            break;
        }
        case rSTRING:
            if (pendingString >= 0) {
                sd.cells[size_t(pendingString)].value = Value::text(readString(c, true));
                pendingString = -1;
            }
            break;
        default:
            break;
        }
    }
    error = u"the sheet \""_s + sd.name + u"\" is truncated"_s;
    return false;
}

// Reads the globals and then each worksheet in the order of the BOUNDSHEET records. When it
// returns false, the output may already hold the sheets read before the failure.
bool BiffReader::run()
{
    if (!readGlobals())
        return false;
    // Skipped charts and macro sheets shift the numbering. With a sheet, a chart and a sheet, an
    // active index of 2 becomes loaded sheet 1.
    std::vector<int> sheetOfBound(m_bounds.size(), -1);
    for (size_t i = 0; i < m_bounds.size(); ++i) {
        const Bound &b = m_bounds[i];
        if (b.type != 0)
            continue; // charts, macro sheets
        if (b.offset >= quint32(m_s.size())) {
            error = u"the sheet \""_s + b.name + u"\" lies outside the workbook stream"_s;
            return false;
        }
        SheetData sd;
        sd.name = b.name;
        if (!readSheet(b.offset, sd)) {
            // addCell reports the limit without a message, so it is set here and replaces whatever
            // error holds.
            if (m_cells > MaxCellsPerFile)
                error = u"the workbook holds more cells than can be loaded"_s;
            return false;
        }
        sheetOfBound[i] = int(m_out.sheets.size());
        m_out.sheets.push_back(std::move(sd));
    }
    // Falls back to the first sheet when the active one is out of range or was not loaded.
    m_out.activeSheet =
        m_active >= 0 && m_active < int(sheetOfBound.size()) && sheetOfBound[size_t(m_active)] >= 0
            ? sheetOfBound[size_t(m_active)]
            : 0;
    return true;
}

} // namespace

QString XlsFormat::description() const
{
    return m_template ? u"Excel 97-2003 Template"_s : u"Excel 97-2003 Workbook"_s;
}

QStringList XlsFormat::extensions() const
{
    return {m_template ? u"xlt"_s : u"xls"_s};
}

// Checks from the outside in, so that the user gets the most exact reason: empty data, the wrong
// kind of file, a damaged container, encryption, and only then the workbook's contents.
bool XlsFormat::readBytes(const QByteArray &data, BookData &out)
{
    if (data.isEmpty()) {
        fail(u"the file is empty"_s);
        return false;
    }
    if (!CompoundFileReader::hasSignature(data)) {
        if (data.startsWith("PK\x03\x04"))
            fail(u"the file is a zip package (an .xlsx or .ods workbook), not an Excel 97-2003 workbook"_s);
        else
            fail(u"the file is not an Excel 97-2003 workbook (no compound file signature)"_s);
        return false;
    }
    CompoundFileReader cfb;
    if (!cfb.open(data)) {
        fail(u"the file is damaged or truncated ("_s + cfb.error() + u')');
        return false;
    }
    const QStringList names = cfb.streamNames();
    // An encrypted .xlsx is wrapped in a compound file too and passes the signature test; this
    // stream gives it away.
    if (names.contains(u"EncryptedPackage"_s, Qt::CaseInsensitive)) {
        fail(u"the workbook is password-protected"_s);
        return false;
    }
    // BIFF8 files name the stream Workbook and BIFF5 files Book. The newer name is tried first, so
    // it wins in a file that holds both.
    QByteArray stream;
    // Shared, not copied: the stream is read before `cfb` and `data` go.
    if (!cfb.readStreamShared(u"Workbook"_s, &stream) && !cfb.readStreamShared(u"Book"_s, &stream)) {
        fail(u"the file is damaged or holds no workbook ("_s + cfb.error() + u')');
        return false;
    }
    BiffReader reader(stream, out);
    if (!reader.run()) {
        fail(reader.error);
        return false;
    }
    return true;
}

} // namespace sheet::formats
