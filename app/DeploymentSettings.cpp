#include "app/DeploymentSettings.h"

#include "platform/AppError.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {
const QString kSystemPath = u"/etc/merolin/deployment.ini"_s;
}

DeploymentSettings& Deployment()
{
    static DeploymentSettings settings;
    return settings;
}

QString DeploymentSettings::locate()
{
    const QString fromEnv = qEnvironmentVariable("MEROLIN_DEPLOYMENT");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString beside = QCoreApplication::applicationDirPath() + u"/deployment.ini"_s;
    if (QFileInfo::exists(beside))
        return beside;
    return kSystemPath;
}

DeploymentSettings DeploymentSettings::load(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        throw AppError(u"배포 설정 파일을 읽을 수 없습니다: %1\n"
                       u"MEROLIN_DEPLOYMENT 환경 변수나 프로그램 옆의 deployment.ini로 지정해 주세요."_s
                           .arg(QDir::toNativeSeparators(path)));
    }
    auto required = [&](const QString& section, const QString& key) {
        const auto value = IniFile::read(path, section, key);
        if (!value)
            throw AppError(u"배포 설정 파일 %1에 [%2] 섹션의 %3 값이 없습니다."_s.arg(
                QDir::toNativeSeparators(path), section, key));
        return *value;
    };
    auto optional = [&](const QString& section, const QString& key, const QString& fallback) {
        const auto value = IniFile::read(path, section, key);
        return value && !value->isEmpty() ? *value : fallback;
    };

    DeploymentSettings s;
    s.DatabaseServer = required(u"Database"_s, u"Server"_s);
    const QString port = optional(u"Database"_s, u"Port"_s, u"3306"_s);
    bool ok = false;
    s.DatabasePort = port.toInt(&ok);
    if (!ok || s.DatabasePort <= 0 || s.DatabasePort > 65535)
        throw AppError(u"배포 설정 파일 %1의 [Database] Port 값이 올바르지 않습니다: %2"_s.arg(
            QDir::toNativeSeparators(path), port));
    s.DatabaseName = required(u"Database"_s, u"Database"_s);
    const QString access = optional(u"Database"_s, u"Access"_s, u"shared"_s).trimmed();
    if (access.compare(u"isolated"_s, Qt::CaseInsensitive) == 0)
        s.IsolatedAccess = true;
    else if (access.compare(u"shared"_s, Qt::CaseInsensitive) != 0)
        throw AppError(u"배포 설정 파일 %1의 [Database] Access 값이 올바르지 않습니다 (shared, isolated): %2"_s.arg(
            QDir::toNativeSeparators(path), access));
    // Isolated, the users' own accounts open the link: an account kept here
    // would not be used.
    if (!s.IsolatedAccess) {
        s.DatabaseUser = required(u"Database"_s, u"User"_s);
        s.DatabasePassword = required(u"Database"_s, u"Password"_s);
    } else {
        s.RegistrarUser = optional(u"Database"_s, u"RegistrarUser"_s, QString());
        if (!s.RegistrarUser.isEmpty())
            s.RegistrarPassword = required(u"Database"_s, u"RegistrarPassword"_s);
    }
    const QString tlsMode = optional(u"Database"_s, u"TlsMode"_s, u"preferred"_s);
    const auto mode = DatabaseTls::parseMode(tlsMode);
    if (!mode)
        throw AppError(u"배포 설정 파일 %1의 [Database] TlsMode 값이 올바르지 않습니다 (off, preferred, required): %2"_s.arg(
            QDir::toNativeSeparators(path), tlsMode));
    s.DatabaseTlsMode = *mode;
    s.DatabaseTlsCaFile = optional(u"Database"_s, u"TlsCaFile"_s, QString());
    if (!s.DatabaseTlsCaFile.isEmpty() && !QFileInfo(s.DatabaseTlsCaFile).isReadable())
        throw AppError(u"배포 설정 파일 %1의 [Database] TlsCaFile 인증서 파일을 읽을 수 없습니다: %2"_s.arg(
            QDir::toNativeSeparators(path), QDir::toNativeSeparators(s.DatabaseTlsCaFile)));
    s.WebBaseAddress = required(u"Web"_s, u"WebBaseAddress"_s);
    while (s.WebBaseAddress.endsWith(u'/'))
        s.WebBaseAddress.chop(1);
    s.SupportEmail = optional(u"Web"_s, u"SupportEmail"_s, QString());
    s.TwilioBaseAddress = optional(u"Gateway"_s, u"TwilioBaseAddress"_s, s.TwilioBaseAddress);
    while (s.TwilioBaseAddress.endsWith(u'/'))
        s.TwilioBaseAddress.chop(1);
    s.CaFile = optional(u"Gateway"_s, u"CaFile"_s, QString());
    const QString concurrent = optional(u"Gateway"_s, u"ConcurrentSends"_s, u"4"_s);
    s.ConcurrentSends = concurrent.toInt(&ok);
    if (!ok || s.ConcurrentSends < 1 || s.ConcurrentSends > 64)
        throw AppError(u"배포 설정 파일 %1의 [Gateway] ConcurrentSends 값이 올바르지 않습니다 (1에서 64까지): %2"_s.arg(
            QDir::toNativeSeparators(path), concurrent));
    // Empty: as the sending number's kind allows by default (see SendEstimate).
    const QString rate = optional(u"Gateway"_s, u"SegmentsPerSecond"_s, QString()).trimmed();
    if (!rate.isEmpty()) {
        s.SegmentsPerSecond = rate.toDouble(&ok);
        if (!ok || s.SegmentsPerSecond <= 0 || s.SegmentsPerSecond > 1000)
            throw AppError(u"배포 설정 파일 %1의 [Gateway] SegmentsPerSecond 값이 올바르지 않습니다 (0보다 크고 1000 "
                           u"이하): %2"_s.arg(QDir::toNativeSeparators(path), rate));
    }
    s.NotifyAccountSid = required(u"Notify"_s, u"NotifyAccountSid"_s);
    s.NotifyAuthToken = required(u"Notify"_s, u"NotifyAuthToken"_s);
    s.NotifyFromNumber = required(u"Notify"_s, u"NotifyFromNumber"_s);
    return s;
}
