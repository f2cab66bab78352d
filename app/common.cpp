/*
 * Holds the process's one account context, and reads and writes the per-user settings file, whose
 * path is worked out anew on every call.
 */
#include "app/common.h"

#include "platform/Documents.h"
#include "platform/IniFile.h"

using namespace Qt::StringLiterals;

TAccountContext& AccountContext()
{
    static TAccountContext context;
    return context;
}

QString SettingsFilePath()
{
    // An unknown Documents folder counts as empty, leaving the file at the root.
    return Documents::folder() + u"/merolin.INI"_s;
}

QString ReadSetting(const QString& Section, const QString& Key, const QString& Default)
{
    const QString path = SettingsFilePath();
    const QString value = IniFile::read(path, Section, Key).value_or(u"Error"_s);
    // A missing key was turned into the same text above, so one test covers both cases.
    if (value == u"Error"_s) {
        IniFile::write(path, Section, Key, Default);
        return Default;
    }
    return value;
}

void WriteSetting(const QString& Section, const QString& Key, const QString& Value)
{
    IniFile::write(SettingsFilePath(), Section, Key, Value);
}
