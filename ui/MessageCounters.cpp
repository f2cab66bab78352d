#include "ui/MessageCounters.h"

#include "app/common.h"
#include "messaging/gateway/MessageLength.h"
#include "messaging/send/SendOperations.h"
#include "messaging/send/SheetSends.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/RecipientCheckPanel.h"
#include "ui/widgets/Memo.h"

#include <QBoxLayout>
#include <QLabel>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

QBoxLayout* layoutHolding(QWidget* widget)
{
    std::function<QBoxLayout*(QLayout*)> search = [&](QLayout* layout) -> QBoxLayout* {
        if (!layout)
            return nullptr;
        if (layout->indexOf(widget) >= 0)
            return qobject_cast<QBoxLayout*>(layout);
        for (int i = 0; i < layout->count(); ++i)
            if (QBoxLayout* found = search(layout->itemAt(i)->layout()))
                return found;
        return nullptr;
    };
    return widget->parentWidget() ? search(widget->parentWidget()->layout()) : nullptr;
}

TMessageCounters::TMessageCounters(TMemo* sheetMessage, TMemo* singleMessage, TMemo* memberMessage,
                                   sheet::SpreadSheetWidget& sheet, TRecipientCheckPanel& check, QObject* parent)
    : QObject(parent), m_sheetMessage(sheetMessage), m_sheet(sheet), m_check(check)
{
    const auto counter = [](TMemo* memo, const QString& name) {
        auto* label = new QLabel(memo->parentWidget());
        label->setObjectName(name);
        label->setWordWrap(true);
        QFont small = label->font();
        small.setBold(false);
        label->setFont(small);
        if (QBoxLayout* column = layoutHolding(memo))
            column->insertWidget(column->indexOf(memo) + 1, label);
        label->hide();
        return label;
    };
    SheetLength = counter(sheetMessage, u"Memo1Length"_s);
    SingleLength = counter(singleMessage, u"txtMsgLength"_s);
    MemberLength = counter(memberMessage, u"Memo3Length"_s);
    connect(sheetMessage, &QPlainTextEdit::textChanged, this, [=, this] { Show(SheetLength, sheetMessage, true); });
    connect(singleMessage, &QPlainTextEdit::textChanged, this, [=, this] { Show(SingleLength, singleMessage, false); });
    connect(memberMessage, &QPlainTextEdit::textChanged, this, [=, this] { Show(MemberLength, memberMessage, false); });

    connect(&check, &TRecipientCheckPanel::checked, this, [this](int recipients) {
        m_sheetRecipients = recipients;
        Show(SheetLength, m_sheetMessage, true);
    });
    m_recount = new QTimer(this);
    m_recount->setSingleShot(true);
    m_recount->setInterval(300);
    connect(m_recount, &QTimer::timeout, this, &TMessageCounters::Recount);
    sheet::SheetModel* model = sheet.model();
    const auto recount = [this] { m_recount->start(); };
    connect(model, &QAbstractItemModel::modelReset, this, recount);
    connect(model, &QAbstractItemModel::dataChanged, this, recount);
    connect(model, &QAbstractItemModel::layoutChanged, this, recount);
    connect(model, &QAbstractItemModel::rowsInserted, this, recount);
    connect(model, &QAbstractItemModel::rowsRemoved, this, recount);
}

void TMessageCounters::Recount()
{
    // The check, when shown, counts already.
    if (m_check.isVisible())
        return;
    int count = 0;
    for (const sheet::Row& row : m_sheet.workbook().activeSheet()->rows()) {
        const sheet::Cell* cell = row.findCell(1);
        count += cell && TSheetSends::IsRecipientNumber(cell->text());
    }
    m_sheetRecipients = count;
    Show(SheetLength, m_sheetMessage, true);
}

void TMessageCounters::Show(QLabel* label, const TMemo* memo, bool batch)
{
    const QString text = memo->Text();
    if (text.isEmpty()) {
        label->hide();
        return;
    }
    const TMessageLength length = TMessageLength::of(TSendOperations::ComposeBody(text, AccountContext().ReplyNumber));
    QString line = length.line();
    if (batch && m_sheetRecipients >= 0)
        line += u"\n"_s + length.batchLine(m_sheetRecipients);
    if (length.tooLong())
        line += u"\n"_s + TMessageLength::tooLongNote();
    label->setText(line);
    label->setStyleSheet(length.tooLong() ? u"color: #C62828;"_s : QString());
    label->show();
}
