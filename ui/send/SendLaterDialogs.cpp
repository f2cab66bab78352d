/*
 * Two dialogs for messages sent at a set time. The first collects a date, a time and whose clock
 * they are on; its caller reads them through Choice() once it is accepted. The second shows the
 * pending rows as a tree of batches, times and recipients, and asks for data only through the
 * m_read callback, giving it the row ids to cancel or an empty list for a plain read. The answer
 * comes later to Show, which rebuilds the tree. Tree lines carry their row ids under kRowsRole, so
 * a selection at whatever level resolves to rows of the record.
 */
#include "ui/send/SendLaterDialogs.h"

#include "messaging/checks/UsNumbers.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

using namespace Qt::StringLiterals;

namespace {
// The data of a line: the record's rows under it.
constexpr int kRowsRole = Qt::UserRole + 1;

// Text that starts with a line break gives an empty string. The limit counts UTF-16 units: 60 stay
// as they are, 61 become the first 60 and an ellipsis.
QString firstLine(const QString& text)
{
    const QString line = text.section(u'\n', 0, 0).trimmed();
    return line.size() > 60 ? line.left(60) + u'…' : line;
}
} // namespace

// `batch` changes the introduction only; the fields and the result are the same for one recipient
// or many.
TSendLaterDialog::TSendLaterDialog(const QString& organisationZone, const QDateTime& nowUtc, bool batch,
                                   QWidget* parent)
    : QDialog(parent), m_zone(organisationZone)
{
    setWindowTitle(u"예약 발송"_s);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(batch ? u"시트의 수신자에게 보낼 시각을 정하세요. 컴퓨터를 꺼 두어도 문자 서비스가 그 "
                                     u"시각에 보냅니다."_s
                                   : u"이 번호에 보낼 시각을 정하세요. 컴퓨터를 꺼 두어도 문자 서비스가 그 시각에 "
                                     u"보냅니다."_s);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    When = new QDateTimeEdit;
    When->setObjectName(u"SendLaterWhen"_s);
    When->setCalendarPopup(true);
    When->setLocale(QLocale(QLocale::Korean, QLocale::SouthKorea));
    When->setDisplayFormat(u"yyyy-MM-dd (ddd) AP h:mm"_s);
    // A wall time of the organisation's zone: tomorrow at 8:00 unless changed.
    const QTimeZone tz(organisationZone.toUtf8());
    // Tomorrow is counted from the organisation's date, not from UTC's: at 02:00 UTC on the 2nd it
    // is still 21:00 on the 1st in a New York winter, so the field starts at 8:00 on the 2nd, not
    // the 3rd. A zone id Qt does not know leaves the UTC date in use.
    const QDateTime here = tz.isValid() ? nowUtc.toTimeZone(tz) : nowUtc;
    // Only the date and clock digits count here. Choice() reads them apart, and the zone is
    // applied by whoever uses the choice.
    When->setDateTime(QDateTime(here.date().addDays(1), QTime(8, 0)));
    form->addRow(u"보낼 시각 (%1)"_s.arg(UsNumbers::ZoneName(organisationZone)), When);
    RecipientLocal = new QCheckBox(u"수신자 현지 시각 기준"_s);
    RecipientLocal->setObjectName(u"SendLaterLocal"_s);
    form->addRow(QString(), RecipientLocal);
    layout->addLayout(form);
    m_note = new QLabel;
    m_note->setWordWrap(true);
    layout->addWidget(m_note);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(u"예약"_s, QDialogButtonBox::AcceptRole)->setObjectName(u"SendLaterOk"_s);
    buttons->addButton(u"취소"_s, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(RecipientLocal, &QCheckBox::toggled, this, &TSendLaterDialog::UpdateNote);
    connect(When, &QDateTimeEdit::dateTimeChanged, this, &TSendLaterDialog::UpdateNote);
    // The time was set before the signals were connected, so the note needs this first fill.
    UpdateNote();
    setMinimumWidth(440);
}

// Rebuilds the time from hour and minute, so seconds never reach the schedule: 8:00:30 would come
// out as 8:00.
SendLater::Choice TSendLaterDialog::Choice() const
{
    return {When->date(), QTime(When->time().hour(), When->time().minute()), RecipientLocal->isChecked()};
}

void TSendLaterDialog::UpdateNote()
{
    const QString time = QLocale(QLocale::Korean, QLocale::SouthKorea).toString(When->time(), u"AP h:mm"_s);
    // In the first text one arg() fills both places of %1. In the second, zone and time go in with
    // a single call, so a percent sign in the zone's name is not taken for a place to fill.
    m_note->setText(RecipientLocal->isChecked()
                        ? u"각 수신자가 자기 지역 시각으로 %1에 받습니다. 시간대가 둘 이상일 수 있는 번호는 그중 가장 늦은 "
                          u"시간대의 %1에 받습니다. 수신자의 시간대를 모르면 기관 시각으로 보냅니다."_s.arg(time)
                        : u"모든 수신자에게 %1 시각 %2에 보냅니다."_s.arg(UsNumbers::ZoneName(m_zone), time));
}

// Asks for the list before it returns, with the buttons off until Show gets the answer. Whoever
// supplies `read` must see that each request ends in a call of Show.
TScheduleListDialog::TScheduleListDialog(const QString& organisationZone,
                                         std::function<void(const QList<qint64>&)> read, QWidget* parent)
    : QDialog(parent), m_zone(organisationZone), m_read(std::move(read))
{
    setWindowTitle(u"예약 목록"_s);
    auto* layout = new QVBoxLayout(this);
    m_count = new QLabel(u"예약 목록을 읽는 중입니다…"_s);
    layout->addWidget(m_count);
    List = new QTreeWidget;
    List->setObjectName(u"ScheduleList"_s);
    List->setHeaderLabels({u"보낼 시각 (%1)"_s.arg(UsNumbers::ZoneName(organisationZone)), u"수신자"_s, u"내용"_s,
                           u"예약한 사람"_s, u"상태"_s});
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->header()->setSectionResizeMode(QHeaderView::Interactive);
    List->setColumnWidth(0, 230);
    List->setColumnWidth(1, 170);
    List->setColumnWidth(2, 260);
    List->setAccessibleName(u"예약된 문자"_s);
    layout->addWidget(List, 1);
    auto* buttons = new QDialogButtonBox;
    CancelButton = buttons->addButton(u"선택한 예약 취소"_s, QDialogButtonBox::ActionRole);
    RefreshButton = buttons->addButton(u"새로 고침"_s, QDialogButtonBox::ActionRole);
    buttons->addButton(u"닫기"_s, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(CancelButton, &QPushButton::clicked, this, [this] { guarded([this] { CancelSelected(); }); });
    connect(RefreshButton, &QPushButton::clicked, this, [this] {
        Busy(true);
        m_read({});
    });
    // Without m_cancelling, a click on another line would switch the button back on while a cancel
    // is still unanswered.
    connect(List, &QTreeWidget::itemSelectionChanged, this,
            [this] { CancelButton->setEnabled(!m_cancelling && !SelectedRows().isEmpty()); });
    layout->addWidget(buttons);
    resize(880, 480);
    Busy(true);
    m_read({});
}

// Cancelling needs a selection as well as an idle dialog; refreshing needs only the latter.
void TScheduleListDialog::Busy(bool busy)
{
    RefreshButton->setEnabled(!busy);
    CancelButton->setEnabled(!busy && !SelectedRows().isEmpty());
}

void TScheduleListDialog::Show(const TSendWorker::ScheduleDone& done)
{
    Busy(false);
    // Remembers whether this answer follows a cancel, and clears the flag ahead of the early
    // return below, so it cannot stay set and keep the cancel button off.
    const bool told = std::exchange(m_cancelling, false);
    if (!done.Available) {
        m_count->setText(u"예약 발송에 필요한 표가 데이터베이스에 없습니다. 관리자에게 "
                         u"data/migrations/009_scheduled_messages.sql을 실행해 달라고 해 주세요."_s);
        return;
    }
    List->clear();
    // Batches by their first time; in each, a group per time (a zone's hour).
    std::map<std::pair<QDateTime, QString>, QList<const ScheduleRecord::Row*>> batches;
    // The earliest time of each batch orders the batches. With A at 13:00 and 14:00 and B at
    // 13:30, the keys are (13:00, A) and (13:30, B), so all of A comes before B. The batch id in
    // the key keeps two batches with the same first time apart.
    QHash<QString, QDateTime> firstOf;
    for (const ScheduleRecord::Row& row : done.Pending)
        if (!firstOf.contains(row.Batch) || row.SendAt < firstOf.value(row.Batch))
            firstOf.insert(row.Batch, row.SendAt);
    // The maps hold pointers into done.Pending and last only for this call; the tree keeps ids and
    // texts.
    for (const ScheduleRecord::Row& row : done.Pending)
        batches[{firstOf.value(row.Batch), row.Batch}].append(&row);
    for (const auto& [key, rows] : batches) {
        std::map<QDateTime, QList<const ScheduleRecord::Row*>> groups;
        for (const ScheduleRecord::Row* row : rows)
            groups[row->SendAt].append(row);
        auto* batch = new QTreeWidgetItem(List);
        QList<QVariant> all;
        for (const ScheduleRecord::Row* row : rows)
            all.append(row->Id);
        // A key exists only because a row was appended under it, so there is a first row and a
        // last group. The first row's message and sender stand for the batch.
        const ScheduleRecord::Row& first = *rows.first();
        const QDateTime last = groups.rbegin()->first;
        // A range appears only when the times differ; one shared time is shown once.
        batch->setText(0, SendLater::TimeText(key.first, m_zone, false)
                              + (last != key.first ? u" ~ "_s + SendLater::TimeText(last, m_zone, false) : QString()));
        batch->setText(1, u"%1명"_s.arg(rows.size()));
        batch->setText(2, firstLine(first.Message));
        batch->setToolTip(2, first.Message);
        batch->setText(3, first.ScheduledBy);
        batch->setText(4, u"예약 %1건"_s.arg(rows.size()));
        batch->setData(0, kRowsRole, all);
        for (const auto& [at, members] : groups) {
            QTreeWidgetItem* parent = batch;
            // A batch with a single time gets no middle level; its recipients hang directly under
            // it.
            if (groups.size() > 1) {
                parent = new QTreeWidgetItem(batch);
                QList<QVariant> ids;
                for (const ScheduleRecord::Row* row : members)
                    ids.append(row->Id);
                const QString zone = members.first()->Zone;
                parent->setText(0, SendLater::TimeText(at, m_zone, false));
                parent->setText(1, u"%1명"_s.arg(members.size()));
                // Column 0 tells the time on the organisation's clock, this one the same instant
                // in the zone of the group's first row: 11:00 for a New York organisation is 8:00
                // local in Los Angeles.
                parent->setText(2, zone.isEmpty() ? QString()
                                                  : UsNumbers::ZoneName(zone) + u" · 현지 "_s
                                                        + SendLater::TimeText(at, zone, false));
                parent->setText(4, u"예약 %1건"_s.arg(members.size()));
                parent->setData(0, kRowsRole, ids);
            }
            for (const ScheduleRecord::Row* row : members) {
                auto* line = new QTreeWidgetItem(parent);
                line->setText(0, SendLater::TimeText(row->SendAt, m_zone, false));
                line->setText(1, (row->Name.isEmpty() ? QString() : row->Name + u' ') + row->Number);
                line->setText(2, firstLine(row->Message));
                line->setToolTip(2, row->Message);
                line->setText(3, row->ScheduledBy);
                line->setText(4, row->State == ScheduleRecord::Scheduled ? u"예약됨"_s : u"요청 중"_s);
                // A list even for one id, so SelectedRows reads batch, group and recipient lines
                // alike.
                line->setData(0, kRowsRole, QList<QVariant>{row->Id});
            }
        }
    }
    // A short list is shown whole; a long one by its batches, opened on demand.
    if (done.Pending.size() <= 200)
        List->expandAll();
    m_count->setText(done.Pending.isEmpty() ? u"예약된 문자가 없습니다."_s
                                            : u"예약된 문자 %1건 · 예약 %2개"_s.arg(done.Pending.size()).arg(batches.size()));
    if (!done.Error.isEmpty())
        m_count->setText(m_count->text() + u"\n"_s + done.Error);
    // Told last, when the tree behind the box already shows the new state.
    if (told)
        guarded([&] { Prompts::information(CancelledText(done.Summary)); });
}

// Selected lines can overlap: a batch with rows 1, 2 and 3 selected together with its row 2 gives
// each id once. This keeps the count in the cancel question right too.
QList<qint64> TScheduleListDialog::SelectedRows() const
{
    QList<qint64> ids;
    QSet<qint64> seen;
    for (const QTreeWidgetItem* item : List->selectedItems())
        for (const QVariant& id : item->data(0, kRowsRole).toList())
            if (!seen.contains(id.toLongLong())) {
                seen.insert(id.toLongLong());
                ids.append(id.toLongLong());
            }
    return ids;
}

void TScheduleListDialog::CancelSelected()
{
    // The ids are fixed before the question is asked, so what is cancelled is what was counted,
    // whatever happens to the tree while the prompt is up.
    const QList<qint64> ids = SelectedRows();
    if (ids.isEmpty())
        return;
    if (!Prompts::confirm(u"예약 %1건을 취소합니다. 취소된 문자는 보내지 않고 차감을 되돌립니다. 취소하시겠습니까?"_s.arg(
            ids.size())))
        return;
    // Set before the request goes out, so that Show knows to tell the result.
    m_cancelling = true;
    Busy(true);
    m_read(ids);
}

// The first line stands even when nothing was cancelled, and its one count fills both places. The
// other lines appear only when they have something to tell.
QString TScheduleListDialog::CancelledText(const TScheduledSends::Summary& s)
{
    QStringList lines;
    lines << u"예약 %1건을 취소하고 %1건의 차감을 되돌렸습니다."_s.arg(s.Cancelled);
    if (s.NotCancelled > 0)
        lines << u"%1건은 이미 발송되었거나 다른 곳에서 취소되어 취소하지 않았습니다."_s.arg(s.NotCancelled);
    if (s.Sent > 0)
        lines << u"%1건은 이미 발송되어 History에 기록했습니다."_s.arg(s.Sent);
    if (!s.Errors.isEmpty())
        lines << u"취소하지 못한 예약이 있습니다: "_s + s.Errors.join(u" / "_s);
    return lines.join(u"\r\n"_s);
}
