#pragma once

#include <QObject>

class QBoxLayout;
class QLabel;
class QTimer;
class QWidget;
class TMemo;
class TRecipientCheckPanel;
namespace sheet {
class SpreadSheetWidget;
}

// The box layout, at any depth of its parent's layouts, that holds `widget`.
QBoxLayout* layoutHolding(QWidget* widget);

// A counter under each message box: length, encoding and parts of the body
// as it will be sent, and under the sheet's box the batch's segments. The
// batch's recipients come from the recipient check while it is shown, else
// from a count of the sheet made a moment after its last edit.
class TMessageCounters : public QObject
{
    Q_OBJECT
public:
    TMessageCounters(TMemo* sheetMessage, TMemo* singleMessage, TMemo* memberMessage,
                     sheet::SpreadSheetWidget& sheet, TRecipientCheckPanel& check, QObject* parent);

    QLabel* SheetLength = nullptr;
    QLabel* SingleLength = nullptr;
    QLabel* MemberLength = nullptr;

private:
    void Show(QLabel* label, const TMemo* memo, bool batch);
    void Recount();

    TMemo* m_sheetMessage;
    sheet::SpreadSheetWidget& m_sheet;
    TRecipientCheckPanel& m_check;
    // Recipients in the sheet, for the batch counter; -1 until counted.
    int m_sheetRecipients = -1;
    QTimer* m_recount = nullptr;
};
