#include "ui/widgets/Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace Artwork {

QPixmap loginBanner(const QSize& size, qreal devicePixelRatio)
{
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(0, 87, 166));
    sky.setColorAt(1, QColor(60, 163, 255));
    p.fillRect(QRect(QPoint(0, 0), size), sky);

    // A speech bubble: the service sends messages.
    const QRectF bubble(48, 52, 150, 104);
    QPainterPath path;
    path.addRoundedRect(bubble, 22, 22);
    QPolygonF tail;
    tail << QPointF(80, 150) << QPointF(70, 182) << QPointF(112, 154);
    path.addPolygon(tail);
    path = path.simplified();
    p.fillPath(path, QColor(255, 255, 255, 235));
    p.setPen(QPen(QColor(60, 163, 255), 7, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(76, 82 + i * 24), QPointF(i == 2 ? 140 : 170, 82 + i * 24));

    QFont title(u"Noto Sans CJK KR"_s);
    title.setPointSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(236, 48, size.width() - 250, 60), Qt::AlignLeft | Qt::AlignVCenter, u"Merolin LMS"_s);
    QFont sub(u"Noto Sans CJK KR"_s);
    sub.setPointSize(13);
    p.setFont(sub);
    p.drawText(QRectF(238, 110, size.width() - 250, 30), Qt::AlignLeft | Qt::AlignVCenter,
               u"장문 안내 메시지 발송 서비스"_s);
    p.setPen(QColor(255, 255, 255, 190));
    QFont small(u"Noto Sans CJK KR"_s);
    small.setPointSize(10);
    p.setFont(small);
    p.drawText(QRectF(238, 144, size.width() - 250, 24), Qt::AlignLeft | Qt::AlignVCenter,
               u"Long Message Service · USA"_s);
    return pixmap;
}

FaceStyle plainFace(const QString& text, int pointSize)
{
    FaceStyle s;
    s.text = text;
    s.pointSize = pointSize;
    s.bold = false;
    s.foreground = QColor(0x55, 0x55, 0x5F);
    return s;
}

FaceStyle linkFace(const QString& text, const QString& glyph)
{
    FaceStyle s;
    s.text = text;
    s.glyph = glyph;
    s.background = QColor(0xF2, 0xF7, 0xFF);
    s.foreground = QColor(0, 87, 166);
    s.border = QColor(0xB8, 0xD4, 0xF5);
    s.pointSize = 11;
    return s;
}

FaceStyle solidFace(const QString& text, const QColor& colour, int pointSize)
{
    FaceStyle s;
    s.text = text;
    s.background = colour;
    s.foreground = Qt::white;
    s.border = colour.darker(115);
    s.pointSize = pointSize;
    return s;
}

} // namespace Artwork
