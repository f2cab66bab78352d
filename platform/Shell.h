#pragma once

#include <QString>

#include <functional>

// Opens a web address in the user's browser. The outcome is not reported:
// a page that cannot be opened changes nothing and shows nothing.
namespace Shell {
void open(const QString& address);

// Tests put a recorder in place of the desktop's browser; an empty one restores it.
using Opener = std::function<void(const QString&)>;
void setOpener(Opener opener);
} // namespace Shell
