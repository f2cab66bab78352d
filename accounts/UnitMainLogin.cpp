#include "accounts/UnitMainLogin.h"

#include "ui_UnitMainLogin.h"

#include "accounts/Authentication.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "ui/widgets/Artwork.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

using namespace Qt::StringLiterals;

TFrmMainLoginDlg* FrmMainLoginDlg = nullptr;

namespace {

// Boolean text as the settings file keeps it: a number is true unless zero,
// True and False in any case; anything else is not read as true.
bool settingIsTrue(const QString& value)
{
    bool isNumber = false;
    const double number = value.trimmed().toDouble(&isNumber);
    if (isNumber)
        return number != 0.0;
    return value.compare(u"True"_s, Qt::CaseInsensitive) == 0;
}

} // namespace

TFrmMainLoginDlg::TFrmMainLoginDlg(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TFrmMainLoginDlg>())
{
    ui->setupUi(this);
    // No caption beside the boxes: their names are what a screen reader says.
    ui->UserID->setAccessibleName(u"아이디"_s);
    ui->Password->setAccessibleName(u"비밀번호"_s);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(694, 650);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    ui->Panel9->setAutoFillBackground(true);
    QPalette title = ui->Panel9->palette();
    title.setColor(QPalette::Window, QColor(60, 163, 255));
    title.setColor(QPalette::WindowText, Qt::white);
    ui->Panel9->setPalette(title);
    ui->Label3->setPalette(title);
    QFont titleFont = ui->Label3->font();
    titleFont.setBold(true);
    titleFont.setPointSize(12);
    ui->Label3->setFont(titleFont);

    ui->Image3->setPixmap(Artwork::loginBanner(QSize(694, 230), ui->Image3->devicePixelRatioF()));
    FaceStyle close;
    close.text = u"✕"_s;
    close.background = Qt::transparent;
    close.foreground = Qt::white;
    close.border = Qt::transparent;
    close.pointSize = 9;
    close.radius = 2;
    ui->Image44->setFace(close);
    ui->Image44->setToolTip(u"닫기"_s);
    ui->Image1->setFace(Artwork::plainFace(u"취소"_s, 9));
    FaceStyle signIn;
    signIn.text = u"로그인"_s;
    signIn.background = QColor(60, 163, 255);
    signIn.foreground = Qt::white;
    signIn.border = QColor(40, 130, 220);
    signIn.pointSize = 13;
    ui->Image2->setFace(signIn);
    ui->Image4->setFace(Artwork::linkFace(u"문자메시지 충전"_s, u"₩"_s));
    ui->Image5->setFace(Artwork::linkFace(u"사용신청 (회원가입)"_s, u"✚"_s));
    ui->Image6->setFace(Artwork::linkFace(u"홈페이지"_s, u"⌂"_s));

    // Passwords show as "*", as the users know it.
    ui->Password->setStyleSheet(u"QLineEdit { lineedit-password-character: 42; }"_s);

    ui->Panel9->installEventFilter(this);
    ui->Label3->installEventFilter(this);
    ui->Password->installEventFilter(this);

    connect(ui->Image2, &QAbstractButton::clicked, this, [this] { guarded([this] { OKBtnClick(); }); });
    connect(ui->Image1, &QAbstractButton::clicked, this, [this] { CancelBtnClick(); });
    connect(ui->Image44, &QAbstractButton::clicked, this, [this] { CancelBtnClick(); });
    connect(ui->Image4, &QAbstractButton::clicked, this, [this] { guarded([this] { Image5Click(); }); });
    connect(ui->Image5, &QAbstractButton::clicked, this, [this] { guarded([this] { LabelRegistClick(); }); });
    connect(ui->Image6, &QAbstractButton::clicked, this, [this] { guarded([this] { Label4Click(); }); });

    FormCreate();
    FrmMainLoginDlg = this;
}

TFrmMainLoginDlg::~TFrmMainLoginDlg()
{
    if (FrmMainLoginDlg == this)
        FrmMainLoginDlg = nullptr;
}

QLineEdit* TFrmMainLoginDlg::UserID() const { return ui->UserID; }
QLineEdit* TFrmMainLoginDlg::Password() const { return ui->Password; }
QCheckBox* TFrmMainLoginDlg::CheckBox1() const { return ui->CheckBox1; }

void TFrmMainLoginDlg::setRegistrationWindowFactory(std::function<QWidget*()> factory)
{
    m_registrationFactory = std::move(factory);
}

void TFrmMainLoginDlg::FormCreate() { m_attemptCount = 0; }

int TFrmMainLoginDlg::AuthenticUser(const QString& UserName, const QString& password)
{
    return ::AuthenticUser(*DM->Query1, UserName, password);
}

void TFrmMainLoginDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFrmMainLoginDlg::FormShow()
{
    bool ticked = false;
    try {
        ticked = settingIsTrue(ReadSetting(u"SYSTEMLOGIN"_s, u"ISSave"_s, u"True"_s));
    } catch (...) {
        ticked = false; // an unreadable setting leaves the box unticked
    }
    ui->CheckBox1->setChecked(ticked);
    if (ticked) {
        guarded([this] {
            ui->UserID->setText(ReadSetting(u"SYSTEMLOGIN"_s, u"USERID"_s, ui->UserID->text()));
            ui->Password->setFocus();
        });
    } else {
        ui->UserID->setFocus();
    }
}

void TFrmMainLoginDlg::OKBtnClick()
{
    if (m_attemptCount > 3) {
        Prompts::information(u"인증된 사용자가 아닙니다. 시스템을 종료합니다."_s);
        reject();
        return;
    }
    if (ui->UserID->text().isEmpty()) {
        Prompts::error(u"사용자 ID가 입력되지 않았습니다."_s);
    } else if (ui->Password->text().isEmpty()) {
        Prompts::error(u"비밀번호가 입력되지 않았습니다."_s);
    } else if (AuthenticUser(ui->UserID->text(), ui->Password->text()) != 1) {
        Prompts::error(u"로그인이 정상적으로 처리되지 않았습니다."_s);
    } else {
        // Read the whole row before anything is kept: a NULL key column fails
        // the press without leaving a half-filled account behind.
        TAccountContext account = AccountFromRow(*DM->Query1);
        account.UserId = TrimControls(ui->UserID->text());
        // Only the choice to send later hangs on it: a failure leaves it off.
        try {
            TQuery service(DM->Query1->Connection(), u"MessagingService"_s);
            ReadMessagingService(service, account);
        } catch (const AppError&) {
        }
        AccountContext() = account;
        try {
            WriteSetting(u"SYSTEMLOGIN"_s, u"ISSave"_s, ui->CheckBox1->isChecked() ? u"-1"_s : u"0"_s);
            WriteSetting(u"SYSTEMLOGIN"_s, u"USERID"_s, ui->UserID->text());
        } catch (const AppError&) {
            Prompts::error(u"ini파일 기록에 문제가 있습니다. 수정권한을 부여해주세요."_s);
        }
        // Nothing of the registration stays usable beside the main window.
        if (m_registration)
            m_registration->hide();
        accept();
        return;
    }
    ++m_attemptCount;
}

void TFrmMainLoginDlg::CancelBtnClick() { reject(); }

void TFrmMainLoginDlg::LabelRegistClick()
{
    if (!m_registration && m_registrationFactory)
        m_registration = m_registrationFactory();
    if (!m_registration)
        return;
    // Owned by the dialog so that it stays in front of it, but not modal.
    if (m_registration->parentWidget() != this)
        m_registration->setParent(this, m_registration->windowFlags() | Qt::Window);
    m_registration->show();
    m_registration->raise();
    m_registration->activateWindow();
}

void TFrmMainLoginDlg::Image5Click()
{
    Shell::open(Deployment().WebBaseAddress + u"/product/add-fund-for-long-message-service/"_s);
}

void TFrmMainLoginDlg::Label4Click() { Shell::open(Deployment().WebBaseAddress + u"/"_s); }

bool TFrmMainLoginDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Password && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            guarded([this] { OKBtnClick(); });
            return true;
        }
    }
    if ((watched == ui->Panel9 || watched == ui->Label3) && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && windowHandle()) {
            windowHandle()->startSystemMove();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
