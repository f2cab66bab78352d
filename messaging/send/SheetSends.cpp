#include "messaging/send/SheetSends.h"

#include "messaging/checks/MergeFields.h"
#include "messaging/checks/RecipientRule.h"
#include "messaging/checks/SendEstimate.h"
#include "messaging/gateway/MessageLength.h"
#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "platform/Text.h"
#include "sheet/model/Workbook.h"

using namespace Qt::StringLiterals;

namespace {
const QString kDone = u"실행이 완료되었습니다. History에 기록된 건에 대해서만 차감됩니다."_s;
const QString kNoSender = u"발신자명이 누락되었습니다."_s;
const QString kBadSenderNumber = u"발신자 전화번호에 오류가 있습니다."_s;
const QString kNoMessage = u"메시지 내용을 확인해주세요."_s;
} // namespace

int TWorkbookRecipients::LastRowIndex() const { return m_workbook.activeSheet()->lastRowIndex(); }

std::optional<QString> TWorkbookRecipients::CellText(int row, int column) const
{
    const sheet::Cell* cell = m_workbook.CellAt(row, column);
    if (!cell)
        return std::nullopt;
    return cell->text();
}

std::optional<QString> TWorkbookRecipients::ShownText(int row, int column) const
{
    const sheet::Cell* cell = m_workbook.CellAt(row, column);
    if (!cell)
        return std::nullopt;
    return cell->displayText();
}

TSendPlan TPanelFields::Plan(TSendPlan::Kind kind, QList<TSendRecipient> recipients,
                             const QString& completionNotice) const
{
    TSendPlan plan;
    plan.kind = kind;
    plan.CompletionNotice = completionNotice;
    TSendJob& job = plan.Job;
    job.Recipients = std::move(recipients);
    job.SenderName = SenderName();
    job.SenderNumber = SenderNumber();
    job.MessageText = Message->Text();
    // Doubled braces are braces; a text with fields is each recipient's own
    // (composed by the caller), and one without any is sent as it stands.
    if (const TMergeTemplate message = TMergeTemplate::Parse(job.MessageText); !message.Plain() && !message.HasFields())
        job.MessageText = message.Compose({});
    job.Body = TSendOperations::ComposeBody(job.MessageText, Settings.ReplyNumber);
    job.ChurchCode = Settings.ChurchCode;
    job.TestWholeBatch = kind == TSendPlan::Kind::Batch;
    job.SegmentsPerSecond = SendEstimate::SegmentsPerSecond(Settings.SegmentsPerSecond, Settings.SendingNumber);
    job.ServiceSid = Settings.ServiceSid;
    job.ScheduledBy = Settings.UserId;
    return plan;
}

namespace {
// The sender and message checks both sends make, in the order of the fields;
// true when the message may be sent. `single`: there is no recipient's row
// for a field to read.
bool checkPanel(const TPanelFields& panel, bool single)
{
    const TMergeTemplate message = TMergeTemplate::Parse(panel.Message->Text());
    if (TrimControls(panel.SenderName()).isEmpty())
        Prompts::warning(kNoSender);
    else if (panel.SenderNumber().size() < 9)
        Prompts::warning(kBadSenderNumber);
    else if (TrimControls(panel.Message->Text()).isEmpty())
        Prompts::warning(kNoMessage);
    else if (!message.Error().isEmpty())
        Prompts::warning(message.Error());
    else if (single && message.HasFields())
        Prompts::warning(TMergeTemplate::SingleSendText());
    else
        return true;
    return false;
}

// The question, with what the user should know first: a body the gateway
// will refuse as too long, a batch longer than the gateway's queue holds.
bool confirm(const QString& question, const QStringList& notes)
{
    QString text = question;
    for (const QString& note : notes)
        text += u"\r\n\r\n※ "_s + note;
    return Prompts::confirm(text);
}

QStringList notesOf(const TSendJob& job, const TSendSettings& settings)
{
    QStringList notes;
    bool tooLong = false;
    qint64 segments = 0;
    for (qsizetype i = 0; i < qsizetype(job.Personal ? job.Recipients.size() : 1); ++i) {
        const TMessageLength length = TMessageLength::of(job.Personal ? job.BodyOf(i) : job.Body);
        tooLong = tooLong || length.tooLong();
        segments += length.parts;
    }
    if (!job.Personal)
        segments *= job.Recipients.size();
    // Not refused here (the gateway will), but said before the user goes on.
    if (tooLong)
        notes << TMessageLength::tooLongNote();
    const double rate = SendEstimate::SegmentsPerSecond(settings.SegmentsPerSecond, settings.SendingNumber);
    if (SendEstimate::Seconds(segments, rate) > SendEstimate::QueueLimitSeconds)
        notes << SendEstimate::OverQueueNote(segments, rate);
    return notes;
}
} // namespace

std::optional<TSendPlan> TSheetSends::PlanSheet(const TPanelFields& panel, const TRecipientSheet& sheet)
{
    if (!checkPanel(panel, false))
        return std::nullopt;
    // The recipients are taken as they stand now, the ones counted against
    // the balance: editing or opening another file while they are sent
    // changes nothing in the batch. Read before the question, for what it
    // says of the batch; a bad number still stops it only once confirmed.
    QList<TSendRecipient> recipients;
    std::optional<QString> badTail;
    for (int row = 0, last = sheet.LastRowIndex(); row <= last; ++row) {
        const auto number = sheet.CellText(row, 1);
        if (!RecipientRule::IsRecipientNumber(number))
            continue;
        if (!badTail && !RecipientRule::NumberTailReads(*number))
            badTail = *number;
        recipients.append({row, sheet.CellText(row, 0).value_or(QString()), *number, {}, {}});
    }
    TSendPlan plan = panel.Plan(TSendPlan::Kind::Batch, std::move(recipients), kDone);
    if (!badTail)
        ComposePersonal(plan.Job, sheet, panel.Settings.ReplyNumber);
    if (!confirm(u"엑셀 화면 B열 (2열)에 전화번호가 있는지 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s,
                 badTail ? QStringList() : notesOf(plan.Job, panel.Settings)))
        return std::nullopt;
    // A bad number stops the batch before anything is sent.
    if (badTail)
        RecipientRule::CheckNumberTail(*badTail);
    return plan;
}

void TSheetSends::ComposePersonal(TSendJob& job, const TRecipientSheet& sheet, const QString& replyNumber)
{
    ComposePersonal(job, replyNumber, [&](const TSendRecipient& r, int column) {
        return sheet.ShownText(r.Row, column).value_or(QString());
    });
}

void TSheetSends::ComposePersonal(TSendJob& job, const QString& replyNumber,
                                  const std::function<QString(const TSendRecipient&, int column)>& field)
{
    const TMergeTemplate message = TMergeTemplate::Parse(job.MessageText);
    if (!message.HasFields())
        return;
    job.Personal = true;
    for (TSendRecipient& r : job.Recipients) {
        QStringList empty;
        for (const int column : message.Columns())
            if (field(r, column).trimmed().isEmpty())
                empty << TMergeTemplate::FieldName(column);
        r.EmptyFields = empty.join(u", "_s);
        r.Message = message.Compose([&](int column) { return field(r, column); });
        r.Body = TSendOperations::ComposeBody(r.Message, replyNumber);
    }
}

std::optional<TSendPlan> TSheetSends::PlanOne(const TPanelFields& panel)
{
    if (panel.Recipient().size() < 9) {
        Prompts::warning(u"수신자 전화번호에 오류가 있습니다."_s);
        return std::nullopt;
    }
    if (!checkPanel(panel, true))
        return std::nullopt;
    TSendPlan plan = panel.Plan(TSendPlan::Kind::Single, {{-1, QString(), panel.Recipient(), {}, {}}}, kDone);
    if (!confirm(u"상단 수신번호 칸에 전화번호가 있음을 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s, notesOf(plan.Job, panel.Settings)))
        return std::nullopt;
    return plan;
}
