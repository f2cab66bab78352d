#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace sheet::formats {

// The compound file container of the binary spreadsheet format: a small FAT file
// system in one file. Reads streams by name; every index and chain is checked
// against the file's size, so a damaged file gives an error, never a crash or loop.
class CompoundFileReader
{
public:
    static bool hasSignature(const QByteArray &data);
    bool open(const QByteArray &data);
    QString error() const { return m_error; }
    QStringList streamNames() const;
    // Reads the stream (names compare case-insensitively); false when missing or damaged.
    bool readStream(const QString &name, QByteArray *out);
    // The same, but when the stream's sectors follow each other in the file (as
    // writers lay them out) *out shares the bytes instead of copying them, and is
    // valid only while this reader and the data given to open() are.
    bool readStreamShared(const QString &name, QByteArray *out);

private:
    struct Entry {
        QString name;
        int type = 0;
        quint32 start = 0;
        quint64 size = 0;
    };
    bool chain(quint32 start, const std::vector<quint32> &fat, std::vector<quint32> *out) const;
    bool readChain(quint32 start, quint64 size, QByteArray *out);
    bool readMiniChain(quint32 start, quint64 size, QByteArray *out);

    QByteArray m_data;
    int m_sectorShift = 9;
    quint32 m_miniCutoff = 4096;
    quint64 m_sectorCount = 0;
    std::vector<quint32> m_fat;
    std::vector<quint32> m_miniFat;
    std::vector<Entry> m_entries;
    QByteArray m_miniStream;
    bool m_miniLoaded = false;
    QString m_error;
};

// A compound file holding one stream (padded to the size that keeps it out of the
// mini stream), with as many allocation sectors as it needs and the extra
// allocation table index sectors past 109 of them.
QByteArray buildCompoundFile(const QString &streamName, QByteArray stream);

} // namespace sheet::formats
