#include "ui/widgets/ActionIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ActionIcons {

namespace {

void page(QPainter& p, const QRectF& r)
{
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - 4, r.top());
    path.lineTo(r.right(), r.top() + 4);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.fillPath(path, Qt::white);
    p.drawPath(path);
}

QPixmap draw(Kind kind, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    const QColor ink(0x2B, 0x3A, 0x55);
    const QColor accent(0x3C, 0xA3, 0xFF);
    p.setPen(QPen(ink, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case Kind::PageSetup:
        page(p, QRectF(2.5, 1.5, 9, 13));
        p.setPen(QPen(accent, 1.6));
        p.drawEllipse(QPointF(11.5, 11), 2.6, 2.6);
        break;
    case Kind::Preview:
        page(p, QRectF(1.5, 1.5, 9, 12));
        p.setPen(QPen(accent, 1.6));
        p.drawEllipse(QPointF(9.5, 9), 3, 3);
        p.drawLine(QPointF(11.7, 11.2), QPointF(14.5, 14));
        break;
    case Kind::Print:
        page(p, QRectF(4.5, 1.5, 7, 5));
        p.setBrush(QColor(0xE4, 0xEA, 0xF2));
        p.drawRoundedRect(QRectF(1.5, 6, 13, 6), 1.5, 1.5);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 10, 7, 4.5));
        p.setPen(QPen(accent, 1.4));
        p.drawPoint(QPointF(12.5, 8));
        break;
    case Kind::Designer:
        page(p, QRectF(1.5, 1.5, 10, 13));
        p.setPen(QPen(accent, 2));
        p.drawLine(QPointF(6, 11), QPointF(14, 3));
        break;
    case Kind::AntiAliasing: {
        QFont f;
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("AA"));
        p.setPen(QPen(accent, 1.2));
        p.drawLine(QPointF(2, 14), QPointF(14, 14));
        break;
    }
    case Kind::Exit:
        p.drawRect(QRectF(1.5, 1.5, 8, 13));
        p.setPen(QPen(accent, 1.6));
        p.drawLine(QPointF(6, 8), QPointF(14.5, 8));
        p.drawLine(QPointF(11.5, 5), QPointF(14.5, 8));
        p.drawLine(QPointF(11.5, 11), QPointF(14.5, 8));
        break;
    case Kind::About:
        p.setBrush(accent);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 7), QPointF(8, 12));
        p.drawPoint(QPointF(8, 4.3));
        break;
    case Kind::Open: {
        QPainterPath back;
        back.moveTo(1.5, 13.5);
        back.lineTo(1.5, 3);
        back.lineTo(6, 3);
        back.lineTo(7.5, 4.5);
        back.lineTo(13, 4.5);
        back.lineTo(13, 7);
        p.drawPath(back);
        QPainterPath front;
        front.moveTo(1.5, 13.5);
        front.lineTo(4, 7);
        front.lineTo(15, 7);
        front.lineTo(12.5, 13.5);
        front.closeSubpath();
        p.fillPath(front, QColor(0xFF, 0xD2, 0x6A));
        p.drawPath(front);
        break;
    }
    case Kind::Save:
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 1.5, 8, 5));
        p.drawRect(QRectF(4, 9.5, 8, 5));
        break;
    case Kind::Cut:
        p.drawEllipse(QPointF(4.5, 12), 2.3, 2.3);
        p.drawEllipse(QPointF(11.5, 12), 2.3, 2.3);
        p.setPen(QPen(accent, 1.4));
        p.drawLine(QPointF(5.8, 10), QPointF(11, 1.5));
        p.drawLine(QPointF(10.2, 10), QPointF(5, 1.5));
        break;
    case Kind::Copy:
        page(p, QRectF(1.5, 1.5, 8, 10));
        page(p, QRectF(6.5, 4.5, 8, 10));
        break;
    case Kind::Paste:
        p.setBrush(QColor(0xD9, 0xB8, 0x8A));
        p.drawRoundedRect(QRectF(2, 2.5, 10, 12), 1, 1);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 1.5, 5, 2.5));
        page(p, QRectF(7, 6.5, 7.5, 8));
        break;
    }
    return pm;
}

} // namespace

QIcon icon(Kind kind)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(draw(kind, size));
    return icon;
}

} // namespace ActionIcons
