/*
 * Runs the registration window: it collects the entries, has the Registration functions check and
 * store them, and sends the new administrator an SMS. MoveBtnClick is the main path: validation, a
 * confirmation, building the row, RegisterAccount, a message for its result and, only once the row
 * is stored, sendNotice. Refusals come back with a field, which focus() turns into the box to
 * correct. Database work runs on the data module's shared queries or, with IsolatedAccess, on a
 * registrar link that is created at first need and kept with the window.
 */
#include "accounts/UnitCreateAccount.h"

#include "ui_UnitCreateAccount.h"

#include "app/DeploymentSettings.h"
#include "app/Startup.h"
#include "platform/AppError.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "ui/widgets/Artwork.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPlainTextDocumentLayout>
#include <QScreen>
#include <QTextBlock>

#include <cmath>

using namespace Qt::StringLiterals;

// Points to the window constructed last; null while there is none.
TFrmCreateAccount* FrmCreateAccount = nullptr;

QString TFrmCreateAccount::MemoText(const QString& supportEmail)
{
    const QStringList lines = {
        u" 안녕하세요!"_s,
        QString(),
        u" * Merolin LMS는 장문의 안내 메시지 발송을 위한 서비스입니다."_s,
        u" * 문자메시지 충전과 발송 기록 보관을 위해서는 회원가입이 필요합니다."_s,
        u" * 문자메시지는 아래 링크를 통한 충전으로 이루어집니다. ($0.029 + tax / 건)"_s,
        u" * 미국 규정상 단체 메시지 발송 시에 자신의 전화번호로 발송 불가능합니다.- 별도 번호 생성 후 사용 필수"_s,
        u" * 따라서 작성하신 메시지 내용에 아래의 한 줄 발송자 전화번호가 자동으로 추가되어 발송됩니다."_s,
        u"    <<회신번호: xxx-xxx-xxxx>>"_s,
        u" * 위 입력되는 전화번호는 회원가입 시 입력하신 전화번호가 기록됩니다 (미국 내 전화번호로만 발송)."_s,
        QString(),
        u"  Merolin"_s,
        u"  문의: "_s + supportEmail,
        QString(128, u'-'),
    };
    // The rule of dashes has to stay the last line, because the constructor leaves the last line
    // out when it measures the width.
    return lines.join(u"\r\n"_s);
}

TFrmCreateAccount::TFrmCreateAccount(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TFrmCreateAccount>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    // One sheet for the whole window: white words on the dark blue, yellow
    // notes, and the boxes in their ordinary look with "*" for hidden text.
    setStyleSheet(
        u"TFrmCreateAccount { background-color: rgb(0, 87, 166); }"
        u"QLabel { color: white; font-weight: bold; }"
        u"QLabel#LabelR8Note, QLabel#LabelR21Note, QLabel#LabelR22Note { font-weight: normal; }"
        u"QLabel#LabelY1, QLabel#LabelY2, QLabel#LabelY3, QLabel#LabelY4, QLabel#LabelY5,"
        u" QLabel#LabelY6, QLabel#LabelY7 { color: rgb(255, 221, 0); }"
        u"QGroupBox { color: white; font-weight: bold; border: 1px solid rgba(255, 255, 255, 110);"
        u" border-radius: 4px; margin-top: 12px; padding: 12px 10px 10px 10px; }"
        u"QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"
        u"QLineEdit { lineedit-password-character: 42; }"
        u"TMemo { background-color: rgb(0, 87, 166); color: white; font-weight: bold; border: none; }"_s);

    // The fixed text: white bold on the window's blue, every line visible
    // without scrolling; the closing rule may run past the edge.
    TMemo* memo = ui->Memo1;
    memo->SetText(MemoText(Deployment().SupportEmail));
    QFont memoFont = memo->font();
    memoFont.setBold(true);
    memo->setFont(memoFont); // the sheet says the same; the sizes below need it now
    memo->setTextInteractionFlags(Qt::NoTextInteraction);
    const QFontMetrics fm(memoFont);
    // toPlainText separates lines with "\n" alone, although MemoText joins them with "\r\n".
    const QStringList lines = memo->toPlainText().split(u'\n');
    int width = 0;
    // Stops before the closing rule: of 13 lines, 0 to 11 are measured, so the 128 dashes do not
    // widen the window.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        width = std::max(width, fm.horizontalAdvance(lines.at(i)));
    // Room on both sides for the document margin and the frame, plus 8 to spare: a margin of 4 and
    // a frame of 1 give 8 + 2 + 8 = 18. The same sum is added to the height.
    const int margin = int(memo->document()->documentMargin()) * 2 + 2 * memo->frameWidth() + 8;
    memo->setMinimumWidth(width + margin);
    // Korean lines take the fallback font's taller line height: measure the
    // laid-out lines rather than the primary font.
    qreal height = 0;
    // With another kind of layout the cast gives null, height stays 0 and the estimate below takes
    // over.
    if (auto* layout = qobject_cast<QPlainTextDocumentLayout*>(memo->document()->documentLayout())) {
        for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
            height += layout->blockBoundingRect(block).height();
    }
    // A floor from the primary font: 13 lines with a spacing of 16 give at least 208, even if the
    // layout reports less.
    height = std::max(height, qreal(lines.size() * fm.lineSpacing()));
    // Rounded up, since cutting off a fraction could hide the bottom of the last line.
    memo->setFixedHeight(int(std::ceil(height)) + margin);

    ui->RegistBtn->setFace(Artwork::solidFace(u"사용신청"_s, QColor(236, 120, 0), 13));
    ui->BitBtn8->setFace(Artwork::plainFace(u"닫   기"_s, 11));
    ui->BitBtn2->setFace(Artwork::linkFace(u"전화번호 생성/유지서비스 가입"_s, u"☎"_s));
    ui->BitBtn1->setFace(Artwork::linkFace(u"문자메시지 충전 결제"_s, u"₩"_s));

    // Only digits can be typed into the code box; a pasted text is checked on applying.
    ui->EditR8->installEventFilter(this);

    // Handlers that reach the database or the shell go through guarded, because an exception must
    // not leave a Qt slot. Closing only hides the window and is connected directly.
    connect(ui->Button1, &QAbstractButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    connect(ui->RegistBtn, &QAbstractButton::clicked, this, [this] { guarded([this] { MoveBtnClick(); }); });
    connect(ui->BitBtn8, &QAbstractButton::clicked, this, [this] { BitBtn8Click(); });
    connect(ui->BitBtn1, &QAbstractButton::clicked, this, [this] { guarded([this] { BitBtn1Click(); }); });
    connect(ui->BitBtn2, &QAbstractButton::clicked, this, [this] { guarded([this] { BitBtn2Click(); }); });
    // findChildren picks up all line edits of the window, so a box added to the form joins without
    // a change here.
    PressOnEnter(ui->RegistBtn, findChildren<QLineEdit*>());
    FrmCreateAccount = this;
}

TFrmCreateAccount::~TFrmCreateAccount()
{
    // A window made later owns the pointer, and destroying an earlier one must leave it alone.
    if (FrmCreateAccount == this)
        FrmCreateAccount = nullptr;
}

void TFrmCreateAccount::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Placed at the first showing only; a window the user has moved comes back where it was left.
    if (m_placed)
        return;
    m_placed = true;
    // Centred on the main window once it is on screen; before sign-in it is
    // not, and the window sits in the middle of the screen instead.
    QRect anchor;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qobject_cast<QMainWindow*>(w)) {
            anchor = w->frameGeometry();
            break;
        }
    }
    // A default QRect is invalid, which here means that no visible main window was found.
    if (!anchor.isValid() && screen())
        anchor = screen()->availableGeometry();
    if (anchor.isValid()) {
        QRect frame = frameGeometry();
        // The frame is centred, title bar included, because move() places a window by its frame's
        // corner. An anchor of 1000 x 800 at (0, 0) puts a frame of 400 x 300 at (300, 250).
        frame.moveCenter(anchor.center());
        move(frame.topLeft());
    }
}

bool TFrmCreateAccount::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->EditR8 && event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        for (const QChar c : typed) {
            // Control characters pass, so Backspace (0x08) and Enter keep working, and keys
            // without text, such as the arrows, never enter the loop. A typed "a" is swallowed:
            // returning true ends the event before the box sees it.
            if (c.unicode() >= 0x20 && c.unicode() != 0x7F && (c < u'0' || c > u'9'))
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Copies the boxes as typed; trimming and checking are left to Registration, which needs the
// untrimmed passwords to compare them.
Registration::Entries TFrmCreateAccount::entries() const
{
    Registration::Entries e;
    e.id = ui->EditR3->text();
    e.password = ui->EditR5->text();
    e.confirmation = ui->Edit1->text();
    e.code = ui->EditR8->text();
    e.name = ui->EditR1->text();
    e.countryCode = ui->EditR21->text();
    e.number = ui->EditR22->text();
    return e;
}

void TFrmCreateAccount::focus(Registration::Field field)
{
    using Registration::Field;
    // Each field but None sets target. A new Field value needs a case of its own here, since
    // target is used below without a null test.
    QWidget* target = nullptr;
    switch (field) {
    case Field::None:
        return;
    case Field::Id:
        target = ui->EditR3;
        break;
    case Field::Password:
        target = ui->EditR5;
        break;
    case Field::Confirmation:
        target = ui->Edit1;
        break;
    case Field::Code:
        target = ui->EditR8;
        break;
    case Field::Name:
        target = ui->EditR1;
        break;
    case Field::CountryCode:
        target = ui->EditR21;
        break;
    }
    target->setFocus();
}

// Picks the query that registration may use. Callers pass the shared query they would otherwise
// take, and it is ignored under isolated access.
TQuery& TFrmCreateAccount::registrationQuery(TQuery& shared)
{
    if (!Deployment().IsolatedAccess)
        return shared;
    // Isolated: registration has an account of its own, which may only check
    // an ID and register; desktops have none before sign-in.
    if (!m_registrar) {
        // Read before anything is created, so a refusal leaves m_registrar null and the next click
        // asks again.
        const QStringList params = Startup::RegistrarParams(Deployment());
        if (params.isEmpty()) {
            const QString contact = Deployment().SupportEmail;
            throw AppError(u"이 설치에서는 사용 신청을 운영자가 받습니다."_s
                           + (contact.isEmpty() ? QString() : u" %1로 연락해 주세요."_s.arg(contact)));
        }
        m_registrar = std::make_unique<TConnection>();
        m_registrar->Params = params;
        // The query keeps a raw pointer to the connection, so the connection must outlive it.
        // Testing m_registrar alone is enough above, because the two are made together.
        m_registrarQuery = std::make_unique<TQuery>(m_registrar.get(), u"Registration"_s);
    }
    return *m_registrarQuery;
}

bool TFrmCreateAccount::EmailExists()
{
    return Registration::EmailExists(registrationQuery(*DM->Query1), Registration::UserId(entries()));
}

void TFrmCreateAccount::Button1Click()
{
    // The answer carries a message and a focus even when the ID is free, so no case is told apart
    // here.
    const Registration::Refusal answer = Registration::DuplicateCheck(registrationQuery(*DM->Query1), entries());
    Prompts::warning(answer.message);
    focus(answer.focus);
}

bool TFrmCreateAccount::ValidateInput()
{
    // registrationQuery runs before an entry is looked at, so an isolated installation without a
    // registrar says so ahead of complaints about the boxes.
    const auto refusal = Registration::ValidateInput(registrationQuery(*DM->Query1), entries());
    if (!refusal)
        return true;
    Prompts::warning(refusal->message);
    focus(refusal->focus);
    return false;
}

void TFrmCreateAccount::MoveBtnClick()
{
    if (!ValidateInput())
        return;
    if (!Prompts::confirm(Registration::ConfirmationText()))
        return;
    // Built once and used for both the insert and the notice, so the SMS goes to the number that
    // was stored.
    const Registration::AccountRow row =
        Registration::MakeAccountRow(entries(), QDateTime::currentDateTime());
    switch (Registration::RegisterAccount(registrationQuery(*DM->QueryCommand), row)) {
    // Possible although ValidateInput just found the ID free: another client may have registered
    // it while the confirmation was open.
    case Registration::InsertResult::Exists:
        Prompts::warning(u"입력한 Email이 존재합니다. 다른 Email을 입력해주시기 바랍니다."_s);
        return;
    // The wait for the ID's lock ran out or, on an isolated link, the procedure kept meeting
    // conflicts.
    case Registration::InsertResult::Busy:
        Prompts::warning(u"같은 Email의 등록이 진행 중입니다. 잠시 후 다시 시도해 주세요."_s);
        return;
    case Registration::InsertResult::PrepareFailed:
        Prompts::warning(u"입력과정에서 오류가 발생하여 취소되었습니다."_s);
        return;
    case Registration::InsertResult::ExecuteFailed:
        Prompts::warning(u"입력 정보에 오류가 있습니다. 다시 확인하신 후 신청하시기 바랍니다."_s);
        return;
    // The one result that goes on; the others have returned, so no notice is sent for an account
    // that was not stored.
    case Registration::InsertResult::Done:
        break;
    }
    // Under isolated access the stored row is not enough to sign in: the sign-in opens the link as
    // the user's own database account, which the operator has yet to make.
    if (Deployment().IsolatedAccess)
        Prompts::information(u"사용 신청이 접수되었습니다. 운영자가 이 계정의 데이터베이스 접근을 만든 뒤에 로그인할 수 "
                             u"있습니다. 준비되면 운영자가 알려 드립니다."_s);
    else
        Prompts::information(u"사용 신청에 따른 서버 세팅 완료. 충전 후 바로 사용하실 수 있습니다."_s);
    // Sent last, so a failure to send cannot hide the message that the account exists.
    sendNotice(row);
}

void TFrmCreateAccount::sendNotice(const Registration::AccountRow& row)
{
    // Created with the first notice and kept for later ones.
    if (!m_notifier)
        m_notifier = std::make_unique<TTwilioSMS>();
    const DeploymentSettings& d = Deployment();
    // The key is the account SID, the secret its token and the name the sending number. They come
    // from the deployment, since the new row is stored without messaging credentials of its own.
    m_notifier->App.setKey(d.NotifyAccountSid);
    m_notifier->App.setSecret(d.NotifyAuthToken);
    m_notifier->App.setName(d.NotifyFromNumber);
    m_notifier->setTwilioBaseAddress(d.TwilioBaseAddress);
    m_notifier->setCaFile(d.CaFile);
    // The answer is not looked at: the account exists whatever the gateway
    // says. A transport failure reaches the error box after the success message.
    m_notifier->SendSMS(row.replyNumber, Registration::NoticeText(row.id));
}

void TFrmCreateAccount::BitBtn1Click()
{
    // The path brings its own leading slash, so WebBaseAddress is expected to end without one.
    Shell::open(Deployment().WebBaseAddress + u"/product/add-fund-for-long-message-service/"_s);
}

void TFrmCreateAccount::BitBtn2Click()
{
    Shell::open(Deployment().WebBaseAddress + u"/product/monthly-fee-for-using-a-phone-number/"_s);
}

void TFrmCreateAccount::BitBtn8Click()
{
    // Hidden rather than destroyed: the entries, the position and the registrar link are still
    // there at the next showing.
    hide();
}
