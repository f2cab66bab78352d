#include "ui/widgets/PictureButton.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

QPixmap DrawFace(const FaceStyle& style, const QSize& size, qreal dpr)
{
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, style.radius, style.radius);
    p.fillPath(path, style.background);
    if (style.border.isValid() && style.border.alpha() > 0) {
        p.setPen(QPen(style.border, 1));
        p.drawPath(path);
    }
    QFont font(QStringLiteral("Noto Sans CJK KR"));
    font.setPointSize(style.pointSize);
    font.setBold(style.bold);
    // Shrink the words until they fit: a caption is never clipped.
    QString label = style.glyph.isEmpty() ? style.text : style.glyph + QStringLiteral("  ") + style.text;
    for (int pt = style.pointSize; pt > 6; --pt) {
        font.setPointSize(pt);
        if (QFontMetrics(font).horizontalAdvance(label) <= size.width() - 8)
            break;
    }
    p.setFont(font);
    p.setPen(style.foreground);
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, label);
    return pixmap;
}

TPicButton::TPicButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void TPicButton::setFace(const FaceStyle& style)
{
    m_style = style;
    setText(style.text);
    setAccessibleName(style.text);
    update();
}

QSize TPicButton::sizeHint() const
{
    const QSize min = minimumSize();
    return min.isValid() && !min.isEmpty() ? min : QSize(120, 36);
}

QSize TPicButton::minimumSizeHint() const { return sizeHint(); }

void TPicButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    FaceStyle style = m_style;
    if (isDown())
        style.background = style.background.darker(120);
    else if (m_hover)
        style.background = style.background.lighter(108);
    if (!isEnabled())
        style.foreground = QColor(0xA0, 0xA0, 0xA0);
    p.drawPixmap(0, 0, DrawFace(style, size(), devicePixelRatioF()));
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        p.drawRoundedRect(rect().adjusted(2, 2, -3, -3), m_style.radius, m_style.radius);
    }
}

void TPicButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TPicButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

namespace {

class EnterPresses : public QObject
{
public:
    explicit EnterPresses(QAbstractButton* button) : QObject(button), m_button(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && !(key->modifiers() & ~Qt::KeypadModifier) && m_button->isEnabled()) {
                m_button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton* m_button;
};

} // namespace

void PressOnEnter(QAbstractButton* button, const QList<QLineEdit*>& fields)
{
    auto* filter = new EnterPresses(button);
    for (QLineEdit* field : fields)
        field->installEventFilter(filter);
}

void TPicButton::keyPressEvent(QKeyEvent* event)
{
    // Enter presses a focused button as Space does: a keyboard user reaches
    // the send button by Tab and expects Enter to press it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (isEnabled())
            animateClick();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
