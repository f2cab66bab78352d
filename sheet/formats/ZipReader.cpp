/*
 * Reads members of a zip package from a byte array, with minizip doing the unpacking through
 * callbacks that treat the array as a file. open() walks the directory once and records the
 * position of each member under its lower-case name. The lookups use that index, and stream()
 * jumps to the recorded position and inflates in chunks, with read() built on top of it. The open
 * handle and its read position are shared state, so a chunk callback must not start another read
 * on the same reader. Failures return false and leave a message in m_error.
 */
#include "sheet/formats/ZipReader.h"

#include "sheet/formats/SheetFormat.h"

#include <QHash>

#include <minizip/unzip.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {

// minizip reads through these callbacks from the bytes in memory.
struct Memory {
    // Borrowed from the Private that also holds this struct.
    const QByteArray *data = nullptr;
    quint64 pos = 0;
};

// The opaque pointer given to unzOpen2_64() is returned as the stream, which is how the other
// callbacks receive the Memory.
voidpf memOpen(voidpf opaque, const void *, int) { return opaque; }
uLong memRead(voidpf, voidpf stream, void *buf, uLong size)
{
    auto *m = static_cast<Memory *>(stream);
    const quint64 n = quint64(m->data->size());
    if (m->pos >= n)
        return 0;
    // Near the end fewer bytes are returned than asked for: with 10 left and 64 requested, k is
    // 10.
    const uLong k = uLong(qMin<quint64>(size, n - m->pos));
    std::memcpy(buf, m->data->constData() + m->pos, k);
    m->pos += k;
    return k;
}
uLong memWrite(voidpf, voidpf, const void *, uLong) { return 0; }
ZPOS64_T memTell(voidpf, voidpf stream) { return static_cast<Memory *>(stream)->pos; }
long memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *m = static_cast<Memory *>(stream);
    const quint64 n = quint64(m->data->size());
    quint64 base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = m->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = n; break;
    default: return -1;
    }
    // Testing offset alone first keeps the sum from wrapping, as base is at most n as well.
    // Position n itself is allowed, so seeking to the end with offset 0 works, which is how
    // minizip finds the size.
    if (offset > n || base + offset > n)
        return -1;
    m->pos = base + offset;
    return 0;
}
int memClose(voidpf, voidpf) { return 0; }
int memError(voidpf, voidpf) { return 0; }

// Bounds the index built by open(), whatever number of members the directory lists.
constexpr int MaxEntries = 100000;

} // namespace

// State of one open package. memory points at data in the same object, so a Private must stay
// where it was allocated; the unique_ptr sees to that.
struct ZipReader::Private {
    QByteArray data;
    Memory memory;
    unzFile zip = nullptr;
    struct Entry {
        unz64_file_pos pos;
        qint64 size; // inflated, as declared
    };
    QHash<QString, Entry> entries; // lower-case name -> entry
    ~Private()
    {
        // The destructor body runs before the members are destroyed, so minizip closes while
        // memory and data still exist.
        if (zip)
            unzClose(zip);
    }
};

ZipReader::ZipReader() : d(std::make_unique<Private>()) {}
ZipReader::~ZipReader() = default;

bool ZipReader::hasSignature(const QByteArray &data)
{
    // A package starts with a local file header, or, when it has no members, directly with the end
    // of central directory record.
    return data.startsWith("PK\x03\x04") || data.startsWith("PK\x05\x06");
}

bool ZipReader::open(const QByteArray &data)
{
    // A fresh Private drops the earlier package and its index, and starts the read position at 0.
    d = std::make_unique<Private>();
    d->data = data;
    d->memory.data = &d->data;
    zlib_filefunc64_def io{};
    io.zopen64_file = reinterpret_cast<open64_file_func>(&memOpen);
    io.zread_file = &memRead;
    io.zwrite_file = &memWrite;
    io.ztell64_file = &memTell;
    io.zseek64_file = &memSeek;
    io.zclose_file = &memClose;
    io.zerror_file = &memError;
    io.opaque = &d->memory;
    d->zip = unzOpen2_64("memory", &io);
    if (!d->zip) {
        m_error = u"the zip package is damaged or truncated"_s;
        return false;
    }
    int rc = unzGoToFirstFile(d->zip);
    while (rc == UNZ_OK) {
        if (d->entries.size() >= MaxEntries) {
            m_error = u"the zip package holds too many members"_s;
            return false;
        }
        char name[512];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(d->zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        unz64_file_pos pos;
        // The size is capped at 2^40 because it comes unchecked from the package: a declared 2^64
        // - 1 would otherwise turn into -1 as qint64. If two names differ only in case, the later
        // entry replaces the earlier one.
        if (unzGetFilePos64(d->zip, &pos) == UNZ_OK)
            d->entries.insert(QString::fromUtf8(name).toLower(), {pos, qint64(qMin<quint64>(info.uncompressed_size, quint64(1) << 40))});
        rc = unzGoToNextFile(d->zip);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE && rc != UNZ_OK) {
        m_error = u"the zip package's directory is damaged"_s;
        return false;
    }
    return true;
}

bool ZipReader::contains(const QString &name) const
{
    return d->entries.contains(name.toLower());
}

qint64 ZipReader::declaredSize(const QString &name) const
{
    const auto it = d->entries.constFind(name.toLower());
    return it == d->entries.constEnd() ? 0 : it->size;
}

bool ZipReader::stream(const QString &name, const std::function<bool(const QByteArray &)> &chunk)
{
    auto it = d->entries.find(name.toLower());
    if (it == d->entries.end()) {
        m_error = u"the package has no part \""_s + name + u'"';
        return false;
    }
    if (unzGoToFilePos64(d->zip, &it->pos) != UNZ_OK) {
        m_error = u"the part \""_s + name + u"\" cannot be found in the package"_s;
        return false;
    }
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(d->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        m_error = u"the zip package's directory is damaged"_s;
        return false;
    }
    // Bit 0 of the flags marks an encrypted member.
    if (info.flag & 1) {
        m_error = u"the package is password-protected"_s;
        return false;
    }
    // 0 is stored and 8 is deflate.
    if (info.compression_method != 0 && info.compression_method != 8) {
        m_error = u"the part \""_s + name + u"\" uses an unsupported compression method"_s;
        return false;
    }
    if (unzOpenCurrentFile(d->zip) != UNZ_OK) {
        m_error = u"the part \""_s + name + u"\" cannot be opened"_s;
        return false;
    }
    const qint64 limit = inflateLimit();
    qint64 total = 0;
    QByteArray buf(256 * 1024, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const int n = unzReadCurrentFile(d->zip, buf.data(), unsigned(buf.size()));
        if (n < 0) {
            m_error = u"the part \""_s + name + u"\" is damaged or truncated"_s;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += n;
        // Counts the bytes really inflated, not the declared size, and does so before the chunk is
        // handed on, so the callback receives at most limit bytes in total.
        if (total > limit) {
            m_error = u"the part \""_s + name + u"\" inflates beyond "_s + QString::number(limit / (1024 * 1024))
                + u" MB"_s;
            ok = false;
            break;
        }
        // The callback may keep the array: the copy is implicitly shared, and buf.data() detaches
        // before the next read overwrites it. Chunks already delivered are not taken back if a
        // later one fails.
        if (!chunk(n == buf.size() ? buf : buf.left(n))) {
            unzCloseCurrentFile(d->zip);
            return true;
        }
    }
    const int closed = unzCloseCurrentFile(d->zip);
    // minizip compares the checksum on closing, once the whole member has been read. An earlier
    // error keeps its own message.
    if (ok && closed == UNZ_CRCERROR) {
        m_error = u"the part \""_s + name + u"\" fails its checksum"_s;
        return false;
    }
    return ok;
}

// Appends chunk by chunk. After a false return *out holds whatever arrived before the failure, so
// the result has to be checked first.
bool ZipReader::read(const QString &name, QByteArray *out)
{
    out->clear();
    return stream(name, [out](const QByteArray &b) {
        out->append(b);
        return true;
    });
}

} // namespace sheet::formats
