#pragma once

#include "messaging/send/SendOperations.h"
#include "messaging/send/SendSession.h"
#include "messaging/send/SendSettings.h"

#include <QString>

#include <functional>
#include <optional>

// The sheet as the batch reads it: rows from 0, column 0 the name and
// column 1 the number, each cell's text or none.
class TRecipientSheet
{
public:
    virtual ~TRecipientSheet() = default;
    // Index of the last existing row, -1 when the sheet is empty.
    virtual int LastRowIndex() const = 0;
    virtual std::optional<QString> CellText(int row, int column) const = 0;
    // The text the sheet shows in the cell (its number format applied), as
    // a personal message's fields read it; the cell's own text by default.
    virtual std::optional<QString> ShownText(int row, int column) const { return CellText(row, column); }
};

namespace sheet {
class Workbook;
}

// The active sheet of a workbook as a recipient list.
class TWorkbookRecipients : public TRecipientSheet
{
public:
    explicit TWorkbookRecipients(const sheet::Workbook& workbook) : m_workbook(workbook) {}
    int LastRowIndex() const override;
    std::optional<QString> CellText(int row, int column) const override;
    std::optional<QString> ShownText(int row, int column) const override;

private:
    const sheet::Workbook& m_workbook;
};

// The fields of one send panel, read when the operation needs them.
struct TPanelFields
{
    std::function<QString()> SenderName;
    std::function<QString()> SenderNumber;
    const TTextSource* Message = nullptr;
    std::function<QString()> Recipient; // the single send's number box
    TSendSettings Settings; // the organisation's and the installation's, as the send starts

    // The send of the panel's message, as it stands now, to these recipients.
    TSendPlan Plan(TSendPlan::Kind kind, QList<TSendRecipient> recipients, const QString& completionNotice) const;
};

// The two sends of the spreadsheet page: to every row of the sheet, and to
// one typed number. Each checks the panel, asks, and gives the send as the
// user confirmed it, or nothing when it was refused or not confirmed; the
// balance test and the sending are the job's.
class TSheetSends
{
public:
    // PicButton6: every row whose column B text is longer than 8 characters.
    // A number whose last four characters do not read as a number stops it
    // with an AppError, before anything is sent.
    static std::optional<TSendPlan> PlanSheet(const TPanelFields& panel, const TRecipientSheet& sheet);
    // PicButton1: the number in the panel's recipient box.
    static std::optional<TSendPlan> PlanOne(const TPanelFields& panel);

    // When the job's message has fields, each recipient's own text and body
    // (with the reply line to `replyNumber`), from the text the sheet shows
    // in the recipient's row, and the fields that were empty there.
    static void ComposePersonal(TSendJob& job, const TRecipientSheet& sheet, const QString& replyNumber);
    // The same for any source of a recipient's fields: `field` gives the
    // text of a column of the recipient (the name column as it stands).
    static void ComposePersonal(TSendJob& job, const QString& replyNumber,
                                const std::function<QString(const TSendRecipient&, int column)>& field);
};
