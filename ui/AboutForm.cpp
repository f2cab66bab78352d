#include "ui/AboutForm.h"
#include "platform/Fonts.h"

#include "platform/AppError.h"
#include "platform/TextCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TformAbout::TformAbout(const QString& text, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(u"formAbout"_s);
    setWindowTitle(u"About QV-LMS service"_s);
    setFont(Fonts::Form(u"Tahoma"_s, -11));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    redDescription = new QTextEdit(this);
    redDescription->setObjectName(u"redDescription"_s);
    redDescription->setReadOnly(true);
    redDescription->setAcceptRichText(false);
    redDescription->setFrameShape(QFrame::NoFrame);
    redDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    redDescription->viewport()->setBackgroundRole(QPalette::Window);
    redDescription->setPlainText(text);
    layout->addWidget(redDescription);
    resize(252 + 16, 392 + 16);
    // Esc closes (hides) it, like any small window.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

QString TformAbout::AboutFolder()
{
    const QString beside = QCoreApplication::applicationDirPath();
    const QString installed = QDir::cleanPath(beside + u"/../share/merolin"_s);
    if (!QFileInfo::exists(beside + u"/About.txt"_s) && QFileInfo::exists(installed + u"/About.txt"_s))
        return installed;
    return beside;
}

QString TformAbout::ReadAboutText(const QString& folder)
{
    const QString path = folder + u"/About.txt"_s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(u"%1 파일을 열 수 없습니다: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString()));
    QString text = TextCodec::decode(file.readAll());
    text.replace(u"\r\n"_s, u"\n"_s);
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n'; // every line ends with a break
    return text;
}

void TformAbout::PlaceBeside(QWidget* mainWindow)
{
    const QRect main = mainWindow->frameGeometry();
    // The width the box will really have once its layout is in force.
    const int width = qMax(frameGeometry().width(), minimumSizeHint().width());
    QRect box(main.right() + 1, main.top(), width, main.height());
    const QScreen* screen = QGuiApplication::screenAt(box.topLeft());
    if (!screen)
        screen = mainWindow->screen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    const int overflow = work.isValid() ? box.right() - work.right() : 0;
    if (overflow > 0) {
        box.translate(-overflow, 0);
        QPoint mainPos = mainWindow->pos();
        mainPos.setX(overflow >= mainPos.x() ? 0 : mainPos.x() - overflow);
        mainWindow->move(mainPos);
    }
    // Placed before it is first shown, when its own frame is not known yet:
    // the main window's frame stands for it.
    const QWidget& framed = isVisible() ? static_cast<const QWidget&>(*this) : *mainWindow;
    const QMargins frame(framed.geometry().left() - framed.frameGeometry().left(),
                         framed.geometry().top() - framed.frameGeometry().top(),
                         framed.frameGeometry().right() - framed.geometry().right(),
                         framed.frameGeometry().bottom() - framed.geometry().bottom());
    move(box.topLeft());
    resize(box.width() - frame.left() - frame.right(), box.height() - frame.top() - frame.bottom());
}
