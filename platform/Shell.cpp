/*
 * Sends each address through one replaceable function, which is Qt's desktop service until
 * setOpener puts in another.
 */
#include "platform/Shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
void openInBrowser(const QString& address) { QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode)); }

// Returned by reference, so that setOpener assigns to the same object that open calls.
Shell::Opener& opener()
{
    static Shell::Opener o = openInBrowser;
    return o;
}
} // namespace

namespace Shell {
void open(const QString& address) { opener()(address); }
void setOpener(Opener o) { opener() = o ? std::move(o) : Opener(openInBrowser); }
} // namespace Shell
