#include "shared/asset_path.h"

#include "log_capture.h"

#include <QFile>
#include <QImage>
#include <QSvgRenderer>
#include <QTest>

using namespace velmora;

namespace {
// Every image the screens and the tray ask for, by the names they use.
const char *const vectorAssets[] = {
    "assets/svgs/track_time.svg",        "assets/svgs/screen_capture.svg",
    "assets/svgs/submit_time_sheet.svg", "assets/svgs/success_purple.svg",
    "assets/svgs/auth_confirmation.svg", "assets/svgs/success.svg",
    "assets/svgs/app_usage.svg",         "assets/svgs/browser_activity.svg",
    "assets/svgs/notification.svg",      "assets/svgs/screen_shot.svg",
    "assets/svgs/app_browser_user.svg",  "assets/svgs/activity_level.svg",
    "assets/svgs/time_attendance.svg",
};

int opaquePixels(const QImage &image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}
} // namespace

class TestAssets : public QObject {
    Q_OBJECT
private slots:
    void vectorAssetsLoadAndDraw_data() {
        QTest::addColumn<QString>("asset");
        for (const char *asset : vectorAssets)
            QTest::newRow(asset) << QString(asset);
    }

    void vectorAssetsLoadAndDraw() {
        QFETCH(QString, asset);
        const QString path = assetPath(asset);
        QCOMPARE(path, ":/" + asset);
        QVERIFY(QFile::exists(path));
        LogCapture log;
        QSvgRenderer renderer(path);
        QVERIFY(renderer.isValid());
        // The renderer skips what it cannot draw with a warning; the drawings use none of that.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.all()));
        QVERIFY(!renderer.viewBoxF().isEmpty());
        QCOMPARE(renderer.viewBoxF().width(), renderer.viewBoxF().height());

        const QImage image = assetPixmap(asset, QSize(30, 30)).toImage();
        QCOMPARE(image.size(), QSize(30, 30));
        QVERIFY(opaquePixels(image) > 30 * 30 / 10);
        QVERIFY(opaquePixels(image) < 30 * 30);
    }

    void logoIsASquareImageWithAlpha() {
        const QImage logo(assetPath("assets/images/logo.png"));
        QVERIFY(!logo.isNull());
        QCOMPARE(logo.width(), logo.height());
        QVERIFY(logo.width() >= 100); // sharp at 50 x 50 on a 2x display
        QVERIFY(logo.hasAlphaChannel());
        QCOMPARE(qAlpha(logo.pixel(0, 0)), 0); // rounded corners
        QCOMPARE(qAlpha(logo.pixel(logo.width() / 2, logo.height() / 2)), 255);
    }

    void trayIconIsBlackOnTransparent() {
        const QImage icon = QImage(assetPath("assets/tray/clock.png")).convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.size(), QSize(44, 44));
        int transparent = 0, opaque = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QRgb pixel = icon.pixel(x, y);
                if (qAlpha(pixel) == 0) {
                    ++transparent;
                    continue;
                }
                // One colour, so the tray can draw it in its own text colour.
                QCOMPARE(qRed(pixel) | qGreen(pixel) | qBlue(pixel), 0);
                opaque += qAlpha(pixel) == 255 ? 1 : 0;
            }
        }
        QVERIFY(transparent > 44 * 44 / 3);
        QVERIFY(opaque > 44 * 44 / 10);
    }

    void tintDrawsEveryPixelInTheTintColour() {
        const QPixmap pixmap =
            assetPixmap("assets/svgs/submit_time_sheet.svg", QSize(18, 18), QColor(Qt::white), 2.0);
        QCOMPARE(pixmap.size(), QSize(36, 36));
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(18, 18));
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(opaquePixels(image) > 36 * 36 / 10);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0)
                    QCOMPARE(QColor(image.pixel(x, y)).rgb(), QColor(Qt::white).rgb());
    }

    void assetPathKeepsResourcePaths() {
        QCOMPARE(assetPath(":/assets/images/logo.png"), QString(":/assets/images/logo.png"));
        QCOMPARE(assetPath("/assets/images/logo.png"), QString(":/assets/images/logo.png"));
    }

    void missingAssetGivesANullPixmapAndALogLine() {
        LogCapture log;
        QVERIFY(assetPixmap("assets/svgs/absent.svg", QSize(20, 20)).isNull());
        QVERIFY(assetPixmap("assets/images/absent.png", QSize(20, 20)).isNull());
        QCOMPARE(log.count("asset :/assets/svgs/absent.svg is not a valid SVG"), 1);
        QCOMPARE(log.count("asset :/assets/images/absent.png could not be read"), 1);
    }
};

QTEST_MAIN(TestAssets)
#include "tst_assets.moc"
