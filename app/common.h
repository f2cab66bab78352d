#pragma once

#include <QString>

// The signed-in organisation, filled once by a successful sign-in and read
// by every statement about the organisation afterwards.
struct TAccountContext
{
    QString ChurchCode;
    QString ReplyNumber;
    QString TwilioSid;
    QString TwilioToken;
    QString TwilioNumber;
    // The Messaging Service (CodeList.twilioService), read apart from the row
    // above: empty when the organisation has none, or the column is missing.
    QString TwilioService;
    bool ServiceColumn = false; // the column is there (009 has run)
    QString UserId;             // as typed at sign-in
};

// The one instance for the life of the process.
TAccountContext& AccountContext();

// Path of the per-user settings file: the Documents folder and "merolin.INI".
QString SettingsFilePath();

// The value under Section/Key of the settings file. A missing key, or one that
// holds exactly "Error", yields Default, which is then written to the file.
// Throws AppError when that write fails.
QString ReadSetting(const QString& Section, const QString& Key, const QString& Default);

// Stores Value under Section/Key; throws AppError when the file cannot be written.
void WriteSetting(const QString& Section, const QString& Key, const QString& Value);
