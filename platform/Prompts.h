#pragma once

#include <QString>
#include <QStringList>

// Every message box and file dialog of the program goes through here, so that
// tests can record what the user would see and answer from a script.
namespace Prompts {

enum class Icon { Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No, Action };

// A box with a short summary above a longer text that scrolls, an OK button
// and a button for each action beside it.
struct Report
{
    QString summary;
    QString details;
    Icon icon = Icon::Warning;
    QStringList actions;

    // The summary and the details as one text.
    QString text() const;
};

struct FileRequest
{
    QString caption;
    QString filter;        // "Name (*.a *.b);;Other (*.c)"
    QString initialPath;   // the file name chosen last time, if any
    QString defaultSuffix; // save only, without the dot
    bool confirmOverwrite = true;
};

class Backend
{
public:
    virtual ~Backend() = default;
    virtual Answer message(const QString& text, Icon icon, Buttons buttons) = 0;
    // The action pressed, by its index, or -1 for OK. Without a window of
    // its own: the whole text in a message box, and OK.
    virtual int report(const Report& r);
    // An empty result means the user cancelled.
    virtual QString openFileName(const FileRequest& request) = 0;
    virtual QString saveFileName(const FileRequest& request) = 0;
};

// The backend in use; the program installs the one with real windows, tests a scripted one.
void setBackend(Backend* backend);
Backend* backend();

Answer message(const QString& text, Icon icon, Buttons buttons = Buttons::Ok);
inline void warning(const QString& text) { message(text, Icon::Warning, Buttons::Ok); }
inline void error(const QString& text) { message(text, Icon::Error, Buttons::Ok); }
inline void information(const QString& text) { message(text, Icon::Information, Buttons::Ok); }
// An information box with Yes and No; true only for Yes.
inline bool confirm(const QString& text)
{
    return message(text, Icon::Information, Buttons::YesNo) == Answer::Yes;
}

int report(const Report& r);

// The application's error box, where every error that escapes a command ends.
void errorBox(const QString& text);

QString openFileName(const FileRequest& request);
QString saveFileName(const FileRequest& request);

} // namespace Prompts
