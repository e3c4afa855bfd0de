#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {

// Names of this computer, for the device list the user sees on the server.
class VELMORA_APP_EXPORT DeviceInfoSource {
public:
    virtual ~DeviceInfoSource() = default;
    struct Names {
        QString computerName; // the name the user gave the machine
        QString hostName;
    };
    // May throw when the source cannot be asked.
    virtual QCoro::Task<Names> query() = 0;
    // The operating system's own host name, the last resort.
    virtual QString localHostName() = 0;
};

// systemd-hostnamed's PrettyHostname over the system bus, and the kernel's host name.
class VELMORA_APP_EXPORT LinuxDeviceInfo final : public DeviceInfoSource {
public:
    QCoro::Task<Names> query() override;
    QString localHostName() override;
};

} // namespace velmora
