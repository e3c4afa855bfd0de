#include "shared/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace velmora {

namespace {

// Connected strokes in one path: where they meet or cross, a translucent colour is laid once.
QPainterPath strokes(std::initializer_list<QPolygonF> lines) {
    QPainterPath path;
    for (const QPolygonF &line : lines)
        path.addPolygon(line);
    return path;
}

void draw(QPainter &p, Glyph glyph, const QColor &colour, qreal s) {
    QPen pen(colour, qMax<qreal>(1.5, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const auto at = [s](qreal x, qreal y) {
        return QPointF(x * s, y * s);
    };
    // The door, envelope and arrow icons are laid out on a 24 × 24 grid.
    const auto grid = [s](qreal x, qreal y) {
        return QPointF(x * s / 24.0, y * s / 24.0);
    };
    switch (glyph) {
    case Glyph::play: {
        QPainterPath path;
        path.moveTo(at(0.30, 0.20));
        path.lineTo(at(0.80, 0.50));
        path.lineTo(at(0.30, 0.80));
        path.closeSubpath();
        p.setBrush(colour);
        p.drawPath(path);
        break;
    }
    case Glyph::pause:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(at(0.25, 0.20), at(0.42, 0.80)), s * 0.03, s * 0.03);
        p.drawRoundedRect(QRectF(at(0.58, 0.20), at(0.75, 0.80)), s * 0.03, s * 0.03);
        break;
    case Glyph::stop:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(at(0.25, 0.25), at(0.75, 0.75)), s * 0.06, s * 0.06);
        break;
    case Glyph::gear: {
        const QPointF c = at(0.5, 0.5);
        for (int i = 0; i < 8; ++i) {
            const qreal a = qDegreesToRadians(45.0 * i);
            p.drawLine(c + QPointF(qCos(a), qSin(a)) * s * 0.30, c + QPointF(qCos(a), qSin(a)) * s * 0.44);
        }
        p.drawEllipse(c, s * 0.28, s * 0.28);
        p.drawEllipse(c, s * 0.11, s * 0.11);
        break;
    }
    case Glyph::image:
        p.drawRoundedRect(QRectF(at(0.15, 0.2), at(0.85, 0.8)), s * 0.08, s * 0.08);
        p.drawEllipse(at(0.35, 0.4), s * 0.06, s * 0.06);
        p.drawPolyline(
            QPolygonF{at(0.18, 0.74), at(0.42, 0.52), at(0.58, 0.66), at(0.68, 0.58), at(0.82, 0.72)});
        break;
    case Glyph::chevronDown:
        p.drawPolyline(QPolygonF{at(0.28, 0.40), at(0.50, 0.62), at(0.72, 0.40)});
        break;
    case Glyph::search:
        p.drawEllipse(at(0.44, 0.44), s * 0.22, s * 0.22);
        p.drawLine(at(0.60, 0.60), at(0.80, 0.80));
        break;
    case Glyph::check:
        p.drawPolyline(QPolygonF{at(0.22, 0.52), at(0.42, 0.72), at(0.78, 0.32)});
        break;
    case Glyph::info:
        p.drawEllipse(at(0.5, 0.5), s * 0.38, s * 0.38);
        p.drawLine(at(0.5, 0.46), at(0.5, 0.70));
        p.setBrush(colour);
        p.drawEllipse(at(0.5, 0.32), s * 0.02, s * 0.02);
        break;
    case Glyph::close:
        p.drawLine(at(0.28, 0.28), at(0.72, 0.72));
        p.drawLine(at(0.72, 0.28), at(0.28, 0.72));
        break;
    case Glyph::cloudUpload: {
        QPainterPath cloud;
        cloud.moveTo(at(0.28, 0.74));
        cloud.cubicTo(at(0.05, 0.74), at(0.08, 0.42), at(0.30, 0.44));
        cloud.cubicTo(at(0.34, 0.20), at(0.66, 0.20), at(0.70, 0.40));
        cloud.cubicTo(at(0.94, 0.40), at(0.94, 0.74), at(0.72, 0.74));
        p.drawPath(cloud);
        p.drawLine(at(0.5, 0.80), at(0.5, 0.50));
        p.drawPolyline(QPolygonF{at(0.40, 0.60), at(0.5, 0.50), at(0.60, 0.60)});
        break;
    }
    case Glyph::minus:
        p.drawLine(at(0.28, 0.5), at(0.72, 0.5));
        break;
    case Glyph::arrowDown:
        p.drawLine(at(0.5, 0.24), at(0.5, 0.76));
        p.drawPolyline(QPolygonF{at(0.30, 0.56), at(0.5, 0.76), at(0.70, 0.56)});
        break;
    case Glyph::login: // an open door on the right, an arrow going in
        p.drawPath(strokes({{grid(14, 4), grid(19, 4), grid(19, 20), grid(14, 20)},
                            {grid(3, 12), grid(14, 12)},
                            {grid(10, 8), grid(14, 12), grid(10, 16)}}));
        break;
    case Glyph::logout: // an open door on the left, an arrow going out
        p.drawPath(strokes({{grid(10, 4), grid(5, 4), grid(5, 20), grid(10, 20)},
                            {grid(9, 12), grid(20, 12)},
                            {grid(16, 8), grid(20, 12), grid(16, 16)}}));
        break;
    case Glyph::mail: {
        QPainterPath envelope;
        envelope.addRoundedRect(QRectF(grid(3, 5), grid(21, 19)), s / 12.0, s / 12.0);
        envelope.addPath(strokes({{grid(3.5, 6.5), grid(12, 13), grid(20.5, 6.5)}}));
        p.drawPath(envelope);
        break;
    }
    case Glyph::back:
        p.drawPath(strokes({{grid(20, 12), grid(4, 12)}, {grid(10, 6), grid(4, 12), grid(10, 18)}}));
        break;
    }
}

} // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor &colour, int size, qreal devicePixelRatio) {
    QPixmap pixmap(qCeil(size * devicePixelRatio), qCeil(size * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, glyph, colour, size);
    return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QColor &colour, int size) {
    QIcon icon;
    icon.addPixmap(glyphPixmap(glyph, colour, size), QIcon::Normal);
    QColor dimmed = colour;
    dimmed.setAlphaF(colour.alphaF() * 0.4);
    icon.addPixmap(glyphPixmap(glyph, dimmed, size), QIcon::Disabled);
    return icon;
}

} // namespace velmora
