#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {

class StorageService;

// Starting at login through the desktop's XDG autostart folder: an entry named velmora.desktop in
// `$XDG_CONFIG_HOME/autostart` (`~/.config/autostart` without it) that starts the program with
// the autostart flag, so it comes up hidden in the tray. On after the first sign-in unless the
// user chose otherwise; the choice is remembered in the preferences.
class VELMORA_APP_EXPORT AutostartService : public QObject {
    Q_OBJECT
public:
    static constexpr const char *flag = "--autostart";
    static constexpr const char *chosenKey = "autostart_chosen";

    // `program` is the path the entry starts; the running program's own path when empty.
    explicit AutostartService(StorageService *storage, QString program = QString(),
                              QObject *parent = nullptr);

    static QString entryPath();
    // The entry's text for `program`.
    static QString entryText(const QString &program);

    bool isEnabled() const;
    // Writes or removes the entry and remembers the choice; false when the folder cannot be written.
    QCoro::Task<bool> setEnabled(bool enabled);
    // Called on every completed sign-in: the first one turns starting at login on.
    QCoro::Task<> onSignedIn();

signals:
    void changed();

private:
    bool write(bool enabled);

    StorageService *m_storage;
    QString m_program;
};

} // namespace velmora
