#pragma once

#include "messaging/checks/MergeFields.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

#include <optional>

class QBoxLayout;
class QLabel;
class QToolButton;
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
    // "개인화": puts a field ({이름}, {C}...) into the sheet's message.
    QToolButton* Personalize = nullptr;

    // The segments of everyone's own texts are counted a moment after the
    // last edit, off the window's thread; true while that is under way.
    bool Costing() const;

private:
    void Show(QLabel* label, const TMemo* memo, bool batch);
    void Recount();
    // The batch's lines of a message with fields: the first recipient's text,
    // the longest, everyone's segments.
    QStringList PersonalLines(const TMergeTemplate& message);
    // The recipients' rows with the template's columns, read again when the
    // sheet or the columns changed.
    const TMergeTemplate::Rows& PersonalRows(const QList<int>& columns);
    void StartCost();
    QString EstimateLine(qint64 segments) const;

    TMemo* m_sheetMessage;
    sheet::SpreadSheetWidget& m_sheet;
    TRecipientCheckPanel& m_check;
    // Recipients in the sheet, for the batch counter; -1 until counted.
    int m_sheetRecipients = -1;
    QTimer* m_recount = nullptr;
    TMergeTemplate::Rows m_rows;
    bool m_rowsStale = true;
    // Everyone's segments, of the text and rows they were counted for.
    QFutureWatcher<TMergeTemplate::Cost> m_costing;
    QTimer* m_costTimer = nullptr;
    QString m_costText; // the message the cost below is of
    std::optional<TMergeTemplate::Cost> m_cost;
    bool m_costAgain = false;
};
