#include "ui/send/RecipientCheckPanel.h"

#include "messaging/checks/UsNumbers.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SpreadSheetWidget.h"

#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {
QString thousands(qint64 n) { return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(n); }
constexpr int kRowRole = Qt::UserRole + 1;
} // namespace

TRecipientCheckPanel::TRecipientCheckPanel(sheet::SpreadSheetWidget& sheet, QWidget* parent)
    : QWidget(parent), m_sheet(sheet)
{
    setObjectName(u"RecipientCheck"_s);
    setAccessibleName(u"수신자 점검"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // Lists read in regular type (the tab's bold is not theirs); the title is bold.
    QFont regular = font();
    regular.setBold(false);
    setFont(regular);
    auto* title = new QLabel(u"수신자 점검"_s, this);
    QFont bold = regular;
    bold.setBold(true);
    title->setFont(bold);
    Summary = new QLabel(this);
    Summary->setObjectName(u"RecipientCheckSummary"_s);
    Summary->setWordWrap(true);
    Lists = new QTreeWidget(this);
    Lists->setObjectName(u"RecipientCheckLists"_s);
    Lists->setHeaderHidden(true);
    Lists->setRootIsDecorated(true);
    Lists->setUniformRowHeights(true);
    Lists->setTextElideMode(Qt::ElideRight);
    layout->addWidget(title);
    layout->addWidget(Summary);
    layout->addWidget(Lists, 1);
    setMinimumWidth(240);
    setMaximumWidth(320);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(300);
    connect(&m_debounce, &QTimer::timeout, this, &TRecipientCheckPanel::Refresh);
    sheet::SheetModel* model = m_sheet.model();
    connect(model, &QAbstractItemModel::modelReset, this, &TRecipientCheckPanel::SheetChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TRecipientCheckPanel::SheetChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, &TRecipientCheckPanel::SheetChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TRecipientCheckPanel::SheetChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TRecipientCheckPanel::SheetChanged);
    connect(&m_watcher, &QFutureWatcher<TRecipientCheck>::finished, this, [this] {
        Show(m_watcher.result());
        if (m_again) {
            m_again = false;
            Refresh();
        }
    });
    // A click on an entry goes to the cell.
    connect(Lists, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QVariant row = item->data(0, kRowRole);
        if (row.isValid())
            m_sheet.setActiveCell(row.toInt(), 1);
    });
    connect(Lists, &QTreeWidget::itemClicked, Lists, &QTreeWidget::itemActivated);
    m_clock.setInterval(30 * 1000);
    connect(&m_clock, &QTimer::timeout, this, &TRecipientCheckPanel::ShowZones);
}

TRecipientCheckPanel::~TRecipientCheckPanel() { m_watcher.waitForFinished(); }

bool TRecipientCheckPanel::Pending() const { return m_debounce.isActive() || m_watcher.isRunning() || m_again; }

void TRecipientCheckPanel::SheetChanged()
{
    // Hidden, the panel does nothing; shown again, it checks afresh.
    if (isVisible())
        m_debounce.start();
}

void TRecipientCheckPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_clock.start();
    Refresh();
}

void TRecipientCheckPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_clock.stop();
}

void TRecipientCheckPanel::Refresh()
{
    m_debounce.stop();
    if (m_watcher.isRunning()) {
        m_again = true;
        return;
    }
    // Column B is copied here; the check runs on a pooled thread.
    m_watcher.setFuture(QtConcurrent::run(&TRecipientCheck::Of,
                                          TRecipientCheck::Snapshot(m_sheet.workbook(), m_fieldColumns), m_leftOut,
                                          Now(), m_fieldColumns));
}

void TRecipientCheckPanel::SetFieldColumns(const QList<int>& columns)
{
    if (columns == m_fieldColumns)
        return;
    m_fieldColumns = columns;
    SheetChanged();
}

void TRecipientCheckPanel::SetLeftOut(const QList<TBlockedNumber>& numbers)
{
    QHash<QString, TBlockedNumber> byKey;
    for (const TBlockedNumber& b : numbers)
        byKey.insert(b.Key, b);
    m_leftOut = std::move(byKey);
    SheetChanged();
}

void TRecipientCheckPanel::Show(const TRecipientCheck& check)
{
    m_check = check;
    Summary->setText(u"수신자 %1명 (B열이 8자보다 긴 행)"_s.arg(thousands(check.Recipients)));
    Lists->setUpdatesEnabled(false);
    Lists->clear();
    m_zones = nullptr;
    const auto section = [this](const QString& title, qsizetype count) {
        auto* item = new QTreeWidgetItem(Lists, {u"%1 (%2)"_s.arg(title, thousands(count))});
        item->setExpanded(count > 0 && count <= 20);
        item->setDisabled(count == 0);
        return item;
    };
    const auto entry = [](QTreeWidgetItem* parent, int row, const QString& text, const QString& place) {
        auto* item = new QTreeWidgetItem(parent, {text});
        item->setData(0, kRowRole, row);
        item->setToolTip(0, place.isEmpty() ? text : text + u"\n위치: "_s + place);
    };
    const auto more = [](QTreeWidgetItem* parent, qsizetype count) {
        if (count > MaxListed)
            new QTreeWidgetItem(parent, {u"… 외 %1건"_s.arg(thousands(count - MaxListed))});
    };
    const auto issues = [&](const QString& title, const QList<TRecipientIssue>& list, const QString& tip = {}) {
        QTreeWidgetItem* s = section(title, list.size());
        s->setToolTip(0, tip);
        for (qsizetype i = 0; i < list.size() && i < MaxListed; ++i) {
            const TRecipientIssue& issue = list.at(i);
            entry(s, issue.Row,
                  u"%1행 %2%3"_s.arg(issue.Row + 1)
                      .arg(issue.Number.isEmpty() ? QString() : issue.Number + u" "_s, u"— "_s + issue.Reason),
                  issue.Place);
        }
        more(s, list.size());
    };
    // What in the text gets it filtered, before the rows: it concerns every recipient.
    if (!m_textFindings.isEmpty()) {
        QTreeWidgetItem* text = section(u"문자 내용 점검"_s, m_textFindings.size());
        text->setExpanded(true);
        for (const TTextFinding& finding : std::as_const(m_textFindings)) {
            auto* item = new QTreeWidgetItem(text, {finding.Text});
            item->setToolTip(0, finding.Text);
        }
    }
    issues(u"발송 대상이 아닌 행"_s, check.Skipped);
    issues(u"발송을 멈추게 할 번호"_s, check.BadTails);
    // They stay in the batch, as every row whose column B is long enough does.
    issues(u"미국 번호가 아닌 번호 · 그대로 보냄"_s, check.NotUsNumbers,
           u"이 번호들도 발송 대상에 들어갑니다. 문자 서비스가 거부하면 차감되지 않지만, 받아들이면 전달되지 않아도 "
           u"1건이 차감됩니다. 보내지 않으려면 시트에서 고치거나 지우세요."_s);
    issues(u"확인이 필요한 번호"_s, check.Warnings);
    QTreeWidgetItem* twice = section(u"두 번 이상 나오는 번호"_s, check.Duplicates.size());
    for (qsizetype i = 0; i < check.Duplicates.size() && i < MaxListed; ++i) {
        const TDuplicateNumber& d = check.Duplicates.at(i);
        QStringList rows;
        for (int r : d.Rows)
            rows << u"%1행"_s.arg(r + 1);
        entry(twice, d.Rows.first(), d.Number + u": "_s + rows.join(u", "_s), d.Place);
    }
    more(twice, check.Duplicates.size());
    // Only while the sheet's message greets each recipient with a field.
    if (!m_fieldColumns.isEmpty())
        issues(u"필드가 비어 있는 행"_s, check.EmptyFields);
    issues(u"수신 거부한 번호 · 보내지 않음"_s, check.OptedOut,
           u"수신 거부한 번호와, 답장을 읽어 확인해야 하는 번호에는 보내지 않습니다."_s);
    issues(u"전달되지 않는 번호"_s, check.NeverDelivers);
    m_zones = new QTreeWidgetItem(Lists);
    ShowZones();
    m_zones->setExpanded(true);
    Lists->setUpdatesEnabled(true);
    emit checked(check.Recipients);
}

void TRecipientCheckPanel::ShowZones()
{
    if (!m_zones)
        return;
    const QDateTime now = Now();
    qDeleteAll(m_zones->takeChildren());
    int quiet = 0;
    for (TZoneGroup& z : m_check.Zones) {
        z.LocalTime = QuietHours::LocalTime(z.Zone, now);
        z.Quiet = QuietHours::Quiet(z.Zone, now);
        // Short enough for the panel: the local time first, the zone's
        // Korean name; the whole in the tooltip.
        const QString time = z.LocalTime.toString(u"HH:mm"_s);
        const QString shortName = z.Name.section(u" ("_s, 0, 0);
        QString text = u"%1 %2 · %3명"_s.arg(time, shortName, thousands(z.Recipients));
        QString tip = u"%1 — %2명, 현지 %3"_s.arg(z.Name, thousands(z.Recipients), time);
        if (z.Quiet) {
            quiet += z.Recipients;
            text += u" · 밤"_s;
            tip += u" (%1)"_s.arg(QuietHours::Span());
        }
        auto* item = new QTreeWidgetItem(m_zones, {text});
        item->setToolTip(0, tip);
        if (z.Quiet)
            item->setForeground(0, QColor(0xC6, 0x28, 0x28));
    }
    if (m_check.NoZone > 0)
        new QTreeWidgetItem(m_zones, {u"시간대를 알 수 없음 — %1명"_s.arg(thousands(m_check.NoZone))});
    m_zones->setText(0, quiet > 0 ? u"시간대별 수신자 (%1: %2명)"_s.arg(QuietHours::Span(), thousands(quiet))
                                  : u"시간대별 수신자"_s);
    m_zones->setDisabled(m_zones->childCount() == 0);
}

void TRecipientCheckPanel::SetMessage(const QString& text, const QString& organisation)
{
    // The first message to a number is judged at the send, where the history is read.
    const QList<TTextFinding> findings = text.trimmed().isEmpty() ? QList<TTextFinding>()
                                                                  : TextCheck::Findings(text, organisation, 0);
    const auto same = [](const QList<TTextFinding>& a, const QList<TTextFinding>& b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a.at(i).Text != b.at(i).Text)
                return false;
        return true;
    };
    if (same(findings, m_textFindings))
        return;
    m_textFindings = findings;
    // Shown now where a check is; otherwise with the next one.
    if (isVisible() && !Pending())
        Show(m_check);
}
