#pragma once

// What reading and writing the binary workbook (BIFF8) share: the record ids,
// the bytes of error codes, strings and numbers as records hold them, and the
// formula tokens (XlsFormulas.cpp).

#include "sheet/formula/FormulaNode.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstring>
#include <functional>
#include <optional>

namespace sheet {
class Workbook;
}

namespace sheet::formats::xls {

// --- record ids
enum : quint16
{
    rFORMULA = 0x0006,
    rEOF = 0x000A,
    rEXTERNSHEET = 0x0017,
    rDATEMODE = 0x0022,
    rFILEPASS = 0x002F,
    rFONT = 0x0031,
    rCONTINUE = 0x003C,
    rWINDOW1 = 0x003D,
    rCODEPAGE = 0x0042,
    rCOLINFO = 0x007D,
    rBOUNDSHEET = 0x0085,
    rMULRK = 0x00BD,
    rMULBLANK = 0x00BE,
    rRSTRING = 0x00D6,
    rXF = 0x00E0,
    rSST = 0x00FC,
    rLABELSST = 0x00FD,
    rEXTSST = 0x00FF,
    rSUPBOOK = 0x01AE,
    rDIMENSIONS = 0x0200,
    rBLANK = 0x0201,
    rNUMBER = 0x0203,
    rLABEL = 0x0204,
    rBOOLERR = 0x0205,
    rSTRING = 0x0207,
    rROW = 0x0208,
    rARRAY = 0x0221,
    rWINDOW2 = 0x023E,
    rRK = 0x027E,
    rSTYLE = 0x0293,
    rFORMAT = 0x041E,
    rSHRFMLA = 0x04BC,
    rBOF = 0x0809,
};

quint8 errorCodeByte(ErrorCode e);
ErrorCode errorFromByte(quint8 b);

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
        if (!has(2)) {
            m_pos = m_n;
            return 0;
        }
        quint16 v = qFromLittleEndian<quint16>(m_p + m_pos);
        m_pos += 2;
        return v;
    }
    quint32 u32()
    {
        if (!has(4)) {
            m_pos = m_n;
            return 0;
        }
        quint32 v = qFromLittleEndian<quint32>(m_p + m_pos);
        m_pos += 4;
        return v;
    }
    double f64()
    {
        if (!has(8)) {
            m_pos = m_n;
            return 0;
        }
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

// A BIFF8 string: its character count (one byte, or two with longCount), a
// flags byte, then Latin-1 or UTF-16 characters; rich text runs and extended
// data are skipped.
QString readBiff8String(Cursor &c, bool longCount);

inline void put16(QByteArray &b, quint16 v)
{
    char x[2];
    qToLittleEndian<quint16>(v, x);
    b.append(x, 2);
}
inline void put32(QByteArray &b, quint32 v)
{
    char x[4];
    qToLittleEndian<quint32>(v, x);
    b.append(x, 4);
}
inline void putDouble(QByteArray &b, double v)
{
    char x[8];
    std::memcpy(x, &v, 8);
    b.append(x, 8);
}
// s as a BIFF8 string with its flags byte, in one byte a character when it can.
void putString16(QByteArray &b, const QString &s, bool longCount);

// The sheet of this workbook an index of EXTERNSHEET names; nullopt when it
// names another workbook or none.
using ExternSheetName = std::function<std::optional<QString>(int ixti)>;

// Formula tokens back to formula text; nullopt when a token is one the engine
// cannot take (the stored result is kept instead). In a shared formula
// (shared), relative references are offsets from row and column.
std::optional<QString> decodeFormula(const char *p, qsizetype n, int row, int column, bool shared,
                                     const ExternSheetName &sheetName);
// A formula as tokens appended to out; false when it uses what the format or
// the function table cannot hold. inFunction: the tokens are an argument of a
// function, where a reference is passed as such rather than as its value.
bool encodeFormula(const FormulaNode &n, const Workbook &book, QByteArray &out, bool inFunction);

} // namespace sheet::formats::xls
