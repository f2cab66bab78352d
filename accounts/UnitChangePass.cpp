/*
 * Replaces the signed-in administrator's password after checking the current one anew.
 * oxButton1Click does the work in a fixed order: it refuses the demonstration organisation,
 * authenticates the first box through the sign-in dialog, compares the two new entries and hands
 * the new text to PasswordChange. The user ID comes from the sign-in dialog's ID box and the
 * organisation from AccountContext, so both must still belong to the same sign-in. The boxes are
 * emptied when the dialog is shown and after a success, while a refusal leaves them as typed.
 */
#include "accounts/UnitChangePass.h"
#include "platform/Fonts.h"
#include "platform/Text.h"

#include "ui_UnitChangePass.h"

#include "accounts/PasswordChange.h"
#include "accounts/UnitMainLogin.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"
#include "ui/widgets/Artwork.h"

#include <QFontMetrics>
#include <QShowEvent>

using namespace Qt::StringLiterals;

// Set by the constructor and cleared by the destructor; null while no dialog exists.
TFrmChangePass* FrmChangePass = nullptr;

namespace {

const QString kWrongPassword = u"비밀번호가 틀립니다."_s;
const QString kChangeFailed = u"수정하는 과정에서 문제가 발생했습니다."_s;

FaceStyle captionFace(const QString& text)
{
    FaceStyle s = Artwork::linkFace(text, QString());
    s.pointSize = 10;
    s.radius = 4;
    return s;
}

// The captions beside the boxes are pictures of their words, all one size.
void drawCaptions(const QList<std::pair<QLabel*, QString>>& captions)
{
    QFont font = Fonts::Form(u"맑은 고딕"_s, -13, true);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const auto& [label, text] : captions)
        width = std::max(width, metrics.horizontalAdvance(text));
    // One size for all captions, taken from the widest: a text width of 90 gives 118. A font
    // height of 17 gives 30, because 17 + 12 falls short of the minimum.
    const QSize size(width + 28, std::max(30, metrics.height() + 12));
    for (const auto& [label, text] : captions) {
        label->setPixmap(DrawFace(captionFace(text), size, label->devicePixelRatioF()));
        label->setFixedSize(size);
        // The label now holds a picture without text, so a screen reader needs the words
        // separately.
        label->setAccessibleName(text);
    }
}

} // namespace

TFrmChangePass::TFrmChangePass(QWidget* parent, TFrmMainLoginDlg* login)
    : QDialog(parent), ui(std::make_unique<Ui::TFrmChangePass>()), m_login(login)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    ui->Panel1->setAutoFillBackground(true);
    QPalette top = ui->Panel1->palette();
    top.setColor(QPalette::Window, QColor(60, 163, 255));
    top.setColor(QPalette::WindowText, Qt::white);
    ui->Panel1->setPalette(top);
    ui->Label1->setPalette(top);
    QFont titleFont = ui->Label1->font();
    titleFont.setBold(true);
    titleFont.setPointSize(11);
    ui->Label1->setFont(titleFont);

    FaceStyle close;
    close.text = u"✕"_s;
    close.background = Qt::transparent;
    close.foreground = Qt::white;
    close.border = Qt::transparent;
    close.pointSize = 11;
    close.radius = 3;
    ui->PicButton2->setFace(close);
    ui->PicButton2->setAccessibleName(u"닫기"_s);
    ui->GlassButton1->setFace(Artwork::solidFace(u"비밀번호 변경"_s, QColor(0, 87, 166)));

    // 42 is the character code of "*".
    for (QLineEdit* box : {ui->Edit1, ui->Edit2, ui->Edit3})
        box->setStyleSheet(u"QLineEdit { lineedit-password-character: 42; }"_s);

    drawCaptions({{ui->Image1, u"현재 비밀번호"_s},
                  {ui->Image2, u"새 비밀번호"_s},
                  {ui->Image3, u"새 비밀번호 확인"_s}});

    // The handler can throw, for a missing sign-in dialog or a database error in the check, and an
    // exception must not leave a Qt slot. The close button only rejects and needs no guard.
    connect(ui->GlassButton1, &QAbstractButton::clicked, this,
            [this] { guarded([this] { oxButton1Click(); }); });
    connect(ui->PicButton2, &QAbstractButton::clicked, this, [this] { oxButton2Click(); });
    PressOnEnter(ui->GlassButton1, {ui->Edit1, ui->Edit2, ui->Edit3});
    FrmChangePass = this;
}

TFrmChangePass::~TFrmChangePass()
{
    // A dialog made later takes the pointer over, and destroying the earlier one must not clear
    // it.
    if (FrmChangePass == this)
        FrmChangePass = nullptr;
}

QLineEdit* TFrmChangePass::Edit1() const
{
    return ui->Edit1;
}
QLineEdit* TFrmChangePass::Edit2() const
{
    return ui->Edit2;
}
QLineEdit* TFrmChangePass::Edit3() const
{
    return ui->Edit3;
}

TFrmMainLoginDlg* TFrmChangePass::login() const
{
    // The fallback is looked up at each call, so a sign-in dialog created after this one is still
    // found. The result can be null, and callers test for it.
    return m_login ? m_login : FrmMainLoginDlg;
}

void TFrmChangePass::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window; what was typed must survive those.
    if (!event->spontaneous())
        FormShow();
}

bool TFrmChangePass::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    // Activation also happens on coming back from another window, so the cursor returns to the
    // first box then too.
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return handled;
}

void TFrmChangePass::clearBoxes()
{
    ui->Edit1->clear();
    ui->Edit2->clear();
    ui->Edit3->clear();
}

void TFrmChangePass::FormShow()
{
    clearBoxes();
}

void TFrmChangePass::FormActivate()
{
    ui->Edit1->setFocus();
}

void TFrmChangePass::oxButton1Click()
{
    const QString churchcode = AccountContext().ChurchCode;
    if (churchcode == QStringView(PasswordChange::TestChurchCode)) {
        Prompts::warning(u"test 계정은 수정할 수 없습니다."_s);
        return;
    }
    if (ui->Edit1->text().isEmpty()) {
        Prompts::error(u"비밀번호가 입력되지 않았습니다."_s);
        return;
    }
    TFrmMainLoginDlg* signIn = login();
    if (!signIn)
        throw AppError(u"로그인 창이 없습니다."_s);
    const QString userId = signIn->UserID()->text();
    // This confirms the current password, because UpdatePassword does not ask for it. Anything but
    // 1 is a refusal.
    if (signIn->AuthenticUser(userId, ui->Edit1->text()) != 1) {
        Prompts::error(kWrongPassword);
        return;
    }
    if (ui->Edit2->text() != ui->Edit3->text()) {
        Prompts::error(kWrongPassword);
        return;
    }
    // Stored trimmed, a new password of spaces alone would be the empty one,
    // which a single space then signs in with.
    if (TrimControls(ui->Edit2->text()).isEmpty()) {
        Prompts::error(u"비밀번호가 입력되지 않았습니다."_s);
        return;
    }
    qint64 matched = 0;
    try {
        // On an isolated link this is 1 once SET PASSWORD went through, even if storing the digest
        // copy failed. Otherwise it is the number of matched rows, so 0 can come only from that
        // path.
        matched = PasswordChange::UpdatePassword(*DM->QueryCommand, churchcode, userId, ui->Edit2->text());
    } catch (const std::exception&) {
        // Caught here rather than by guarded, so the user reads that the change failed; the boxes
        // keep their text for another try.
        Prompts::warning(kChangeFailed);
        return;
    }
    if (matched == 0) {
        // Nothing matched the signed-in account: the password did not change.
        Prompts::warning(kChangeFailed);
        return;
    }
    Prompts::information(u"비밀번호가 성공적으로 변경되었습니다."_s);
    // The dialog stays open after a success, so the passwords are removed from it now.
    clearBoxes();
}

void TFrmChangePass::oxButton2Click()
{
    // The entries are not cleared here; FormShow empties them at the next showing.
    reject();
}
