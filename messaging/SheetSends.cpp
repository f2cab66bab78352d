/*
 * Sends the panel's message to the rows of a sheet or to one typed number, through
 * TSendOperations. Both sends check the panel, ask for confirmation, drop old refusals, send, and
 * then tell the user about the end and any refusals. The sheet is walked twice, first to check and
 * count the numbers against the balance and then to send. Errors thrown on the way pass to the
 * caller and skip the closing notices.
 */
#include "messaging/SheetSends.h"

#include "messaging/SendOperations.h"
#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "platform/Text.h"
#include "sheet/Workbook.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {
const QString kDone = u"실행이 완료되었습니다. History에 기록된 건에 대해서만 차감됩니다."_s;
const QString kNoSender = u"발신자명이 누락되었습니다."_s;
const QString kBadSenderNumber = u"발신자 전화번호에 오류가 있습니다."_s;
const QString kNoMessage = u"메시지 내용을 확인해주세요."_s;
constexpr int kMaxListedRefusals = 20;
} // namespace

int TWorkbookRecipients::LastRowIndex() const { return m_workbook.activeSheet()->lastRowIndex(); }

// A missing cell gives nullopt, an existing but blank one its own text; IsRecipientNumber turns
// down both.
std::optional<QString> TWorkbookRecipients::CellText(int row, int column) const
{
    const sheet::Cell* cell = m_workbook.CellAt(row, column);
    if (!cell)
        return std::nullopt;
    return cell->text();
}

bool TSheetSends::IsRecipientNumber(const std::optional<QString>& number)
{
    // Nine characters are enough, whatever they are; CheckNumberTail looks at the digits.
    return number && number->size() > 8;
}

void TSheetSends::CheckNumberTail(const QString& number)
{
    // A number of fewer than four characters is checked whole.
    const QString tail = number.right(4);
    qsizetype i = 0;
    // Leading blanks and then one sign are allowed. "010-1234-567" passes because its tail "-567"
    // reads as a signed number, while "010-12-34-56" fails on "4-56".
    while (i < tail.size() && tail.at(i) == u' ')
        ++i;
    if (i < tail.size() && (tail.at(i) == u'+' || tail.at(i) == u'-'))
        ++i;
    // At least one digit must follow, so a tail of blanks or a lone sign is refused.
    bool ok = i < tail.size();
    for (; i < tail.size(); ++i)
        ok = ok && tail.at(i) >= u'0' && tail.at(i) <= u'9';
    if (!ok)
        throw AppError(u"'%1' is not a valid integer value"_s.arg(tail));
}

namespace {
// The sender and message checks both sends make, in the order of the fields,
// then the question; true when the user goes on.
bool checkPanelAndConfirm(const TPanelFields& panel, const QString& question)
{
    // Only the first failing check is told, and the question comes up when all three pass.
    if (TrimControls(panel.SenderName()).isEmpty())
        Prompts::warning(kNoSender);
    else if (panel.SenderNumber().size() < 9)
        Prompts::warning(kBadSenderNumber);
    else if (TrimControls(panel.Message->Text()).isEmpty())
        Prompts::warning(kNoMessage);
    else
        return Prompts::confirm(question);
    return false;
}
} // namespace

void TSheetSends::SendToSheet(const TPanelFields& panel, const TRecipientSheet& sheet)
{
    if (!checkPanelAndConfirm(panel, u"엑셀 화면 B열 (2열)에 전화번호가 있는지 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s))
        return;

    // Counting pass: a bad number stops the batch before anything is sent.
    int count = 0;
    // The last row is read once per pass, so rows added below it during the pass are not visited.
    for (int row = 0, last = sheet.LastRowIndex(); row <= last; ++row) {
        const auto number = sheet.CellText(row, 1);
        if (!IsRecipientNumber(number))
            continue;
        CheckNumberTail(*number);
        ++count;
    }
    // With 12 numbers and 10 units left nothing is sent. A sheet without numbers counts 0 and goes
    // on to the completion notice.
    if (count > m_sends.RefreshBalance()) {
        return Prompts::warning(u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다. (발송대상: "_s
                                + QString::number(count) + u" 건"_s);
    }

    // Sending pass: rows, sender fields and message are read afresh for each
    // row, since the window stays usable between recipients.
    m_sends.TakeRefusals();
    for (int row = 0, last = sheet.LastRowIndex(); row <= last; ++row) {
        const auto number = sheet.CellText(row, 1);
        if (!IsRecipientNumber(number))
            continue;
        // Checked again because the cell may have been edited since the count. An error here ends
        // the batch with the earlier rows already sent.
        CheckNumberTail(*number);
        m_sends.SendOneMessage(sheet.CellText(row, 0).value_or(QString()), *number, panel.SenderName(),
                               panel.SenderNumber(), *panel.Message);
    }
    Prompts::information(kDone);
    ReportRefusals();
    m_sends.RefreshBalance();
}

void TSheetSends::SendToOne(const TPanelFields& panel)
{
    // The same limit as IsRecipientNumber: nine characters or more.
    if (panel.Recipient().size() < 9)
        return Prompts::warning(u"수신자 전화번호에 오류가 있습니다."_s);
    if (!checkPanelAndConfirm(panel, u"상단 수신번호 칸에 전화번호가 있음을 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s))
        return;
    // Taken and dropped, so that the report below covers this send alone.
    m_sends.TakeRefusals();
    // There is no name for a typed number; RefusalReport then lists the number by itself.
    m_sends.SendOneMessage(QString(), panel.Recipient(), panel.SenderName(), panel.SenderNumber(),
                           *panel.Message);
    m_sends.RefreshBalance();
    Prompts::information(kDone);
    ReportRefusals();
}

void TSheetSends::ReportRefusals()
{
    const QString report = RefusalReport(m_sends.TakeRefusals());
    if (!report.isEmpty())
        Prompts::warning(report);
}

namespace {
// The gateway's own words for a refusal: "HTTP result 400:{json}" becomes the
// error code and message of the JSON body where there is one.
QString refusalReason(const QString& lastError)
{
    // The dot has to match line breaks too, since the body may span several lines.
    static const QRegularExpression pattern(u"^HTTP result (\\d+):(.*)$"_s,
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = pattern.match(lastError);
    if (!m.hasMatch())
        return lastError;
    // A body that is not a JSON object gives an empty one, so message is empty and the raw text is
    // returned.
    const QJsonObject body = QJsonDocument::fromJson(m.captured(2).toUtf8()).object();
    const QString message = body.value(u"message"_s).toString();
    if (message.isEmpty())
        return lastError;
    // Goes through QVariant because toString() on a JSON number gives an empty string. Code 123
    // with message "Bad number" and status 400 reads "[123] Bad number (HTTP 400)".
    const QString code = body.value(u"code"_s).toVariant().toString();
    return (code.isEmpty() ? QString() : u"[%1] "_s.arg(code)) + message + u" (HTTP "_s + m.captured(1) + u')';
}
} // namespace

QString TSheetSends::RefusalReport(const QList<TSendRefusal>& refusals)
{
    if (refusals.isEmpty())
        return {};
    QString text = u"다음 %1건은 문자 서비스가 거부하여 발송되지 않았고, 차감되지 않았습니다."_s.arg(refusals.size());
    // The list stops after 20 entries: 23 refusals give 20 lines and a last one that counts the
    // other 3.
    for (int i = 0; i < refusals.size() && i < kMaxListedRefusals; ++i) {
        const TSendRefusal& r = refusals.at(i);
        text += u"\r\n- "_s + (r.Name.isEmpty() ? QString() : r.Name + u" "_s) + r.Number + u": "_s + refusalReason(r.LastError);
    }
    if (refusals.size() > kMaxListedRefusals)
        text += u"\r\n... 외 %1건"_s.arg(refusals.size() - kMaxListedRefusals);
    return text;
}
