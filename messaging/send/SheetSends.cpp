#include "messaging/send/SheetSends.h"

#include "app/common.h"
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
    job.Body = TSendOperations::ComposeBody(job.MessageText, AccountContext().ReplyNumber);
    job.ChurchCode = AccountContext().ChurchCode;
    job.TestWholeBatch = kind == TSendPlan::Kind::Batch;
    return plan;
}

bool TSheetSends::IsRecipientNumber(const std::optional<QString>& number)
{
    return number && number->size() > 8;
}

bool TSheetSends::NumberTailReads(const QString& number)
{
    const QString tail = number.right(4);
    qsizetype i = 0;
    while (i < tail.size() && tail.at(i) == u' ')
        ++i;
    if (i < tail.size() && (tail.at(i) == u'+' || tail.at(i) == u'-'))
        ++i;
    bool ok = i < tail.size();
    for (; i < tail.size(); ++i)
        ok = ok && tail.at(i) >= u'0' && tail.at(i) <= u'9';
    return ok;
}

void TSheetSends::CheckNumberTail(const QString& number)
{
    if (!NumberTailReads(number))
        throw AppError(u"'%1' is not a valid integer value"_s.arg(number.right(4)));
}

namespace {
// The sender and message checks both sends make, in the order of the fields,
// then the question; true when the user goes on.
bool checkPanelAndConfirm(const TPanelFields& panel, const QString& question)
{
    if (TrimControls(panel.SenderName()).isEmpty())
        Prompts::warning(kNoSender);
    else if (panel.SenderNumber().size() < 9)
        Prompts::warning(kBadSenderNumber);
    else if (TrimControls(panel.Message->Text()).isEmpty())
        Prompts::warning(kNoMessage);
    else if (TMessageLength::of(TSendOperations::ComposeBody(panel.Message->Text(), AccountContext().ReplyNumber)).tooLong())
        // Not refused here (the gateway will), but said before the user goes on.
        return Prompts::confirm(question + u"\r\n\r\n※ "_s + TMessageLength::tooLongNote());
    else
        return Prompts::confirm(question);
    return false;
}
} // namespace

std::optional<TSendPlan> TSheetSends::PlanSheet(const TPanelFields& panel, const TRecipientSheet& sheet)
{
    if (!checkPanelAndConfirm(panel, u"엑셀 화면 B열 (2열)에 전화번호가 있는지 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s))
        return std::nullopt;

    // Counting pass: a bad number stops the batch before anything is sent.
    // The recipients are taken as they stand now, the ones counted against
    // the balance: editing or opening another file while they are sent
    // changes nothing in the batch.
    QList<TSendRecipient> recipients;
    for (int row = 0, last = sheet.LastRowIndex(); row <= last; ++row) {
        const auto number = sheet.CellText(row, 1);
        if (!IsRecipientNumber(number))
            continue;
        CheckNumberTail(*number);
        recipients.append({row, sheet.CellText(row, 0).value_or(QString()), *number});
    }
    return panel.Plan(TSendPlan::Kind::Batch, std::move(recipients), kDone);
}

std::optional<TSendPlan> TSheetSends::PlanOne(const TPanelFields& panel)
{
    if (panel.Recipient().size() < 9) {
        Prompts::warning(u"수신자 전화번호에 오류가 있습니다."_s);
        return std::nullopt;
    }
    if (!checkPanelAndConfirm(panel, u"상단 수신번호 칸에 전화번호가 있음을 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s))
        return std::nullopt;
    return panel.Plan(TSendPlan::Kind::Single, {{-1, QString(), panel.Recipient()}}, kDone);
}
