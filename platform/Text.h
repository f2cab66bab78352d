#pragma once

#include <QString>

// Removes leading and trailing characters at or below U+0020: blanks, tabs,
// line breaks and the other control characters.
inline QString TrimControls(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}
