#pragma once

#include <QString>
#include <QStringList>

// What the server's sub-commands do to a data folder, also while the server runs on it (the
// server reads these settings at every request). Failures throw std::runtime_error with a text
// meant for the person at the terminal.
namespace velmora::server::admin {

// "screenshotsPerTenMinutes=20", "screenshotIntervalMinutes=none": gives back a line per change.
QStringList setUser(const QString &dataDir, const QString &username, const QStringList &assignments);
// Gives the user a new random password and gives it back.
QString resetPassword(const QString &dataDir, const QString &username);

} // namespace velmora::server::admin
