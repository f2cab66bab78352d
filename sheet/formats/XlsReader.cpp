#include "sheet/formats/XlsFormat.h"

#include "sheet/formula/Formula.h"
#include "sheet/formula/FormulaNode.h"
#include "sheet/model/NumberFormat.h"
#include "sheet/model/Workbook.h"
#include "sheet/formats/CompoundFile.h"
#include "sheet/formats/TextFormats.h"

#include <QHash>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {

// --- record ids
enum : quint16 {
    rFORMULA = 0x0006, rEOF = 0x000A, rEXTERNSHEET = 0x0017, rDATEMODE = 0x0022,
    rFILEPASS = 0x002F, rFONT = 0x0031, rCONTINUE = 0x003C, rWINDOW1 = 0x003D,
    rCODEPAGE = 0x0042, rCOLINFO = 0x007D, rBOUNDSHEET = 0x0085, rMULRK = 0x00BD,
    rMULBLANK = 0x00BE, rRSTRING = 0x00D6, rXF = 0x00E0, rSST = 0x00FC, rLABELSST = 0x00FD,
    rEXTSST = 0x00FF, rSUPBOOK = 0x01AE, rDIMENSIONS = 0x0200, rBLANK = 0x0201,
    rNUMBER = 0x0203, rLABEL = 0x0204, rBOOLERR = 0x0205, rSTRING = 0x0207, rROW = 0x0208,
    rARRAY = 0x0221, rWINDOW2 = 0x023E, rRK = 0x027E, rSTYLE = 0x0293, rFORMAT = 0x041E,
    rSHRFMLA = 0x04BC, rBOF = 0x0809,
};

// Function numbers of the binary format for the functions the engine knows,
// with their argument counts (equal counts: a fixed-argument function).
struct FunctionInfo {
    int index;
    const char16_t *name;
    int minArgs;
    int maxArgs;
};
constexpr FunctionInfo Functions[] = {
    {4, u"SUM", 0, 30}, {5, u"AVERAGE", 1, 30}, {0, u"COUNT", 0, 30}, {169, u"COUNTA", 0, 30},
    {6, u"MIN", 1, 30}, {7, u"MAX", 1, 30}, {1, u"IF", 2, 3}, {36, u"AND", 1, 30},
    {37, u"OR", 1, 30}, {38, u"NOT", 1, 1}, {34, u"TRUE", 0, 0}, {35, u"FALSE", 0, 0},
    {24, u"ABS", 1, 1}, {27, u"ROUND", 2, 2}, {25, u"INT", 1, 1}, {39, u"MOD", 2, 2},
    {32, u"LEN", 1, 1}, {115, u"LEFT", 1, 2}, {116, u"RIGHT", 1, 2}, {31, u"MID", 3, 3},
    {113, u"UPPER", 1, 1}, {112, u"LOWER", 1, 1}, {118, u"TRIM", 1, 1},
    {336, u"CONCATENATE", 0, 30}, {124, u"FIND", 2, 3}, {120, u"SUBSTITUTE", 3, 4},
    {33, u"VALUE", 1, 1}, {48, u"TEXT", 2, 2}, {221, u"TODAY", 0, 0}, {74, u"NOW", 0, 0},
    {65, u"DATE", 3, 3},
};

const FunctionInfo *functionByIndex(int index)
{
    for (const FunctionInfo &f : Functions)
        if (f.index == index)
            return &f;
    return nullptr;
}

const FunctionInfo *functionByName(const QString &name)
{
    for (const FunctionInfo &f : Functions)
        if (name == QStringView(f.name))
            return &f;
    return nullptr;
}

quint8 errorCodeByte(ErrorCode e)
{
    switch (e) {
    case ErrorCode::Null: return 0x00;
    case ErrorCode::Div0: return 0x07;
    case ErrorCode::Value: return 0x0F;
    case ErrorCode::Ref: return 0x17;
    case ErrorCode::Name: return 0x1D;
    case ErrorCode::Num: return 0x24;
    case ErrorCode::NA: return 0x2A;
    case ErrorCode::Circular: return 0x17;
    case ErrorCode::None: break;
    }
    return 0x2A;
}

ErrorCode errorFromByte(quint8 b)
{
    switch (b) {
    case 0x00: return ErrorCode::Null;
    case 0x07: return ErrorCode::Div0;
    case 0x0F: return ErrorCode::Value;
    case 0x17: return ErrorCode::Ref;
    case 0x1D: return ErrorCode::Name;
    case 0x24: return ErrorCode::Num;
    default: return ErrorCode::NA;
    }
}

constexpr FormulaNode::Op BinaryOps[] = {
    FormulaNode::Op::Plus, FormulaNode::Op::Minus, FormulaNode::Op::Multiply, FormulaNode::Op::Divide,
    FormulaNode::Op::Power, FormulaNode::Op::Concat, FormulaNode::Op::Less, FormulaNode::Op::LessEqual,
    FormulaNode::Op::Equal, FormulaNode::Op::GreaterEqual, FormulaNode::Op::Greater, FormulaNode::Op::NotEqual,
};

// A bounded little-endian cursor over record data.
class Cursor
{
public:
    Cursor(const char *p, qsizetype n) : m_p(p), m_n(n) {}
    bool has(qsizetype k) const { return k >= 0 && m_pos + k <= m_n; }
    qsizetype pos() const { return m_pos; }
    qsizetype left() const { return m_n - m_pos; }
    void skip(qsizetype k) { m_pos = qMin(m_n, m_pos + qMax<qsizetype>(0, k)); }
    quint8 u8() { return has(1) ? quint8(m_p[m_pos++]) : (m_pos = m_n, 0); }
    quint16 u16()
    {
        if (!has(2)) { m_pos = m_n; return 0; }
        quint16 v = qFromLittleEndian<quint16>(m_p + m_pos);
        m_pos += 2;
        return v;
    }
    quint32 u32()
    {
        if (!has(4)) { m_pos = m_n; return 0; }
        quint32 v = qFromLittleEndian<quint32>(m_p + m_pos);
        m_pos += 4;
        return v;
    }
    double f64()
    {
        if (!has(8)) { m_pos = m_n; return 0; }
        double v;
        std::memcpy(&v, m_p + m_pos, 8);
        m_pos += 8;
        return v;
    }
    const char *ptr() const { return m_p + m_pos; }

private:
    const char *m_p;
    qsizetype m_n;
    qsizetype m_pos = 0;
};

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

struct Record {
    quint16 id = 0;
    const char *data = nullptr;
    qsizetype size = 0;
};

// ---------------------------------------------------------------- reading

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

    struct Font { QString name; double size = 0; bool bold = false, italic = false, underline = false, strike = false; };
    struct Xf { int font = 0; int format = 0; quint8 align = 0; };

    const QByteArray &m_s;
    BookData &m_out;
    bool m_biff8 = true;
    int m_codepage = 1252;
    std::optional<QStringDecoder> m_decoder;
    double m_dateOffset = 0;
    std::vector<QString> m_sst;
    std::vector<Font> m_fonts;
    std::vector<Xf> m_xfs;
    QHash<int, QString> m_formats;
    std::vector<CellFormat> m_xfFormats;
    std::vector<signed char> m_xfDate;
    struct Bound { QString name; quint32 offset; int type; };
    std::vector<Bound> m_bounds;
    std::vector<bool> m_supbookSelf;
    std::vector<int> m_xti; // extern sheet index -> sheet index (or -1)
    int m_active = 0;
    qint64 m_cells = 0;
};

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
    const int cch = longCount ? c.u16() : c.u8();
    if (!m_biff8) {
        const qsizetype n = qMin<qsizetype>(cch, c.left());
        QString s = bytesToString(c.ptr(), n);
        c.skip(n);
        return s;
    }
    const quint8 flags = c.u8();
    int runs = 0;
    qint64 ext = 0;
    if (flags & 0x08)
        runs = c.u16();
    if (flags & 0x04)
        ext = c.u32();
    QString s;
    if (flags & 0x01) {
        const qsizetype n = qMin<qsizetype>(cch, c.left() / 2);
        s.resize(n);
        for (qsizetype i = 0; i < n; ++i)
            s[i] = QChar(c.u16());
    } else {
        const qsizetype n = qMin<qsizetype>(cch, c.left());
        s = QString::fromLatin1(c.ptr(), n);
        c.skip(n);
    }
    c.skip(4 * runs);
    c.skip(ext);
    return s;
}

void BiffReader::readSst(qsizetype &pos, Record first)
{
    // The table runs on in CONTINUE records; a string's characters may break at a
    // record boundary, where a new flags byte says how the rest is stored.
    std::vector<std::pair<const char *, qsizetype>> parts{{first.data, first.size}};
    qsizetype p = pos;
    Record r;
    while (true) {
        qsizetype q = p;
        if (!next(q, &r) || r.id != rCONTINUE)
            break;
        parts.push_back({r.data, r.size});
        p = q;
    }
    pos = p;
    size_t part = 0;
    qsizetype off = 8;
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
    m_sst.reserve(qMin<quint32>(unique, 1u << 20));
    for (quint32 i = 0; i < unique; ++i) {
        const int cch = word();
        int flags = byte();
        if (cch < 0 || flags < 0)
            break;
        int runs = 0;
        qint64 ext = 0;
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

bool BiffReader::readGlobals()
{
    qsizetype pos = 0;
    Record r;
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
            m_dateOffset = c.u16() == 1 ? 1462 : 0;
            break;
        case rWINDOW1:
            c.skip(10);
            m_active = c.u16();
            break;
        case rFONT: {
            Font f;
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
            if (m_fonts.size() == 4)
                m_fonts.push_back(f); // index 4 is never stored
            break;
        }
        case rFORMAT: {
            const int id = c.u16();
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
            b.offset = c.u32();
            c.u8();
            b.type = c.u8();
            b.name = readString(c, false);
            m_bounds.push_back(b);
            break;
        }
        case rSUPBOOK:
            m_supbookSelf.push_back(r.size == 4 && quint8(r.data[2]) == 0x01 && quint8(r.data[3]) == 0x04);
            break;
        case rEXTERNSHEET:
            if (m_biff8) {
                const int n = c.u16();
                for (int i = 0; i < n && c.has(6); ++i) {
                    const int book = c.u16();
                    const qint16 first = qint16(c.u16());
                    c.u16();
                    const bool self = book < int(m_supbookSelf.size()) && m_supbookSelf[size_t(book)];
                    m_xti.push_back(self ? first : -1);
                }
            }
            break;
        case rSST:
            readSst(pos, r);
            break;
        default:
            break;
        }
    }
    error = u"the workbook stream is truncated"_s;
    return false;
}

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
            QString code = m_formats.value(x.format);
            if (code.isEmpty())
                code = builtinNumberFormat(x.format);
            if (!code.isEmpty() && code != u"General")
                f.setNumberFormat(code);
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

// Formula tokens back to formula text; nullopt when a token is one the engine
// cannot take (the stored result is kept instead).
std::optional<QString> BiffReader::decodeFormula(const char *p, qsizetype n, int row, int column, bool shared)
{
    if (!m_biff8)
        return std::nullopt;
    Cursor c(p, n);
    std::vector<FormulaTree> stack;
    auto node = [](FormulaNode::Type t) {
        auto x = std::make_unique<FormulaNode>();
        x->type = t;
        return x;
    };
    auto pop = [&stack]() -> FormulaTree {
        if (stack.empty())
            return nullptr;
        FormulaTree t = std::move(stack.back());
        stack.pop_back();
        return t;
    };
    auto corner = [&](quint16 rw, quint16 col, bool relative) {
        RefCorner k;
        k.rowAbsolute = !(col & 0x8000);
        k.columnAbsolute = !(col & 0x4000);
        int r = rw;
        int cc = col & 0xFF;
        if (relative) { // shared formulas store offsets for the relative parts
            if (!k.rowAbsolute)
                r = (row + qint16(rw)) & 0xFFFF;
            if (!k.columnAbsolute)
                cc = (column + qint8(quint8(col & 0xFF))) & 0xFF;
        }
        k.row = r;
        k.column = cc;
        return k;
    };
    auto sheetName = [&](int ixti, bool *ok) -> QString {
        *ok = false;
        if (ixti < 0 || ixti >= int(m_xti.size()))
            return {};
        const int s = m_xti[size_t(ixti)];
        if (s < 0 || s >= int(m_bounds.size()))
            return {};
        *ok = true;
        const QString clean = sanitizeSheetName(m_bounds[size_t(s)].name);
        return clean.isEmpty() ? m_bounds[size_t(s)].name : clean;
    };
    auto area = [&](FormulaTree &x, quint16 r1, quint16 r2, quint16 c1, quint16 c2, bool relative) {
        x->first = corner(r1, c1, relative);
        x->last = corner(r2, c2, relative);
        if (x->first.row == 0 && x->last.row == 0xFFFF)
            x->rangeKind = RangeKind::Columns;
        else if (x->first.column == 0 && x->last.column == 0xFF)
            x->rangeKind = RangeKind::Rows;
        if (x->rangeKind == RangeKind::Columns)
            x->last.row = MaxRows - 1;
        if (x->rangeKind == RangeKind::Rows)
            x->last.column = MaxColumns - 1;
    };
    while (c.left() > 0) {
        const quint8 ptg = c.u8();
        const quint8 base = ptg >= 0x20 ? quint8(0x20 | (ptg & 0x1F)) : ptg;
        if (base >= 0x03 && base <= 0x0E) {
            FormulaTree b = pop(), a = pop();
            if (!a || !b)
                return std::nullopt;
            auto x = node(FormulaNode::Type::Binary);
            x->op = BinaryOps[base - 0x03];
            x->args.push_back(std::move(a));
            x->args.push_back(std::move(b));
            stack.push_back(std::move(x));
            continue;
        }
        switch (base) {
        case 0x12: case 0x13: case 0x14: case 0x15: {
            FormulaTree a = pop();
            if (!a)
                return std::nullopt;
            auto x = node(base == 0x14 ? FormulaNode::Type::Percent
                          : base == 0x15 ? FormulaNode::Type::Paren : FormulaNode::Type::Unary);
            if (base == 0x12)
                x->op = FormulaNode::Op::Plus;
            if (base == 0x13)
                x->op = FormulaNode::Op::Minus;
            x->args.push_back(std::move(a));
            stack.push_back(std::move(x));
            break;
        }
        case 0x16:
            stack.push_back(node(FormulaNode::Type::Missing));
            break;
        case 0x17: {
            auto x = node(FormulaNode::Type::String);
            x->text = readString(c, false);
            stack.push_back(std::move(x));
            break;
        }
        case 0x19: {
            const quint8 grbit = c.u8();
            const quint16 data = c.u16();
            if (grbit & 0x04)
                c.skip(2 * (qsizetype(data) + 1));
            if (grbit & 0x10) { // SUM of one argument
                FormulaTree a = pop();
                if (!a)
                    return std::nullopt;
                auto x = node(FormulaNode::Type::Function);
                x->text = u"SUM"_s;
                x->args.push_back(std::move(a));
                stack.push_back(std::move(x));
            }
            break;
        }
        case 0x1C: {
            auto x = node(FormulaNode::Type::Error);
            x->error = errorFromByte(c.u8());
            stack.push_back(std::move(x));
            break;
        }
        case 0x1D: {
            auto x = node(FormulaNode::Type::Boolean);
            x->boolean = c.u8() != 0;
            stack.push_back(std::move(x));
            break;
        }
        case 0x1E: {
            auto x = node(FormulaNode::Type::Number);
            x->number = c.u16();
            stack.push_back(std::move(x));
            break;
        }
        case 0x1F: {
            if (!c.has(8))
                return std::nullopt;
            auto x = node(FormulaNode::Type::Number);
            x->number = c.f64();
            stack.push_back(std::move(x));
            break;
        }
        case 0x21: case 0x22: {
            int argc = -1;
            if (base == 0x22)
                argc = c.u8() & 0x7F;
            const int index = c.u16() & 0x7FFF;
            const FunctionInfo *f = functionByIndex(index);
            if (!f)
                return std::nullopt;
            if (argc < 0)
                argc = f->minArgs;
            if (argc < f->minArgs || argc > f->maxArgs || argc > int(stack.size()))
                return std::nullopt;
            auto x = node(FormulaNode::Type::Function);
            x->text = QString::fromUtf16(f->name);
            x->args.resize(size_t(argc));
            for (int i = argc - 1; i >= 0; --i)
                x->args[size_t(i)] = pop();
            stack.push_back(std::move(x));
            break;
        }
        case 0x24: case 0x2C: {
            if (!c.has(4) || (base == 0x2C && !shared))
                return std::nullopt;
            const quint16 rw = c.u16(), col = c.u16();
            auto x = node(FormulaNode::Type::Ref);
            x->first = corner(rw, col, base == 0x2C);
            stack.push_back(std::move(x));
            break;
        }
        case 0x25: case 0x2D: {
            if (!c.has(8) || (base == 0x2D && !shared))
                return std::nullopt;
            const quint16 r1 = c.u16(), r2 = c.u16(), c1 = c.u16(), c2 = c.u16();
            auto x = node(FormulaNode::Type::Range);
            area(x, r1, r2, c1, c2, base == 0x2D);
            stack.push_back(std::move(x));
            break;
        }
        case 0x26: case 0x27: case 0x28:
            c.skip(6);
            break;
        case 0x29: case 0x2E:
            c.skip(2);
            break;
        case 0x2A: case 0x2B: {
            c.skip(base == 0x2A ? 4 : 8);
            auto x = node(FormulaNode::Type::Error);
            x->error = ErrorCode::Ref;
            stack.push_back(std::move(x));
            break;
        }
        case 0x3A: case 0x3B: {
            if (!c.has(base == 0x3A ? 6 : 10))
                return std::nullopt;
            bool ok = false;
            const QString sheet = sheetName(c.u16(), &ok);
            if (!ok)
                return std::nullopt;
            if (base == 0x3A) {
                const quint16 rw = c.u16(), col = c.u16();
                auto x = node(FormulaNode::Type::Ref);
                x->text = sheet;
                x->first = corner(rw, col, false);
                stack.push_back(std::move(x));
            } else {
                const quint16 r1 = c.u16(), r2 = c.u16(), c1 = c.u16(), c2 = c.u16();
                auto x = node(FormulaNode::Type::Range);
                x->text = sheet;
                area(x, r1, r2, c1, c2, false);
                stack.push_back(std::move(x));
            }
            break;
        }
        case 0x3C: case 0x3D: {
            c.skip(base == 0x3C ? 6 : 10);
            auto x = node(FormulaNode::Type::Error);
            x->error = ErrorCode::Ref;
            stack.push_back(std::move(x));
            break;
        }
        default:
            return std::nullopt; // arrays, names, intersections, tables: kept as values
        }
        if (stack.size() > 1000)
            return std::nullopt;
    }
    if (stack.size() != 1)
        return std::nullopt;
    const QString text = printFormula(*stack.back());
    return text;
}

bool BiffReader::readSheet(quint32 offset, SheetData &sd)
{
    qsizetype pos = offset;
    Record r;
    if (!next(pos, &r) || r.id != rBOF) {
        error = u"the sheet \""_s + sd.name + u"\" does not start with a BOF record"_s;
        return false;
    }
    struct SharedRef { int cell; int row; int column; int anchorRow; int anchorColumn; };
    std::vector<SharedRef> sharedUsers;
    struct SharedFormula { int r1, r2, c1, c2; QByteArray tokens; };
    std::vector<SharedFormula> sharedFormulas;
    int pendingString = -1; // the formula cell whose text result comes in a STRING record
    auto addCell = [&](int row, int column, int xf) -> CellData * {
        if (++m_cells > MaxCellsPerFile)
            return nullptr;
        CellData &c = sd.cells.emplace_back();
        c.row = row;
        c.column = column;
        c.format = formatOf(xf);
        return &c;
    };
    auto number = [&](int xf, double v) {
        return isDate(xf) ? Value::dateTime(v + m_dateOffset) : Value::number(v);
    };
    while (next(pos, &r)) {
        Cursor c(r.data, r.size);
        if (r.id != rSTRING && r.id != rSHRFMLA && r.id != rARRAY && r.id != rCONTINUE)
            pendingString = -1;
        switch (r.id) {
        case rEOF: {
            // Cells of shared formulas, now that every shared formula is known.
            for (const SharedRef &u : sharedUsers) {
                for (const SharedFormula &f : sharedFormulas) {
                    if (u.anchorRow < f.r1 || u.anchorRow > f.r2 || u.anchorColumn < f.c1 || u.anchorColumn > f.c2)
                        continue;
                    const auto text = decodeFormula(f.tokens.constData(), f.tokens.size(), u.row, u.column, true);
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
                sd.cells.reserve(size_t(std::min({cells, (m_s.size() - pos) / 6, qint64(1) << 20})));
            }
            break;
        case rCOLINFO: {
            const int first = c.u16(), last = qMin<int>(c.u16(), 255);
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
            if (grbit & 0x40)
                sd.rowHeights[row] = (height & 0x7FFF) / 20.0;
            break;
        }
        case rNUMBER: case rRK: {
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
            cell->value = Value::text(index < m_sst.size() ? m_sst[index] : QString());
            break;
        }
        case rLABEL: case rRSTRING: {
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
            cell->value = isError ? Value::error(errorFromByte(v)) : Value::boolean(v != 0);
            break;
        }
        case rBLANK: case rMULBLANK: {
            const int row = c.u16(), col = c.u16();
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
            if (quint8(res[6]) == 0xFF && quint8(res[7]) == 0xFF) {
                switch (quint8(res[0])) {
                case 0: pendingString = int(sd.cells.size() - 1); cell->value = Value::text({}); break;
                case 1: cell->value = Value::boolean(res[2] != 0); break;
                case 2: cell->value = Value::error(errorFromByte(quint8(res[2]))); break;
                default: cell->value = Value::text({}); break;
                }
            } else {
                double v;
                std::memcpy(&v, res, 8);
                cell->value = number(xf, v);
            }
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

bool BiffReader::run()
{
    if (!readGlobals())
        return false;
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
            if (m_cells > MaxCellsPerFile)
                error = u"the workbook holds more cells than can be loaded"_s;
            return false;
        }
        sheetOfBound[i] = int(m_out.sheets.size());
        m_out.sheets.push_back(std::move(sd));
    }
    m_out.activeSheet = m_active >= 0 && m_active < int(sheetOfBound.size()) && sheetOfBound[size_t(m_active)] >= 0
        ? sheetOfBound[size_t(m_active)] : 0;
    return true;
}

// ---------------------------------------------------------------- writing

class BiffWriter
{
public:
    explicit BiffWriter(const Workbook &book) : m_book(book) {}
    QByteArray run();

private:
    struct Font {
        QString name;
        double size;
        bool bold, italic, underline, strike;
        bool operator==(const Font &) const = default;
    };
    void record(QByteArray &out, quint16 id, const QByteArray &data);
    static void put16(QByteArray &b, quint16 v) { char x[2]; qToLittleEndian<quint16>(v, x); b.append(x, 2); }
    static void put32(QByteArray &b, quint32 v) { char x[4]; qToLittleEndian<quint32>(v, x); b.append(x, 4); }
    static void putDouble(QByteArray &b, double v) { char x[8]; std::memcpy(x, &v, 8); b.append(x, 8); }
    static void putString16(QByteArray &b, const QString &s, bool longCount);
    int xfOf(const Cell &cell);
    int fontOf(const CellFormat &f);
    int numberFormatOf(const QString &code);
    bool encode(const FormulaNode &n, QByteArray &out, bool inFunction);
    void writeGlobals(QByteArray &out, std::vector<qsizetype> &boundPositions);
    void writeSst(QByteArray &out);
    void writeSheet(QByteArray &out, int index);

    const Workbook &m_book;
    std::vector<QString> m_strings;
    QHash<QString, quint32> m_stringIndex;
    quint32 m_stringTotal = 0;
    std::vector<CellFormat> m_formats; // XF 16 + i
    std::vector<Font> m_fonts;         // font records 5 + i
    std::vector<QString> m_numberFormats; // FORMAT 164 + i
};

void BiffWriter::record(QByteArray &out, quint16 id, const QByteArray &data)
{
    put16(out, id);
    put16(out, quint16(data.size()));
    out.append(data);
}

void BiffWriter::putString16(QByteArray &b, const QString &s, bool longCount)
{
    bool compressed = true;
    for (QChar c : s)
        compressed = compressed && c.unicode() < 0x100;
    if (longCount)
        put16(b, quint16(s.size()));
    else
        b.append(char(quint8(s.size())));
    b.append(char(compressed ? 0 : 1));
    for (QChar c : s) {
        if (compressed)
            b.append(char(quint8(c.unicode())));
        else
            put16(b, c.unicode());
    }
}

int BiffWriter::numberFormatOf(const QString &code)
{
    static const std::pair<const char16_t *, int> builtin[] = {
        {u"General", 0}, {u"0", 1}, {u"0.00", 2}, {u"#,##0", 3}, {u"#,##0.00", 4},
        {u"0%", 9}, {u"0.00%", 10}, {u"0.00E+00", 11}, {u"@", 49},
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
    if (font == Font{QString(), 0, false, false, false, false})
        return 0;
    for (size_t i = 0; i < m_fonts.size(); ++i)
        if (m_fonts[i] == font)
            return 5 + int(i);
    m_fonts.push_back(font);
    return 5 + int(m_fonts.size() - 1);
}

int BiffWriter::xfOf(const Cell &cell)
{
    CellFormat f = cell.format();
    if (cell.value().isDateTime() && f.numberFormat() == u"General")
        f.setNumberFormat(dateTimeText(cell.value().numberValue()).contains(u':') ? u"yyyy-mm-dd hh:mm:ss"_s
                                                                                   : u"yyyy-mm-dd"_s);
    if (f.isDefault())
        return 15;
    for (size_t i = 0; i < m_formats.size(); ++i)
        if (m_formats[i] == f)
            return 16 + int(i);
    m_formats.push_back(f);
    return 16 + int(m_formats.size() - 1);
}

bool BiffWriter::encode(const FormulaNode &n, QByteArray &out, bool inFunction)
{
    using T = FormulaNode::Type;
    auto colField = [](const RefCorner &k) {
        return quint16((k.column & 0xFF) | (k.columnAbsolute ? 0 : 0x4000) | (k.rowAbsolute ? 0 : 0x8000));
    };
    auto fits = [](const RefCorner &k) { return k.row < XlsFormat::MaxRows && k.column < XlsFormat::MaxColumns; };
    auto sheetIndex = [&](const QString &name) { return name.isEmpty() ? -1 : m_book.indexOf(m_book.sheetByName(name)); };
    switch (n.type) {
    case T::Number:
        if (n.number >= 0 && n.number <= 65535 && n.number == std::floor(n.number)) {
            out.append(char(0x1E));
            put16(out, quint16(n.number));
        } else {
            out.append(char(0x1F));
            putDouble(out, n.number);
        }
        return true;
    case T::String:
        if (n.text.size() > 255)
            return false;
        out.append(char(0x17));
        putString16(out, n.text, false);
        return true;
    case T::Boolean:
        out.append(char(0x1D));
        out.append(char(n.boolean ? 1 : 0));
        return true;
    case T::Error:
        out.append(char(0x1C));
        out.append(char(errorCodeByte(n.error)));
        return true;
    case T::Missing:
        out.append(char(0x16));
        return true;
    case T::Name:
        return false;
    case T::Ref: {
        if (!fits(n.first))
            return false;
        const int sheet = sheetIndex(n.text);
        if (!n.text.isEmpty() && sheet < 0)
            return false;
        if (sheet >= 0) {
            out.append(char(inFunction ? 0x3A : 0x5A));
            put16(out, quint16(sheet));
        } else {
            out.append(char(inFunction ? 0x24 : 0x44));
        }
        put16(out, quint16(n.first.row));
        put16(out, colField(n.first));
        return true;
    }
    case T::Range: {
        RefCorner a = n.first, b = n.last;
        if (n.rangeKind == RangeKind::Columns) {
            a.row = 0;
            b.row = XlsFormat::MaxRows - 1;
        } else if (n.rangeKind == RangeKind::Rows) {
            a.column = 0;
            b.column = XlsFormat::MaxColumns - 1;
        }
        if (!fits(a) || !fits(b))
            return false;
        const int sheet = sheetIndex(n.text);
        if (!n.text.isEmpty() && sheet < 0)
            return false;
        if (sheet >= 0) {
            out.append(char(0x3B));
            put16(out, quint16(sheet));
        } else {
            out.append(char(0x25));
        }
        put16(out, quint16(a.row));
        put16(out, quint16(b.row));
        put16(out, colField(a));
        put16(out, colField(b));
        return true;
    }
    case T::Unary:
    case T::Percent:
    case T::Paren:
        if (n.args.size() != 1 || !encode(*n.args[0], out, inFunction))
            return false;
        out.append(char(n.type == T::Percent ? 0x14 : n.type == T::Paren ? 0x15
                         : n.op == FormulaNode::Op::Minus ? 0x13 : 0x12));
        return true;
    case T::Binary: {
        if (n.args.size() != 2 || !encode(*n.args[0], out, false) || !encode(*n.args[1], out, false))
            return false;
        for (int i = 0; i < 12; ++i)
            if (BinaryOps[i] == n.op) {
                out.append(char(0x03 + i));
                return true;
            }
        return false;
    }
    case T::Function: {
        const FunctionInfo *f = functionByName(n.text);
        const int argc = int(n.args.size());
        if (!f || argc < f->minArgs || argc > f->maxArgs)
            return false;
        for (const auto &a : n.args)
            if (!a || !encode(*a, out, true))
                return false;
        if (f->minArgs == f->maxArgs) {
            out.append(char(0x41));
        } else {
            out.append(char(0x42));
            out.append(char(argc));
        }
        put16(out, quint16(f->index));
        return true;
    }
    }
    return false;
}

void BiffWriter::writeSst(QByteArray &out)
{
    // The table and its CONTINUE records; a record holds at most 8224 bytes.
    constexpr qsizetype Max = 8224;
    const quint16 bucket = quint16(qMax<size_t>(8, m_strings.size() / 128 + 1));
    QByteArray ext;
    put16(ext, bucket);
    QByteArray rec;
    put32(rec, m_stringTotal);
    put32(rec, quint32(m_strings.size()));
    quint16 recordId = rSST;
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
        if (Max - rec.size() < 3 + charSize)
            flush();
        if (i % bucket == 0) {
            put32(ext, quint32(out.size() + 4 + rec.size()));
            put16(ext, quint16(4 + rec.size()));
            put16(ext, 0);
        }
        put16(rec, quint16(s.size()));
        rec.append(char(compressed ? 0 : 1));
        qsizetype done = 0;
        while (done < s.size()) {
            qsizetype fit = (Max - rec.size()) / charSize;
            if (fit == 0) {
                flush();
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

void BiffWriter::writeGlobals(QByteArray &out, std::vector<qsizetype> &boundPositions)
{
    QByteArray d;
    auto rec = [&](quint16 id) { record(out, id, d); d.clear(); };
    // BOF: BIFF8, workbook globals.
    put16(d, 0x0600); put16(d, 0x0005); put16(d, 0x0DBB); put16(d, 0x07CC); put32(d, 0); put32(d, 0x06);
    rec(rBOF);
    put16(d, 1200);
    rec(rCODEPAGE);
    // WINDOW1: position and size, visible tabs, the active sheet.
    put16(d, 0x0168); put16(d, 0x001E); put16(d, 0x4000); put16(d, 0x2000); put16(d, 0x0038);
    put16(d, quint16(m_book.activeSheetIndex())); put16(d, 0); put16(d, 1); put16(d, 0x0258);
    rec(rWINDOW1);
    put16(d, 0);
    rec(rDATEMODE);
    auto font = [&](const Font &f) {
        put16(d, quint16(qRound((f.size > 0 ? f.size : 10.0) * 20)));
        put16(d, quint16((f.italic ? 0x02 : 0) | (f.strike ? 0x08 : 0)));
        put16(d, 0x7FFF);
        put16(d, f.bold ? 700 : 400);
        put16(d, 0);
        d.append(char(f.underline ? 1 : 0));
        d.append(char(0)); d.append(char(1)); d.append(char(0));
        putString16(d, f.name.isEmpty() ? u"Arial"_s : f.name.left(255), false);
        rec(rFONT);
    };
    const Font plain{QString(), 0, false, false, false, false};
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
        const quint8 align = quint8(int(f.horizontalAlignment()) & 0x07) | (f.wrapText() ? 0x08 : 0)
            | quint8((f.verticalAlignment() == VerticalAlignment::Top ? 0 : f.verticalAlignment() == VerticalAlignment::Center ? 1 : 2) << 4);
        xf(fontOf(f), numberFormatOf(f.numberFormat()), false, align);
    }
    put16(d, 0x8000); d.append(char(0)); d.append(char(char(-1)));
    rec(rSTYLE);
    for (int i = 0; i < m_book.sheetCount(); ++i) {
        boundPositions.push_back(out.size() + 4);
        put32(d, 0);
        d.append(char(0));
        d.append(char(0));
        putString16(d, m_book.sheet(i)->name(), false);
        rec(rBOUNDSHEET);
    }
    // References to sheets go through one entry per sheet of the workbook itself.
    put16(d, quint16(m_book.sheetCount())); put16(d, 0x0401);
    rec(rSUPBOOK);
    put16(d, quint16(m_book.sheetCount()));
    for (int i = 0; i < m_book.sheetCount(); ++i) {
        put16(d, 0); put16(d, quint16(i)); put16(d, quint16(i));
    }
    rec(rEXTERNSHEET);
    writeSst(out);
    rec(rEOF);
}

void BiffWriter::writeSheet(QByteArray &out, int index)
{
    const Sheet *sheet = m_book.sheet(index);
    QByteArray d;
    auto rec = [&](quint16 id) { record(out, id, d); d.clear(); };
    put16(d, 0x0600); put16(d, 0x0010); put16(d, 0x0DBB); put16(d, 0x07CC); put32(d, 0); put32(d, 0x06);
    rec(rBOF);
    for (const auto &[column, width] : sheet->columnWidths()) {
        put16(d, quint16(column)); put16(d, quint16(column));
        put16(d, quint16(qBound(0, qRound(width * 256), 0xFFFF)));
        put16(d, 15); put16(d, 0x0002); put16(d, 0);
        rec(rCOLINFO);
    }
    const CellRange used = sheet->usedRange();
    put32(d, used.isValid() ? quint32(used.top) : 0);
    put32(d, used.isValid() ? quint32(used.bottom + 1) : 0);
    put16(d, used.isValid() ? quint16(used.left) : 0);
    put16(d, used.isValid() ? quint16(used.right + 1) : 0);
    put16(d, 0);
    rec(rDIMENSIONS);

    const auto &rows = sheet->rows();
    // Rows go in blocks of 32: the blocks' ROW records, then their cells.
    size_t i = 0;
    while (i < rows.size()) {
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
            put16(d, custom ? quint16(qBound(0, qRound(h->second * 20), 0x7FFF)) : 0x00FF);
            put16(d, 0); put16(d, 0);
            put16(d, quint16(0x0100 | (custom ? 0x40 : 0)));
            put16(d, 0x000F);
            rec(rROW);
        }
        for (size_t k = i; k < j; ++k) {
            const Row &row = rows[k];
            for (const Cell &cell : row.cells()) {
                const int xf = xfOf(cell);
                const Value v = cell.value();
                auto head = [&] { put16(d, quint16(row.index())); put16(d, quint16(cell.column())); put16(d, quint16(xf)); };
                QByteArray tokens;
                if (const Formula *f = Formula::of(cell); f && encode(f->tree(), tokens, false) && tokens.size() <= 1800) {
                    head();
                    QString stringResult;
                    bool hasString = false;
                    switch (v.kind()) {
                    case ValueKind::Number: case ValueKind::DateTime: putDouble(d, v.numberValue()); break;
                    case ValueKind::Text:
                        if (v.textValue().isEmpty()) {
                            d.append("\x03\0\0\0\0\0\xFF\xFF", 8);
                        } else {
                            d.append("\0\0\0\0\0\0\xFF\xFF", 8);
                            stringResult = v.textValue().left(32767);
                            hasString = true;
                        }
                        break;
                    case ValueKind::Boolean:
                        d.append("\x01\0", 2); d.append(char(v.booleanValue() ? 1 : 0)); d.append("\0\0\0\xFF\xFF", 5);
                        break;
                    case ValueKind::Error:
                        d.append("\x02\0", 2); d.append(char(errorCodeByte(v.errorCode()))); d.append("\0\0\0\xFF\xFF", 5);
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
    put16(d, active ? 0x06B6 : 0x00B6); put16(d, 0); put16(d, 0); put32(d, 0x40); put16(d, 0); put16(d, 0); put32(d, 0);
    rec(rWINDOW2);
    rec(rEOF);
}

QByteArray BiffWriter::run()
{
    // Strings and formats first: the globals list them before the sheets.
    for (int s = 0; s < m_book.sheetCount(); ++s) {
        for (const Row &row : m_book.sheet(s)->rows()) {
            for (const Cell &cell : row.cells()) {
                xfOf(cell);
                if (!cell.hasFormula() && cell.value().isText()) {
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
        qToLittleEndian<quint32>(quint32(out.size()), out.data() + bounds[size_t(s)]);
        writeSheet(out, s);
    }
    return out;
}

} // namespace

QString XlsFormat::description() const
{
    return m_template ? u"Excel 97-2003 Template"_s : u"Excel 97-2003 Workbook"_s;
}

QStringList XlsFormat::extensions() const { return {m_template ? u"xlt"_s : u"xls"_s}; }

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
    if (names.contains(u"EncryptedPackage"_s, Qt::CaseInsensitive)) {
        fail(u"the workbook is password-protected"_s);
        return false;
    }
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

QByteArray XlsFormat::toBytes(const Workbook &book, QString *reason)
{
    for (int i = 0; i < book.sheetCount(); ++i) {
        const Sheet *s = book.sheet(i);
        if (s->lastRowIndex() >= MaxRows || s->lastColumnIndex() >= MaxColumns) {
            *reason = u"the sheet \""_s + s->name() + u"\" uses "_s + QString::number(s->lastRowIndex() + 1)
                + u" rows and "_s + QString::number(s->lastColumnIndex() + 1)
                + u" columns; the Excel 97-2003 format holds at most 65,536 rows and 256 columns"_s;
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
    if (bytes.isEmpty() || !writeBytesTo(path, bytes, &reason)) {
        fail(reason);
        return false;
    }
    return true;
}

} // namespace sheet::formats
