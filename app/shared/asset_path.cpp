#include "asset_path.h"

#include <QDebug>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace velmora {

QString assetPath(const QString &relative) {
    if (relative.startsWith(QLatin1String(":/")))
        return relative;
    QString path = relative;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return QStringLiteral(":/") + path;
}

QPixmap assetPixmap(const QString &relative, const QSize &size, const std::optional<QColor> &tint,
                    qreal devicePixelRatio) {
    const QString path = assetPath(relative);
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid()) {
            qWarning().noquote() << QStringLiteral("asset %1 is not a valid SVG").arg(path);
            return {};
        }
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    } else {
        const QImage source(path);
        if (source.isNull()) {
            qWarning().noquote() << QStringLiteral("asset %1 could not be read").arg(path);
            return {};
        }
        painter.drawImage(QRect(QPoint(0, 0), pixels), source);
    }
    if (tint) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), *tint);
    }
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace velmora
