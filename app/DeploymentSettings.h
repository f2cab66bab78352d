#pragma once

#include "data/DatabaseTls.h"

#include <QString>

// Settings fixed for an installation, kept apart from the per-user file:
// the database, the operator's web site, the gateway address and the
// operator's notification account. Secrets here are never logged or shown.
struct DeploymentSettings
{
    QString DatabaseServer;
    int DatabasePort = 3306;
    QString DatabaseName;
    // [Database] Access=isolated: the file holds no database account; each
    // user signs in to the database with their own (see Isolation).
    bool IsolatedAccess = false;
    // Isolated: the account registration runs as (it may call registration's
    // two procedures and nothing else); empty: registration is the operator's.
    QString RegistrarUser;
    QString RegistrarPassword;
    QString DatabaseUser;
    QString DatabasePassword;
    DatabaseTls::Mode DatabaseTlsMode = DatabaseTls::Mode::Preferred;
    QString DatabaseTlsCaFile; // empty: see DatabaseTls::Mode
    QString WebBaseAddress;
    QString TwilioBaseAddress = QStringLiteral("https://api.twilio.com");
    QString CaFile; // empty: the system's certificate store
    int ConcurrentSends = 4; // requests of a batch in flight at once; 1 sends one at a time
    // Segments the gateway sends a second from the organisation's number, for
    // the estimate of a batch; 0: the default for the number's kind.
    double SegmentsPerSecond = 0;
    QString NotifyAccountSid;
    QString NotifyAuthToken;
    QString NotifyFromNumber;
    QString SupportEmail;

    // Where the file is looked for: $MEROLIN_DEPLOYMENT, else deployment.ini
    // beside the executable, else the system configuration folder.
    static QString locate();

    // Reads the file; throws AppError naming the file and the first missing key.
    static DeploymentSettings load(const QString& path);
};

// The settings of this process, set once at start-up.
DeploymentSettings& Deployment();
