/*
 * Reads and writes a container that splits a file into fixed-size sectors linked by allocation
 * tables. open() must succeed first: it checks the header, then loads the allocation table, the
 * directory and the mini table, each step relying on the one before. readStream() finds a
 * directory entry by name and follows its chain through the main table or, for small streams, the
 * mini table; readStreamShared() tries to point into the file's bytes and falls back to
 * readStream(). buildCompoundFile() stands apart and lays out a new one-stream file in a single
 * buffer.
 */
#include "sheet/formats/CompoundFile.h"

#include <QtEndian>

#include <cstring>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {
constexpr quint32 FreeSect = 0xFFFFFFFF;
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FatSect = 0xFFFFFFFD;
constexpr quint32 DifSect = 0xFFFFFFFC;
// Largest value that can be a sector number; the four markers above all exceed it, so one
// comparison rejects them.
constexpr quint32 MaxRegSect = 0xFFFFFFFA;
const char Signature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};

// A read past the end gives FreeSect, which chain() refuses as a sector number, so truncated data
// ends in an error instead of a stray read.
quint32 u32(const QByteArray &d, qint64 off)
{
    if (off < 0 || off + 4 > d.size())
        return FreeSect;
    return qFromLittleEndian<quint32>(d.constData() + off);
}
quint16 u16(const QByteArray &d, qint64 off)
{
    if (off < 0 || off + 2 > d.size())
        return 0;
    return qFromLittleEndian<quint16>(d.constData() + off);
}
} // namespace

bool CompoundFileReader::hasSignature(const QByteArray &data)
{
    return data.size() >= 8 && std::memcmp(data.constData(), Signature, 8) == 0;
}

// Collects the sector numbers from start to EndOfChain. A start of EndOfChain succeeds with an
// empty list, so callers that need a sector must check for that.
bool CompoundFileReader::chain(quint32 start, const std::vector<quint32> &fat, std::vector<quint32> *out) const
{
    out->clear();
    quint32 s = start;
    while (s != EndOfChain) {
        // A chain without repeats has at most fat.size() sectors, so a longer one must loop: with
        // 128 table entries, the walk stops after 129 sectors.
        if (s > MaxRegSect || s >= fat.size() || out->size() > fat.size()) {
            return false; // out of range or a loop
        }
        out->push_back(s);
        s = fat[s];
    }
    return true;
}

bool CompoundFileReader::open(const QByteArray &data)
{
    m_data = data;
    // The header fields read below all lie in the first 512 bytes, so this check covers them.
    if (data.size() < 512 || !hasSignature(data)) {
        m_error = u"not a compound file"_s;
        return false;
    }
    // The shift is 9 for 512-byte sectors or 12 for 4096-byte ones; offsets are computed by
    // shifting with it.
    m_sectorShift = u16(data, 30);
    if (m_sectorShift != 9 && m_sectorShift != 12) {
        m_error = u"the container's sector size is not valid"_s;
        return false;
    }
    // 2 to the power 6 is 64, the mini sector size that readMiniChain() has hard-coded.
    if (u16(data, 32) != 6) {
        m_error = u"the container's mini sector size is not valid"_s;
        return false;
    }
    const qint64 sectorSize = qint64(1) << m_sectorShift;
    // Rounds a partial last sector up and leaves out the header: 1600 bytes with 512-byte sectors
    // give 4 - 1 = 3.
    m_sectorCount = quint64((data.size() + sectorSize - 1) / sectorSize) - 1;
    m_miniCutoff = u32(data, 56);
    const quint32 fatSectors = u32(data, 44);
    // Bounds the count by the file's size before it drives the loops and the reserve() below.
    if (fatSectors > m_sectorCount + 1) {
        m_error = u"the allocation table is larger than the file"_s;
        return false;
    }

    // The allocation table's sectors: 109 in the header, the rest in a chain of index sectors.
    std::vector<quint32> fatList;
    for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i)
        fatList.push_back(u32(data, 76 + 4 * i));
    quint32 dif = u32(data, 68);
    // The last slot of an index sector links to the next one, leaving 127 usable slots of 128 for
    // 512-byte sectors.
    const quint32 perDif = quint32(sectorSize / 4 - 1);
    quint64 guard = 0;
    while (fatList.size() < fatSectors && dif <= MaxRegSect) {
        if (++guard > m_sectorCount) {
            m_error = u"the allocation index loops"_s;
            return false;
        }
        // Sector 0 starts after the header, which takes up one sector, hence the + 1 here and in
        // the other offsets.
        const qint64 off = (qint64(dif) + 1) << m_sectorShift;
        if (off + sectorSize > data.size()) {
            m_error = u"the allocation index lies outside the file"_s;
            return false;
        }
        for (quint32 i = 0; i < perDif && fatList.size() < fatSectors; ++i)
            fatList.push_back(u32(data, off + 4 * i));
        dif = u32(data, off + 4 * perDif);
    }
    m_fat.clear();
    m_fat.reserve(size_t(fatList.size()) * size_t(sectorSize / 4));
    // The sectors must be appended in list order, because an entry's position in m_fat is the
    // number of the sector it describes.
    for (quint32 s : fatList) {
        const qint64 off = (qint64(s) + 1) << m_sectorShift;
        if (s > MaxRegSect || off + sectorSize > data.size()) {
            m_error = u"the allocation table lies outside the file"_s;
            return false;
        }
        for (qint64 i = 0; i < sectorSize / 4; ++i)
            m_fat.push_back(u32(data, off + 4 * i));
    }

    // Directory.
    std::vector<quint32> dirChain;
    // The directory is itself a chain, so m_fat has to be complete by now.
    if (!chain(u32(data, 48), m_fat, &dirChain) || dirChain.empty()) {
        m_error = u"the directory is damaged"_s;
        return false;
    }
    m_entries.clear();
    for (quint32 s : dirChain) {
        const qint64 base = (qint64(s) + 1) << m_sectorShift;
        for (qint64 e = 0; e < sectorSize / 128; ++e) {
            const qint64 off = base + e * 128;
            if (off + 128 > data.size())
                break;
            Entry entry;
            // The stored length counts bytes and includes the terminator: 22 bytes give 10
            // characters. The cap of 64 keeps the name inside its field.
            const int nameBytes = qMin<int>(u16(data, off + 64), 64);
            const int chars = nameBytes >= 2 ? nameBytes / 2 - 1 : 0;
            entry.name.resize(chars);
            for (int i = 0; i < chars; ++i)
                entry.name[i] = QChar(u16(data, off + 2 * i));
            entry.type = quint8(data[off + 66]);
            entry.start = u32(data, off + 116);
            entry.size = u32(data, off + 120);
            // The upper half of the size is used with 4096-byte sectors and ignored with 512-byte
            // ones.
            if (m_sectorShift == 12)
                entry.size |= quint64(u32(data, off + 124)) << 32;
            m_entries.push_back(entry);
        }
    }
    // readMiniChain() takes the mini stream's start and size from entry 0, so that entry has to be
    // the root.
    if (m_entries.empty() || m_entries[0].type != 5) {
        m_error = u"the directory has no root entry"_s;
        return false;
    }
    // Mini allocation table.
    m_miniFat.clear();
    std::vector<quint32> miniFatChain;
    // Without a mini table m_miniFat stays empty, and chain() then refuses any start in it but
    // EndOfChain.
    if (u32(data, 60) != EndOfChain && u32(data, 60) <= MaxRegSect) {
        if (!chain(u32(data, 60), m_fat, &miniFatChain)) {
            m_error = u"the mini allocation table is damaged"_s;
            return false;
        }
        for (quint32 s : miniFatChain) {
            const qint64 off = (qint64(s) + 1) << m_sectorShift;
            for (qint64 i = 0; i < sectorSize / 4; ++i)
                m_miniFat.push_back(u32(data, off + 4 * i));
        }
    }
    // Makes the next small read load the mini stream from the new file instead of using the cached
    // one.
    m_miniLoaded = false;
    return true;
}

QStringList CompoundFileReader::streamNames() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        if (e.type == 2)
            out << e.name;
    return out;
}

// Copies sector by sector; the last piece may be partial, so 1000 bytes in 512-byte sectors are
// copied as 512 and 488.
bool CompoundFileReader::readChain(quint32 start, quint64 size, QByteArray *out)
{
    std::vector<quint32> sectors;
    if (!chain(start, m_fat, &sectors))
        return false;
    const qint64 sectorSize = qint64(1) << m_sectorShift;
    if (size > quint64(sectors.size()) * quint64(sectorSize))
        size = quint64(sectors.size()) * quint64(sectorSize); // a stream cannot be longer than its chain
    out->resize(qsizetype(size));
    qint64 pos = 0;
    for (quint32 s : sectors) {
        if (pos >= qint64(size))
            break;
        const qint64 off = (qint64(s) + 1) << m_sectorShift;
        const qint64 n = qMin<qint64>(sectorSize, qint64(size) - pos);
        // Bytes of a sector that lie beyond the end of the file are filled with zeros instead of
        // failing the read.
        const qint64 avail = qBound<qint64>(0, m_data.size() - off, n);
        if (avail > 0)
            std::memcpy(out->data() + pos, m_data.constData() + off, size_t(avail));
        if (avail < n)
            std::memset(out->data() + pos + avail, 0, size_t(n - avail));
        pos += n;
    }
    return true;
}

bool CompoundFileReader::readMiniChain(quint32 start, quint64 size, QByteArray *out)
{
    // The mini stream is an ordinary stream in the main table, described by the root entry. It is
    // loaded at the first small read and kept.
    if (!m_miniLoaded) {
        if (!readChain(m_entries[0].start, m_entries[0].size, &m_miniStream))
            return false;
        m_miniLoaded = true;
    }
    std::vector<quint32> sectors;
    if (!chain(start, m_miniFat, &sectors))
        return false;
    if (size > quint64(sectors.size()) * 64)
        size = quint64(sectors.size()) * 64;
    out->resize(qsizetype(size));
    qint64 pos = 0;
    for (quint32 s : sectors) {
        if (pos >= qint64(size))
            break;
        // The mini stream has no header, so mini sector 0 is at offset 0 and there is no + 1.
        const qint64 off = qint64(s) * 64;
        const qint64 n = qMin<qint64>(64, qint64(size) - pos);
        // Unlike readChain(), a piece outside the mini stream fails the read.
        if (off + n > m_miniStream.size())
            return false;
        std::memcpy(out->data() + pos, m_miniStream.constData() + off, size_t(n));
        pos += n;
    }
    return true;
}

bool CompoundFileReader::readStreamShared(const QString &name, QByteArray *out)
{
    for (const Entry &e : m_entries) {
        if (e.type != 2 || e.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        std::vector<quint32> sectors;
        // Streams below the cutoff live in mini sectors, and an empty one has no sectors[0] to
        // start from. Each break here leads to the copying readStream().
        if (e.size < m_miniCutoff || e.size == 0 || !chain(e.start, m_fat, &sectors))
            break;
        const qint64 sectorSize = qint64(1) << m_sectorShift;
        const quint64 needed = (e.size + quint64(sectorSize) - 1) / quint64(sectorSize);
        if (needed > sectors.size())
            break;
        bool inOrder = true;
        // Compares just the sectors the size needs: three sectors starting at 5 must be 5, 6, 7.
        for (quint64 k = 1; k < needed && inOrder; ++k)
            inOrder = sectors[k] == sectors[0] + k;
        const qint64 off = (qint64(sectors[0]) + 1) << m_sectorShift;
        if (!inOrder || off + qint64(e.size) > m_data.size())
            break;
        *out = QByteArray::fromRawData(m_data.constData() + off, qsizetype(e.size));
        return true;
    }
    return readStream(name, out);
}

bool CompoundFileReader::readStream(const QString &name, QByteArray *out)
{
    for (const Entry &e : m_entries) {
        if (e.type != 2 || e.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // The same cutoff decides which table the start number belongs to; looking it up in the
        // other would follow unrelated sectors.
        const bool ok = e.size < m_miniCutoff ? readMiniChain(e.start, e.size, out)
                                              : readChain(e.start, e.size, out);
        if (!ok)
            m_error = u"the stream \""_s + name + u"\" is damaged"_s;
        return ok;
    }
    m_error = u"the file holds no stream \""_s + name + u'"';
    return false;
}

// --- writing

namespace {
// Neither helper checks bounds; the caller sizes the buffer first.
void put32(QByteArray &b, qint64 off, quint32 v) { qToLittleEndian<quint32>(v, b.data() + off); }
void put16(QByteArray &b, qint64 off, quint16 v) { qToLittleEndian<quint16>(v, b.data() + off); }

// Expects dir to be zero-filled, which supplies the name's terminator. Names are cut to 31
// characters to leave room for it in the 64-byte field.
void writeEntry(QByteArray &dir, int index, const QString &name, quint8 type, quint32 child,
                quint32 start, quint32 size)
{
    const qint64 off = qint64(index) * 128;
    const int chars = qMin<int>(name.size(), 31);
    for (int i = 0; i < chars; ++i)
        put16(dir, off + 2 * i, name[i].unicode());
    put16(dir, off + 64, quint16(name.isEmpty() ? 0 : (chars + 1) * 2));
    dir[off + 66] = char(type);
    dir[off + 67] = char(1); // black
    put32(dir, off + 68, FreeSect);
    put32(dir, off + 72, FreeSect);
    put32(dir, off + 76, child);
    put32(dir, off + 116, start);
    put32(dir, off + 120, size);
}
} // namespace

QByteArray buildCompoundFile(const QString &streamName, QByteArray stream)
{
    constexpr qint64 S = 512;
    // Streams below 4096 bytes would go to the mini stream; padding keeps one layout.
    if (stream.size() < 4096)
        stream.append(QByteArray(4096 - stream.size(), '\0'));
    const quint32 streamSectors = quint32((stream.size() + S - 1) / S);
    const quint32 dirSectors = 1;
    quint32 fatSectors = 0;
    quint32 difSectors = 0;
    // The table must also describe its own sectors and the index sectors, so adding some can
    // require more. The counts are recomputed until they hold: 8 stream sectors and 1 directory
    // sector need 1 table sector, and the total of 10 still fits its 128 entries.
    for (;;) {
        const quint32 total = streamSectors + dirSectors + fatSectors + difSectors;
        const quint32 needFat = (total + 127) / 128;
        const quint32 needDif = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fatSectors && needDif == difSectors)
            break;
        fatSectors = needFat;
        difSectors = needDif;
    }
    // Sector order in the file: stream, directory, allocation table, index sectors.
    const quint32 dirStart = streamSectors;
    const quint32 fatStart = dirStart + dirSectors;
    const quint32 difStart = fatStart + fatSectors;
    const quint32 total = difStart + difSectors;

    QByteArray out(qsizetype(S * (qint64(total) + 1)), '\0');
    // Header.
    std::memcpy(out.data(), Signature, 8);
    put16(out, 24, 0x003E);
    put16(out, 26, 0x0003);
    put16(out, 28, 0xFFFE);
    put16(out, 30, 9);
    put16(out, 32, 6);
    put32(out, 44, fatSectors);
    put32(out, 48, dirStart);
    // Equals the padding size above, so a stream of exactly 4096 bytes is not below the cutoff and
    // is read through the main table.
    put32(out, 56, 4096);
    put32(out, 60, EndOfChain);
    put32(out, 64, 0);
    put32(out, 68, difSectors ? difStart : EndOfChain);
    put32(out, 72, difSectors);
    for (quint32 i = 0; i < 109; ++i)
        put32(out, 76 + 4 * i, i < fatSectors ? fatStart + i : FreeSect);
    // Index sectors for the allocation table sectors past the first 109.
    for (quint32 d = 0; d < difSectors; ++d) {
        const qint64 off = S * (qint64(difStart + d) + 1);
        for (quint32 i = 0; i < 127; ++i) {
            // Continues the numbering after the header's 109 slots: the second index sector starts
            // at 109 + 127 = 236.
            const quint32 k = 109 + d * 127 + i;
            put32(out, off + 4 * i, k < fatSectors ? fatStart + k : FreeSect);
        }
        put32(out, off + 4 * 127, d + 1 < difSectors ? difStart + d + 1 : EndOfChain);
    }
    // Allocation table.
    auto setFat = [&](quint32 sector, quint32 value) {
        // Each table sector holds 128 entries, so sector 130 is entry 2 of the second one.
        put32(out, S * (qint64(fatStart + sector / 128) + 1) + 4 * (sector % 128), value);
    };
    // Marks everything free first, since the table usually has more entries than the file has
    // sectors; the loops below then overwrite those in use.
    for (quint32 i = 0; i < fatSectors * 128; ++i)
        setFat(i, FreeSect);
    // Links the stream's sectors in ascending order, the layout readStreamShared() can share.
    for (quint32 i = 0; i < streamSectors; ++i)
        setFat(i, i + 1 < streamSectors ? i + 1 : EndOfChain);
    setFat(dirStart, EndOfChain);
    for (quint32 i = 0; i < fatSectors; ++i)
        setFat(fatStart + i, FatSect);
    for (quint32 i = 0; i < difSectors; ++i)
        setFat(difStart + i, DifSect);
    // Stream data.
    std::memcpy(out.data() + S, stream.constData(), size_t(stream.size()));
    // Directory: the root and the one stream.
    QByteArray dir(S, '\0');
    // Zero would be a link to entry 0, so the links of all four entries, unused ones included, are
    // set to FreeSect.
    for (int i = 0; i < 4; ++i) {
        put32(dir, i * 128 + 68, FreeSect);
        put32(dir, i * 128 + 72, FreeSect);
        put32(dir, i * 128 + 76, FreeSect);
    }
    writeEntry(dir, 0, u"Root Entry"_s, 5, 1, EndOfChain, 0);
    // Records the padded size, so a short stream reads back with its trailing zeros.
    writeEntry(dir, 1, streamName, 2, FreeSect, 0, quint32(stream.size()));
    std::memcpy(out.data() + S * (qint64(dirStart) + 1), dir.constData(), size_t(S));
    return out;
}

} // namespace sheet::formats
