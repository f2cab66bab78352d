// Fuzz target for the settings-file reader and writer and the deployment file.
// Input: the bytes of a settings file. Invariants: nothing crashes or hangs;
// a key written is read back as written; writing one key changes no other
// key's value; the deployment loader either loads or throws its own error.
#include "app/DeploymentSettings.h"
#include "platform/AppError.h"
#include "platform/IniFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString &scratchPath()
{
    static const QString path = u"/dev/shm/settings_reader_fuzz.%1.ini"_s.arg(::getpid());
    return path;
}

void put(const QByteArray &bytes)
{
    QFile file(scratchPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

struct Key
{
    QString section, key;
};

const Key kKeys[] = {
    {u"Database"_s, u"Server"_s}, {u"Database"_s, u"Port"_s}, {u"Database"_s, u"Password"_s},
    {u"Gateway"_s, u"ConcurrentSends"_s}, {u"Notify"_s, u"NotifyAuthToken"_s}, {u"Senders"_s, u"Name"_s},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    put(bytes);

    try {
        (void)DeploymentSettings::load(scratchPath());
    } catch (const AppError &) {
    }

    std::optional<QString> before[std::size(kKeys)];
    for (size_t i = 0; i < std::size(kKeys); ++i)
        before[i] = IniFile::read(scratchPath(), kKeys[i].section, kKeys[i].key);

    // The key is one of those read above, so the others must come back unchanged.
    const Key &written = kKeys[size % std::size(kKeys)];
    const QString value = u"값 value 7"_s;
    IniFile::write(scratchPath(), written.section, written.key, value);
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const auto after = IniFile::read(scratchPath(), kKeys[i].section, kKeys[i].key);
        if (&kKeys[i] == &written) {
            if (after != value) {
                std::fprintf(stderr, "written [%s] %s not read back\n", qPrintable(written.section),
                             qPrintable(written.key));
                std::abort();
            }
        } else if (after != before[i]) {
            std::fprintf(stderr, "writing [%s] %s changed [%s] %s\n", qPrintable(written.section),
                         qPrintable(written.key), qPrintable(kKeys[i].section), qPrintable(kKeys[i].key));
            std::abort();
        }
    }
    return 0;
}
