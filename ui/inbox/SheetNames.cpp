#include "ui/inbox/SheetNames.h"

#include "messaging/gateway/PhoneNumbers.h"
#include "sheet/model/Sheet.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SpreadSheetWidget.h"

TSheetNames::TSheetNames(sheet::SpreadSheetWidget& sheet, QObject* parent) : QObject(parent), m_sheet(sheet)
{
    const auto stale = [this] { m_stale = true; };
    sheet::SheetModel* model = sheet.model();
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);
    connect(model, &QAbstractItemModel::dataChanged, this, stale);
    connect(model, &QAbstractItemModel::rowsInserted, this, stale);
    connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
}

QString TSheetNames::Of(const QString& key)
{
    if (m_stale) {
        m_stale = false;
        m_names.clear();
        for (const sheet::Row& row : m_sheet.workbook().activeSheet()->rows()) {
            const sheet::Cell* number = row.findCell(1);
            const sheet::Cell* name = row.findCell(0);
            if (number && name && !name->text().trimmed().isEmpty())
                m_names.insert(PhoneNumbers::Key(number->text()), name->text().trimmed());
        }
    }
    return m_names.value(key);
}
