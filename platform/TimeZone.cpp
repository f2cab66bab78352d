/*
 * On Unix, points an unset or empty TZ at the system's zone file, if that exists, and makes the C
 * library take it up.
 */
#include "platform/TimeZone.h"

#include <QFile>
#include <QtGlobal>

#include <ctime>

void PinLocalTimeZone()
{
#ifdef Q_OS_UNIX
    if (qEnvironmentVariableIsEmpty("TZ") && QFile::exists(QStringLiteral("/etc/localtime"))) {
        qputenv("TZ", ":/etc/localtime");
        tzset();
    }
#endif
}
