#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace sheet::formats {

// Reads members of a zip package held in memory. Inflated sizes are capped
// (inflateLimit()), whatever the package declares, so a zip bomb ends in an
// error rather than in exhausted memory.
class ZipReader
{
public:
    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    static bool hasSignature(const QByteArray &data);
    bool open(const QByteArray &data);
    bool contains(const QString &name) const;
    // The inflated size the directory declares for the member (0 when missing):
    // a hint for reserving memory, never trusted beyond that.
    qint64 declaredSize(const QString &name) const;
    // The whole member; false when missing, damaged or over the limit.
    bool read(const QString &name, QByteArray *out);
    // The member in chunks, for parts parsed while they inflate. `chunk`
    // returns false to stop early (not an error).
    bool stream(const QString &name, const std::function<bool(const QByteArray &)> &chunk);
    QString error() const { return m_error; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    QString m_error;
};

} // namespace sheet::formats
