/*
 * Builds the message boxes, the scrolling report and the file dialogs out of Qt widgets and turns
 * the button pressed into the answer the callers expect. Each call makes its window, blocks in a
 * nested event loop until the user is done, and keeps nothing for the next call. The boxes and the
 * report are filled first, then placed over the active window, then run, because placing needs
 * their final size. Closing a window without choosing gives the most cautious answer on offer, or
 * an empty file name.
 */
#include "platform/QtPrompts.h"

#include "platform/Documents.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;
using Prompts::Answer;
using Prompts::Buttons;
using Prompts::Icon;

namespace {
QMessageBox::Icon boxIcon(Icon icon)
{
    // With no default case, a compiler can point out an Icon value added later but not handled
    // here. The return after the switch serves only values outside the enum.
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QStyle::StandardPixmap pixmapOf(Icon icon)
{
    switch (icon) {
    case Icon::Information:
        return QStyle::SP_MessageBoxInformation;
    case Icon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case Icon::Error:
        return QStyle::SP_MessageBoxCritical;
    case Icon::Question:
        return QStyle::SP_MessageBoxQuestion;
    }
    return QStyle::SP_MessageBoxInformation;
}

// A box over the active window that takes none of its looks: a window's
// style sheet or colours (white words on blue, say) would otherwise reach the
// box's words on the ordinary grey. It is a window of its own, kept above
// the active one and centred on it, modal for the whole program.
void placeOver(QWidget& box)
{
    // Set before the early return, so the box blocks the program even when no window is active.
    // Its position is then left to the window system.
    box.setWindowModality(Qt::ApplicationModal);
    QWidget* owner = QApplication::activeWindow();
    if (!owner)
        return;
    // Asking for the id makes Qt create the native window now; until then windowHandle() is null
    // and no transient parent could be set.
    box.winId();
    if (owner->windowHandle() && box.windowHandle())
        box.windowHandle()->setTransientParent(owner->windowHandle());
    // Brings the layout up to date, so that the size hints below count all widgets.
    if (box.layout())
        box.layout()->activate();
    const QSize size = box.sizeHint().expandedTo(box.minimumSizeHint());
    // With the owner's centre at (800, 500) and a box of 400 by 200, the top left corner goes to
    // (600, 400).
    box.move(owner->frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

QString boxTitle(Icon icon)
{
    switch (icon) {
    case Icon::Information:
        return u"알림"_s;
    case Icon::Warning:
        return u"경고"_s;
    case Icon::Error:
        return u"오류"_s;
    case Icon::Question:
        return u"확인"_s;
    }
    return QString();
}
} // namespace

// Each kind of box names an escape button, which Qt also reports as clicked when the box is closed
// from its frame. Escape and closing therefore give Ok, Cancel or No, depending on the buttons
// shown.
Answer QtPrompts::message(const QString& text, Icon icon, Buttons buttons)
{
    // Y and N answer from the keyboard (Enter takes the first button, Escape
    // the last), as the system's own boxes do.
    static const QString YesCaption = u"예(&Y)"_s;
    static const QString NoCaption = u"아니요(&N)"_s;
    QMessageBox box;
    box.setText(text);
    // Plain text keeps Qt from reading "<" or "&" in a message as markup.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(boxIcon(icon));
    box.setWindowTitle(boxTitle(icon));
    // These stay null for buttons the box does not have; the mapping below compares only those its
    // own case has set.
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    QAbstractButton* ok = nullptr;
    switch (buttons) {
    case Buttons::Ok:
        ok = box.addButton(u"확인"_s, QMessageBox::AcceptRole);
        box.setEscapeButton(ok);
        break;
    case Buttons::OkCancel:
        ok = box.addButton(u"확인"_s, QMessageBox::AcceptRole);
        box.setEscapeButton(box.addButton(u"취소"_s, QMessageBox::RejectRole));
        break;
    case Buttons::YesNo:
        yes = box.addButton(YesCaption, QMessageBox::YesRole);
        box.setEscapeButton(box.addButton(NoCaption, QMessageBox::NoRole));
        break;
    case Buttons::YesNoCancel:
        yes = box.addButton(YesCaption, QMessageBox::YesRole);
        // Kept in a variable because No and Cancel must be told apart here; with two buttons,
        // whatever is not Yes counts as No.
        no = box.addButton(NoCaption, QMessageBox::NoRole);
        box.setEscapeButton(box.addButton(u"취소"_s, QMessageBox::RejectRole));
        break;
    }
    placeOver(box);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    switch (buttons) {
    case Buttons::Ok:
        return Answer::Ok;
    case Buttons::OkCancel:
        return clicked == ok ? Answer::Ok : Answer::Cancel;
    case Buttons::YesNo:
        return clicked == yes ? Answer::Yes : Answer::No;
    case Buttons::YesNoCancel:
        return clicked == yes ? Answer::Yes : clicked == no ? Answer::No : Answer::Cancel;
    }
    return Answer::Cancel;
}

// Returns the position of the pressed action in r.actions. The dialog lives on the stack and owns
// its widgets and layouts, which go with it on return.
int QtPrompts::report(const Prompts::Report& r)
{
    // A message box grows with its text; a long list scrolls in a box of its own.
    QDialog dialog;
    dialog.setWindowTitle(boxTitle(r.icon));
    auto* layout = new QVBoxLayout(&dialog);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(&dialog);
    // Takes the icon size from the style, so the picture matches the one in a message box.
    const int side = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
    picture->setPixmap(dialog.style()->standardIcon(pixmapOf(r.icon), nullptr, &dialog).pixmap(side, side));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto* summary = new QLabel(r.summary, &dialog);
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setObjectName(u"ReportSummary"_s);
    summary->setMinimumWidth(480);
    top->addWidget(summary, 1);
    layout->addLayout(top);
    // Without details the dialog is just the summary and the buttons.
    if (!r.details.isEmpty()) {
        auto* details = new QPlainTextEdit(r.details, &dialog);
        details->setObjectName(u"ReportDetails"_s);
        details->setReadOnly(true);
        details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        details->setMinimumSize(520, 220);
        layout->addWidget(details, 1);
    }
    auto* buttons = new QDialogButtonBox(&dialog);
    // Holds the buttons in the order of r.actions, whatever order the button box shows them in, so
    // an index here is an index there.
    QList<QPushButton*> actions;
    for (const QString& text : r.actions)
        actions.append(buttons->addButton(text, QDialogButtonBox::ActionRole));
    QPushButton* ok = buttons->addButton(u"확인"_s, QDialogButtonBox::AcceptRole);
    // Enter takes OK even though the action buttons were added before it.
    ok->setDefault(true);
    layout->addWidget(buttons);
    // Stays -1 when the dialog is closed or Escape is pressed, since no button is clicked then.
    int answer = -1;
    QObject::connect(buttons, &QDialogButtonBox::clicked, &dialog, [&](QAbstractButton* clicked) {
        // OK is not in the list, so indexOf gives -1 for it; with two actions the second one gives
        // 1. The cast holds because the box makes a QPushButton for each text it is given.
        answer = int(actions.indexOf(static_cast<QPushButton*>(clicked)));
        // Action buttons do not close a dialog by themselves, so every click ends it here.
        dialog.accept();
    });
    placeOver(dialog);
    dialog.exec();
    return answer;
}

namespace {
// Where a file dialog opens: the file chosen last time, else the documents folder.
QString startPath(const Prompts::FileRequest& request)
{
    return request.initialPath.isEmpty() ? Documents::folder() : request.initialPath;
}
} // namespace

QString QtPrompts::openFileName(const Prompts::FileRequest& request)
{
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), request.caption, startPath(request),
                                        request.filter);
}

// Uses a dialog object because the static getSaveFileName has no parameter for a default suffix.
QString QtPrompts::saveFileName(const Prompts::FileRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.caption, startPath(request), request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user type the name of a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    // With the suffix "txt", the typed name "a" comes back as "a.txt".
    dialog.setDefaultSuffix(request.defaultSuffix);
    // Qt's option is the negative one, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
