// The yardstick for the footprint of a tracking session: what any Qt 6 Widgets program of the same
// shape costs on this machine. A window, a tray icon with a menu, a label ticking every second and
// a network access manager, and nothing else.

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bare-window"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setAccessibleName(QStringLiteral("Bare window"));
    window.resize(360, 700);
    auto *column = new QVBoxLayout(&window);
    auto *clock = new QLabel(&window);
    clock->setAccessibleName(QStringLiteral("Time"));
    column->addWidget(clock);
    column->addStretch(1);

    QPixmap dot(22, 22);
    dot.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(dot)};
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("Bare window"));
    tray.show();

    // Made and kept, as an application that talks to a server keeps one.
    QNetworkAccessManager network;

    QTimer ticker;
    ticker.setInterval(1000);
    QObject::connect(&ticker, &QTimer::timeout, clock, [clock] {
        clock->setText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
    });
    ticker.start();
    clock->setText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));

    window.show();
    return QApplication::exec();
}
