#include "sheet/formats/ZipCommit.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <minizip/unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {
// Whether the file ends with a zip package's end of central directory record
// (22 bytes and a comment of up to 65,535) whose directory lies inside it.
bool endsWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const qint64 tail = std::min<qint64>(size, 22 + 65535);
    if (tail < 22 || !file.seek(size - tail))
        return false;
    const QByteArray bytes = file.read(tail);
    const auto u16 = [&](qsizetype at) { return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8; };
    const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    for (qsizetype at = bytes.size() - 22; at >= 0; --at) {
        if (!(bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 5 && bytes[at + 3] == 6))
            continue;
        if (at + 22 + qsizetype(u16(at + 20)) != bytes.size())
            continue; // a comment that does not reach the end: not the record
        const quint32 dirSize = u32(at + 12);
        const quint32 dirOffset = u32(at + 16);
        // Zip64 keeps the true values in its own record; its presence is enough here.
        if (dirOffset == 0xFFFFFFFFu || dirSize == 0xFFFFFFFFu)
            return true;
        return qint64(dirOffset) + qint64(dirSize) <= size - tail + at;
    }
    return false;
}

// Whether every XML part of the package ends by closing its root element.
// The writing library builds its parts in temporary files and does not see a
// write to them fail: a full disk gives a well-formed package whose parts
// stop half-way. Read a piece at a time, in constant memory.
bool partsEndWhole(const QString &path)
{
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return false;
    bool whole = unzGoToFirstFile(zip) == UNZ_OK;
    for (bool more = whole; more && whole; more = unzGoToNextFile(zip) == UNZ_OK) {
        char name[512] = {};
        if (unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK
            || unzOpenCurrentFile(zip) != UNZ_OK) {
            whole = false;
            break;
        }
        const bool xml = QByteArray(name).endsWith(".xml") || QByteArray(name).endsWith(".rels");
        QByteArray head;
        QByteArray tail;
        char buffer[65536];
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
            if (head.size() < 4096)
                head.append(buffer, std::min(n, int(4096 - head.size())));
            tail = QByteArray(tail + QByteArray(buffer, n)).right(256);
        }
        const bool crcOk = unzCloseCurrentFile(zip) == UNZ_OK;
        if (n < 0 || !crcOk) {
            whole = false;
            break;
        }
        if (!xml)
            continue;
        // The root element: the first tag that is not a declaration or a comment.
        qsizetype at = 0;
        while ((at = head.indexOf('<', at)) >= 0 && at + 1 < head.size() && (head[at + 1] == '?' || head[at + 1] == '!'))
            ++at;
        if (at < 0) {
            whole = false;
            break;
        }
        qsizetype end = at + 1;
        while (end < head.size() && !QByteArrayView(" \t\r\n/>").contains(head[end]))
            ++end;
        const QByteArray root = head.mid(at + 1, end - at - 1);
        const QByteArray closing = tail.trimmed();
        whole = closing.endsWith(QByteArray("</" + root + ">")) || (closing.endsWith("/>") && head.indexOf('<', end) < 0);
    }
    unzClose(zip);
    return whole;
}
} // namespace

bool replaceWithWholeZip(QTemporaryFile &temp, const QString &target, QString *reason)
{
    const QString written = temp.fileName();
    if (!endsWhole(written) || !partsEndWhole(written)) {
        *reason = u"the file was not written whole (is the disk full?)"_s;
        return false;
    }
    const QFileInfo info(target);
    QFile::setPermissions(written, info.exists() ? QFile::permissions(target)
                                                 : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (std::rename(QFile::encodeName(written).constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        *reason = u"cannot replace the file: "_s + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    temp.setAutoRemove(false);
    return true;
}

} // namespace sheet::formats
