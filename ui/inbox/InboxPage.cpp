#include "ui/inbox/InboxPage.h"

#include "ui/inbox/InboxModel.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTextBrowser>

using namespace Qt::StringLiterals;

TInboxPage::TInboxPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"InboxPage"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    Search = new QLineEdit(this);
    Search->setObjectName(u"InboxSearch"_s);
    Search->setPlaceholderText(u"이름, 전화번호, 내용 검색"_s);
    Search->setClearButtonEnabled(true);
    Search->setAccessibleName(u"받은 문자 검색"_s);
    AnswerButton = new QPushButton(u"답장"_s, this);
    AnswerButton->setObjectName(u"InboxAnswer"_s);
    AnswerButton->setToolTip(u"선택한 번호를 \"From Excel File\"의 수신번호에 넣습니다"_s);
    AnswerButton->setEnabled(false);
    NotOptOutButton = new QPushButton(u"수신 거부 아님"_s, this);
    NotOptOutButton->setObjectName(u"InboxNotOptOut"_s);
    NotOptOutButton->setToolTip(u"이 번호의 답장을 읽어 보니 수신 거부가 아닙니다: 이 번호에 다시 보냅니다"_s);
    NotOptOutButton->hide();
    row->addWidget(Search, 2);
    row->addStretch(1);
    row->addWidget(NotOptOutButton);
    row->addWidget(AnswerButton);
    column->addLayout(row);
    Notice = new QLabel(this);
    Notice->setObjectName(u"InboxNotice"_s);
    Notice->setWordWrap(true);
    Notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Notice->setStyleSheet(u"QLabel { color: #8a4b00; background: #fff6e0; padding: 4px; }"_s);
    Notice->hide();
    column->addWidget(Notice);

    auto* split = new QSplitter(Qt::Vertical, this);
    List = new QTableView(split);
    List->setObjectName(u"InboxList"_s);
    List->setAccessibleName(u"받은 문자 목록"_s);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setWordWrap(false);
    List->setTextElideMode(Qt::ElideRight);
    QFont regular = font();
    regular.setBold(false);
    setFont(regular);
    List->setFont(regular);
    List->horizontalHeader()->setFont(regular);
    List->verticalHeader()->hide();
    List->verticalHeader()->setDefaultSectionSize(List->fontMetrics().height() + 6);
    m_model = new TInboxModel(m_worker, List);
    m_model->Font = regular;
    List->setModel(m_model);
    const int timeWidth = List->fontMetrics().horizontalAdvance(u"2026-12-31 23:59"_s) + 16;
    List->setColumnWidth(TInboxModel::TimeColumn, std::max(120, timeWidth));
    List->setColumnWidth(TInboxModel::NameColumn, 110);
    List->setColumnWidth(TInboxModel::NumberColumn, List->fontMetrics().horizontalAdvance(u"(000) 000-0000"_s) + 20);
    List->setColumnWidth(TInboxModel::MarkColumn, 80);
    List->horizontalHeader()->setSectionResizeMode(TInboxModel::TextColumn, QHeaderView::Stretch);
    ConversationView = new QTextBrowser(split);
    ConversationView->setObjectName(u"InboxConversation"_s);
    ConversationView->setAccessibleName(u"대화 내용"_s);
    ConversationView->setFont(regular);
    ConversationView->setPlaceholderText(u"목록에서 문자를 고르면 그 번호와 주고받은 문자가 여기에 나옵니다."_s);
    split->addWidget(List);
    split->addWidget(ConversationView);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    column->addWidget(split, 1);

    m_typing.setSingleShot(true);
    m_typing.setInterval(300);
    connect(&m_typing, &QTimer::timeout, this, &TInboxPage::Apply);
    connect(Search, &QLineEdit::textEdited, &m_typing, qOverload<>(&QTimer::start));
    connect(Search, &QLineEdit::returnPressed, this, &TInboxPage::Apply);
    connect(Search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            Apply(); // the clear button
    });
    connect(List->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TInboxPage::Select);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // The same number stays selected across a new list where it is still there.
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (m_model->Row(r)->From == m_selected) {
                List->setCurrentIndex(m_model->index(r, 0));
                return;
            }
    });
    connect(AnswerButton, &QPushButton::clicked, this, [this] {
        if (!m_selected.isEmpty())
            emit answer(m_selected);
    });
    connect(NotOptOutButton, &QPushButton::clicked, this, [this] {
        if (!m_selected.isEmpty())
            m_worker.ClearUnclear(m_selected);
    });
    connect(&m_worker, &TInboxWorker::cleared, this, [this] {
        NotOptOutButton->hide();
        Reload();
        emit leftOutChanged();
    });
    connect(&m_worker, &TInboxWorker::conversation, this, &TInboxPage::ShowConversation);
    connect(&m_worker, &TInboxWorker::unread, this, [this](int count) {
        if (count == m_unread)
            return;
        m_unread = count;
        emit unreadChanged(count);
    });
    connect(&m_worker, &TInboxWorker::availability, this, &TInboxPage::SetAvailability);
    connect(&m_worker, &TInboxWorker::failed, this, [this](const QString& error) {
        SetNotice(u"받은 문자를 읽지 못했습니다: "_s + error);
    });
}

TInboxPage::~TInboxPage() = default;

QString TInboxPage::Caption(int unread)
{
    return unread > 0 ? u"받은 문자 (%1)"_s.arg(unread) : u"받은 문자"_s;
}

QString TInboxPage::MissingText(TInboxLedger::Availability availability, const QString& database, const QString& user)
{
    switch (availability) {
    case TInboxLedger::Availability::Available:
        return QString();
    case TInboxLedger::Availability::Missing:
        return u"받은 문자와 수신 거부 번호를 보관할 smsinbox, smsoptout 표가 없어 받은 문자를 읽지 않습니다. 관리자에게 "
               u"data/migrations/004_replies.sql을 실행해 달라고 해 주세요. 표가 이미 있다면 이 사용자에게 권한을 "
               u"주어야 합니다:\r\nGRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsinbox TO '%2';\r\n"
               u"GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsoptout TO '%2';"_s.arg(database, user);
    case TInboxLedger::Availability::SharedKey:
        return u"받은 문자를 기관마다 따로 보관하지 못하는 예전 표입니다: 여러 기관이 한 발신 번호를 함께 쓰면 먼저 읽은 "
               u"기관만 답장을 보관합니다. 관리자에게 data/migrations/005_inbox_per_organisation.sql을 실행해 달라고 해 "
               u"주세요."_s;
    case TInboxLedger::Availability::NoRights:
        return u"이 데이터베이스 사용자(%2)에게 smsinbox, smsoptout 표에 쓸 권한이 없어 받은 문자를 읽지 않습니다. "
               u"관리자에게 다음을 실행해 달라고 해 주세요:\r\n"
               u"GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsinbox TO '%2';\r\n"
               u"GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsoptout TO '%2';"_s.arg(database, user);
    }
    return QString();
}

void TInboxPage::SetSource(const QStringList& connectionParams, const QString& churchCode)
{
    m_params = connectionParams;
    m_worker.SetSource(connectionParams, churchCode);
}

void TInboxPage::Reload()
{
    m_shown = Search->text().trimmed();
    m_model->Open(m_shown);
}

void TInboxPage::Apply()
{
    m_typing.stop();
    if (Search->text().trimmed() == m_shown)
        return;
    Reload();
}

void TInboxPage::SetAvailability(TInboxLedger::Availability availability)
{
    const auto param = [this](const QString& key) {
        for (const QString& line : std::as_const(m_params))
            if (line.startsWith(key + u'=', Qt::CaseInsensitive))
                return line.mid(key.size() + 1);
        return QString();
    };
    m_tablesText = MissingText(availability, param(u"Database"_s), param(u"User_Name"_s));
    SetNotice(m_gatewayError);
}

void TInboxPage::RepliesRead(const TSendWorker::RepliesRead& reading)
{
    if (!TInboxLedger::Usable(reading.Availability))
        return SetAvailability(reading.Availability);
    if (reading.Availability == TInboxLedger::Availability::SharedKey)
        SetAvailability(reading.Availability);
    // Said once on the tab; a reading that works takes it away.
    if (!reading.Error.isEmpty())
        m_gatewayError = reading.AccountRefused
            ? u"문자 서비스 계정 인증에 실패하여 받은 문자를 읽지 못했습니다. 관리자에게 문자 서비스 계정(SID)과 인증 "
              u"토큰을 확인해 달라고 해 주세요."_s
            : u"문자 서비스에서 받은 문자를 읽지 못했습니다. 잠시 후 다시 읽습니다.\r\n"_s + reading.Error;
    else
        m_gatewayError.clear();
    SetNotice(m_gatewayError);
    if (reading.Added > 0 && isVisible())
        Reload(); // counts the unread too
    else
        m_worker.CountUnread();
}

void TInboxPage::SetNotice(const QString& text)
{
    const QString shown = m_tablesText.isEmpty() ? text : m_tablesText;
    Notice->setText(shown);
    Notice->setVisible(!shown.isEmpty());
}

void TInboxPage::Select()
{
    const TInboxRow* row = m_model->Row(List->currentIndex().row());
    AnswerButton->setEnabled(row != nullptr);
    NotOptOutButton->setVisible(row && row->Unclear);
    if (!row)
        return;
    const QString key = row->From;
    const bool unread = !row->Read;
    m_selected = key;
    m_worker.Conversation(key);
    if (unread) {
        m_model->MarkRead(key);
        m_worker.MarkRead(key);
    }
}

void TInboxPage::ShowConversation(const QString& key, const QList<TConversationLine>& lines)
{
    if (key != m_selected)
        return;
    QString html = u"<div>"_s;
    QString name;
    for (const TConversationLine& l : lines)
        if (l.Sent && !l.Name.isEmpty())
            name = l.Name;
    html += u"<p><b>%1</b> %2</p>"_s.arg(name.toHtmlEscaped(), Replies::Shown(key));
    for (const TConversationLine& l : lines) {
        const QString when = l.At.toString(u"yyyy-MM-dd HH:mm"_s);
        const QString text = l.Text.toHtmlEscaped().replace(u"\n"_s, u"<br>"_s);
        if (l.Sent)
            html += u"<table width='100%' cellpadding='6'><tr><td width='25%'></td><td bgcolor='#e3efff'>"
                    u"<span style='color:#555'>%1 · 보냄</span><br>%2</td></tr></table>"_s.arg(when, text);
        else
            html += u"<table width='100%' cellpadding='6'><tr><td bgcolor='#f0f0f0'>"
                    u"<span style='color:#555'>%1 · 받음</span><br>%2</td><td width='25%'></td></tr></table>"_s.arg(when, text);
    }
    html += u"</div>"_s;
    ConversationView->setHtml(html);
    ConversationView->moveCursor(QTextCursor::End);
    emit conversationShown(key);
}
