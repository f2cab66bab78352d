#pragma once

#include "messaging/SendOperations.h"

#include <QList>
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
};

// The two sends of the spreadsheet page: to every row of the sheet, and to
// one typed number. Checks, confirmation, balance test and completion notice.
class TSheetSends
{
public:
    explicit TSheetSends(TSendOperations& sends) : m_sends(sends) {}

    // PicButton6: every row whose column B text is longer than 8 characters.
    void SendToSheet(const TPanelFields& panel, const TRecipientSheet& sheet);
    // PicButton1: the number in the panel's recipient box.
    void SendToOne(const TPanelFields& panel);

    // The last four characters of a recipient number must read as a whole
    // number; throws AppError "'xxxx' is not a valid integer value" otherwise.
    static void CheckNumberTail(const QString& number);
    // A row is a recipient when its column B text is longer than 8 characters.
    static bool IsRecipientNumber(const std::optional<QString>& number);

    // What the user is told of the messages the gateway refused, or nothing.
    static QString RefusalReport(const QList<TSendRefusal>& refusals);

private:
    void ReportRefusals();

    TSendOperations& m_sends;
};
