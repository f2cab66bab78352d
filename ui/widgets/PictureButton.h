#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

// Describes a drawn button face: the words on it and its colours.
struct FaceStyle
{
    QString text;
    QColor background = Qt::white;
    QColor foreground = QColor(0x33, 0x33, 0x33);
    QColor border = QColor(0xC8, 0xC8, 0xD0);
    int pointSize = 11;
    bool bold = true;
    int radius = 6;
    QString glyph; // a symbol drawn before the words, e.g. "✉"
};

// Paints a face at the given size (device-independent pixels).
QPixmap DrawFace(const FaceStyle& style, const QSize& size, qreal devicePixelRatio = 1.0);

// A button whose face is a picture, with a hand cursor. The picture is drawn
// from a FaceStyle so that its words stay crisp at any scale.
class TPicButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TPicButton(QWidget* parent = nullptr);

    void setFace(const FaceStyle& style);
    const FaceStyle& face() const { return m_style; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    FaceStyle m_style;
    bool m_hover = false;
};

class QLineEdit;

// Makes the button the form's default command: Enter in any of the fields
// presses it, as a dialog's default push button would. (A drawn button is
// not a push button, so the dialog does not do this by itself.)
void PressOnEnter(QAbstractButton* button, const QList<QLineEdit*>& fields);
