#pragma once

#include <QString>

namespace sheet::formats {

// Text as an .xlsx cell holds it: at most MaxXlsxText UTF-16 units, never
// half a character, and "_xHHHH_" that the user typed kept as typed (the
// format reads such a run as an escaped character, so its "_" is escaped).
inline constexpr int MaxXlsxText = 32767;
QString xlsxCellText(const QString &text);
// The text a cell's string stands for: "_xHHHH_" is the character HHHH
// ("_x005F_" an underscore), as the format writes characters XML cannot hold.
QString decodeXlsxText(const QString &text);

} // namespace sheet::formats
