#include "ui/send/MessageCounters.h"

#include "app/common.h"
#include "messaging/checks/RecipientRule.h"
#include "messaging/gateway/MessageLength.h"
#include "messaging/send/SendOperations.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/send/RecipientCheckPanel.h"
#include "ui/widgets/Memo.h"

#include "app/DeploymentSettings.h"
#include "messaging/checks/SendEstimate.h"

#include <QBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>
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
    // The fields a message may greet each recipient with, put in at the cursor.
    if (QBoxLayout* column = layoutHolding(SheetLength)) {
        Personalize = new QToolButton(sheetMessage->parentWidget());
        Personalize->setObjectName(u"Memo1Fields"_s);
        Personalize->setText(u"개인화"_s);
        Personalize->setToolTip(u"받는 사람마다 다른 내용(이름, C~J열)을 넣습니다"_s);
        Personalize->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(Personalize);
        const auto add = [&](const QString& caption, const QString& field) {
            connect(menu->addAction(caption), &QAction::triggered, this, [sheetMessage, field] {
                sheetMessage->insertPlainText(field);
                sheetMessage->setFocus();
            });
        };
        add(u"이름 (A열) {이름}"_s, TMergeTemplate::FieldName(TMergeTemplate::NameColumn));
        for (int c = TMergeTemplate::FirstColumn; c <= TMergeTemplate::LastColumn; ++c)
            add(u"%1열 %2"_s.arg(QChar(u'A' + c)).arg(TMergeTemplate::FieldName(c)), TMergeTemplate::FieldName(c));
        menu->addSeparator();
        add(u"중괄호 { 그대로"_s, u"{{"_s);
        add(u"중괄호 } 그대로"_s, u"}}"_s);
        Personalize->setMenu(menu);
        // On the panel's heading line, where it takes no height from the
        // message box; beside the counter where there is no heading.
        auto* heading = sheetMessage->parentWidget()->findChild<QLabel*>(u"Panel1Heading"_s);
        QBoxLayout* headingColumn = heading ? layoutHolding(heading) : nullptr;
        QWidget* beside = headingColumn ? static_cast<QWidget*>(heading) : SheetLength;
        QBoxLayout* holder = headingColumn ? headingColumn : column;
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        const int at = holder->indexOf(beside);
        holder->removeWidget(beside);
        row->addWidget(beside, 1);
        row->addWidget(Personalize, 0, Qt::AlignVCenter | Qt::AlignRight);
        holder->insertLayout(at, row);
    }
    SingleLength = counter(singleMessage, u"txtMsgLength"_s);
    MemberLength = counter(memberMessage, u"Memo3Length"_s);
    connect(sheetMessage, &QPlainTextEdit::textChanged, this, [=, this] {
        Show(SheetLength, sheetMessage, true);
        m_check.SetFieldColumns(TMergeTemplate::Parse(sheetMessage->Text()).Columns());
    });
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
    m_costTimer = new QTimer(this);
    m_costTimer->setSingleShot(true);
    m_costTimer->setInterval(150);
    connect(m_costTimer, &QTimer::timeout, this, &TMessageCounters::StartCost);
    connect(&m_costing, &QFutureWatcher<TMergeTemplate::Cost>::finished, this, [this] {
        m_cost = m_costing.result();
        if (m_costAgain) {
            m_costAgain = false;
            m_cost.reset();
            StartCost();
        }
        Show(SheetLength, m_sheetMessage, true);
    });
    sheet::SheetModel* model = sheet.model();
    const auto recount = [this] {
        m_rowsStale = true;
        m_cost.reset();
        m_recount->start();
    };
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
        count += cell && RecipientRule::IsRecipientNumber(cell->text());
    }
    m_sheetRecipients = count;
    Show(SheetLength, m_sheetMessage, true);
}

bool TMessageCounters::Costing() const { return m_costing.isRunning() || m_costTimer->isActive(); }

QString TMessageCounters::EstimateLine(qint64 segments) const
{
    const double rate = SendEstimate::SegmentsPerSecond(Deployment().SegmentsPerSecond, AccountContext().TwilioNumber);
    return SendEstimate::Line(segments, rate);
}

const TMergeTemplate::Rows& TMessageCounters::PersonalRows(const QList<int>& columns)
{
    if (!m_rowsStale && m_rows.Columns == columns)
        return m_rows;
    m_rowsStale = false;
    m_rows = {};
    m_rows.Columns = columns;
    for (const sheet::Row& row : m_sheet.workbook().activeSheet()->rows()) {
        const sheet::Cell* number = row.findCell(1);
        if (!number || !RecipientRule::IsRecipientNumber(number->text()))
            continue;
        QStringList cells;
        cells.reserve(columns.size());
        for (const int column : columns) {
            const sheet::Cell* cell = row.findCell(column);
            cells << (cell ? cell->displayText() : QString()); // as the sheet shows it, as it is sent
        }
        m_rows.Row << row.index();
        m_rows.Cells << cells;
    }
    return m_rows;
}

void TMessageCounters::StartCost()
{
    const QString text = m_sheetMessage->Text();
    const TMergeTemplate message = TMergeTemplate::Parse(text);
    if (!message.HasFields() || !message.Error().isEmpty())
        return;
    if (m_costing.isRunning()) {
        m_costAgain = true;
        return;
    }
    m_costText = text;
    const QString reply = AccountContext().ReplyNumber;
    m_costing.setFuture(QtConcurrent::run([message, rows = PersonalRows(message.Columns()), reply] {
        return message.CostOf(rows, [&](const QString& t) { return TSendOperations::ComposeBody(t, reply); });
    }));
}

QStringList TMessageCounters::PersonalLines(const TMergeTemplate& message)
{
    // The first recipient alone on each keystroke; everyone's rows are read
    // once the typing pauses, and counted off the window's thread.
    const sheet::Row* first = nullptr;
    for (const sheet::Row& row : m_sheet.workbook().activeSheet()->rows()) {
        const sheet::Cell* number = row.findCell(1);
        if (number && RecipientRule::IsRecipientNumber(number->text())) {
            first = &row;
            break;
        }
    }
    if (!first)
        return {u"받는 사람이 없어 미리 볼 메시지가 없습니다."_s};
    const auto cellText = [first](int column) {
        const sheet::Cell* cell = first->findCell(column);
        return cell ? cell->displayText() : QString();
    };
    const QString text = message.Compose(cellText);
    const QString name = cellText(0).trimmed();
    QString preview = QString(text).replace(u"\r\n"_s, u" "_s).replace(u'\n', u' ');
    if (preview.size() > 40)
        preview = preview.left(39) + u'…';
    QStringList lines;
    lines << u"미리보기 (%1행%2): %3"_s.arg(first->index() + 1).arg(name.isEmpty() ? QString() : u" "_s + name, preview);
    lines << TMessageLength::of(TSendOperations::ComposeBody(text, AccountContext().ReplyNumber)).line();
    const QLocale korean(QLocale::Korean);
    if (m_cost && m_costText == m_sheetMessage->Text()) {
        lines.last() += u" · 가장 긴 메시지 %1건 분할"_s.arg(m_cost->Longest);
        lines << u"수신자 %1명 · 모두 %2 세그먼트"_s.arg(korean.toString(m_cost->Recipients), korean.toString(m_cost->Parts));
        lines << EstimateLine(m_cost->Parts);
        if (m_cost->TooLong > 0)
            lines << TMessageLength::tooLongNote();
    } else {
        lines << u"세그먼트 계산 중…"_s;
        m_costTimer->start();
    }
    return lines;
}

void TMessageCounters::Show(QLabel* label, const TMemo* memo, bool batch)
{
    const QString text = memo->Text();
    if (text.isEmpty()) {
        label->hide();
        return;
    }
    const TMergeTemplate message = TMergeTemplate::Parse(text);
    QStringList lines;
    bool refused = !message.Error().isEmpty() || (!batch && message.HasFields());
    if (!message.Error().isEmpty())
        lines << message.Error();
    else if (!batch && message.HasFields())
        lines << TMergeTemplate::SingleSendText();
    else if (batch && message.HasFields())
        lines << PersonalLines(message);
    if (!refused && !message.HasFields()) {
        const QString sent = message.Plain() ? text : message.Compose({});
        const TMessageLength length = TMessageLength::of(TSendOperations::ComposeBody(sent, AccountContext().ReplyNumber));
        lines << length.line();
        if (batch && m_sheetRecipients >= 0) {
            lines << length.batchLine(m_sheetRecipients);
            lines << EstimateLine(qint64(m_sheetRecipients) * length.parts);
        }
        if (length.tooLong()) {
            lines << TMessageLength::tooLongNote();
            refused = true;
        }
    }
    label->setText(lines.join(u"\n"_s));
    label->setStyleSheet(refused ? u"color: #C62828;"_s : QString());
    label->show();
}
