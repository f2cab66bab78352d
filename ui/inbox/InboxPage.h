#pragma once

#include "messaging/inbox/InboxWorker.h"
#include "messaging/send/SendWorker.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTextBrowser;
class TInboxModel;

// The "받은 문자" tab: the replies to the organisation's number, newest first,
// a search over them, and below, the conversation with the selected number.
class TInboxPage : public QWidget
{
    Q_OBJECT
public:
    explicit TInboxPage(QWidget* parent = nullptr);
    ~TInboxPage() override;

    void SetSource(const QStringList& connectionParams, const QString& churchCode);
    // The list as it stands now, with the search as it is.
    void Reload();
    // What a reading of replies found: new ones are listed, and what keeps
    // the tab from working is said once, on the tab.
    void RepliesRead(const TSendWorker::RepliesRead& reading);

    // "받은 문자", with the unread count when there are some: "받은 문자 (3)".
    static QString Caption(int unread);
    // What the operator is to do when the tables are missing or may not be written.
    static QString MissingText(TInboxLedger::Availability availability, const QString& database, const QString& user);

    TInboxModel* Model() const { return m_model; }
    TInboxWorker& Worker() { return m_worker; }
    int Unread() const { return m_unread; }
    // The number whose conversation is shown, as the gateway writes it.
    QString Selected() const { return m_selected; }

    QLineEdit* Search = nullptr;
    QLabel* Notice = nullptr;
    QPushButton* AnswerButton = nullptr;
    // "수신 거부 아님": for a number whose reply a person is to read first.
    QPushButton* NotOptOutButton = nullptr;
    QTableView* List = nullptr;
    QTextBrowser* ConversationView = nullptr;

signals:
    void unreadChanged(int count);
    // "답장" on a reply: the number to answer, as the gateway writes it.
    void answer(const QString& key);
    // The conversation of the selected number is on screen (for tests).
    void conversationShown(const QString& key);
    // The numbers left out of sends changed here (a mark was cleared).
    void leftOutChanged();

private:
    void Apply();
    void Select();
    void ShowConversation(const QString& key, const QList<TConversationLine>& lines);
    void SetNotice(const QString& text);
    void SetAvailability(TInboxLedger::Availability availability);

    TInboxWorker m_worker;
    TInboxModel* m_model = nullptr;
    QTimer m_typing;
    QString m_shown; // the search of the list on screen
    QString m_selected;
    int m_unread = 0;
    QStringList m_params;
    QString m_gatewayError; // said once, until a reading works again
    QString m_tablesText;
};
