#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace sheet {
class SpreadSheetWidget;
}

// The names the active sheet gives numbers (column A of the row whose column
// B is the number), for replies the history has no name for. Read once
// after each change of the sheet, when a name is first asked for.
class TSheetNames : public QObject
{
public:
    TSheetNames(sheet::SpreadSheetWidget& sheet, QObject* parent);

    // The name of the number `key` (as PhoneNumbers::Key gives it); empty when none.
    QString Of(const QString& key);

private:
    sheet::SpreadSheetWidget& m_sheet;
    QHash<QString, QString> m_names;
    bool m_stale = true;
};
