#pragma once

#include <QApplication>

#include "velmora_app_export.h"

namespace velmora {

// A QApplication that reports an exception escaping an event handler instead of ending the process.
class VELMORA_APP_EXPORT GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace velmora
