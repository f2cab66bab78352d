#pragma once

#include "messaging/checks/RecipientCheck.h"
#include "messaging/checks/TextCheck.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace sheet {
class SpreadSheetWidget;
}

// Beside the sheet: how many recipients it holds, and the rows a user will
// want to look at before sending (no recipient, a number that stops the
// batch, a number that is no US number or may not be one, the same number
// twice), each a click away, with the number's place in its tooltip; and the
// recipients by time zone with the time there, those at night marked. It
// follows the sheet's edits, a moment after the last one, working off the
// window's thread; hidden, it costs nothing. It only informs.
class TRecipientCheckPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TRecipientCheckPanel(sheet::SpreadSheetWidget& sheet, QWidget* parent = nullptr);
    ~TRecipientCheckPanel() override;

    // Entries shown per list; the rest are counted.
    static constexpr int MaxListed = 300;

    // The last check made, and whether one is under way or due.
    const TRecipientCheck& Check() const { return m_check; }
    bool Pending() const;
    // Checks now (still off the window's thread).
    void Refresh();
    // The numbers left out of sends (opted out, never delivering), as the
    // database last told; the check lists the sheet's rows among them.
    void SetLeftOut(const QList<TBlockedNumber>& numbers);
    // The columns the sheet's personal message reads: rows where one is
    // empty are listed.
    void SetFieldColumns(const QList<int>& columns);
    // The sheet's message and the organisation's name (the sender name): what
    // in the text gets it filtered is listed first.
    void SetMessage(const QString& text, const QString& organisation);
    const QList<TTextFinding>& TextFindings() const { return m_textFindings; }

    QLabel* Summary = nullptr;
    QTreeWidget* Lists = nullptr;
    // The time the zones' local times are told at.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTimeUtc(); };

signals:
    // A check ended: the number of recipients the sheet holds.
    void checked(int recipients);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SheetChanged();
    void Show(const TRecipientCheck& check);
    // The zones' section, told at Now(): the clocks move on without an edit.
    void ShowZones();

    sheet::SpreadSheetWidget& m_sheet;
    QTimer m_debounce;
    QTimer m_clock;
    QTreeWidgetItem* m_zones = nullptr;
    QFutureWatcher<TRecipientCheck> m_watcher;
    bool m_again = false; // the sheet changed while a check ran
    TRecipientCheck m_check;
    QHash<QString, TBlockedNumber> m_leftOut;
    QList<int> m_fieldColumns;
    QList<TTextFinding> m_textFindings;
};
