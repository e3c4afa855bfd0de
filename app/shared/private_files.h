#pragma once

#include <QFile>
#include <QString>

#include "velmora_app_export.h"

namespace velmora {

// What the application keeps about its user (tokens' companions, offline sessions, application
// names, crash reports) is for the user alone.
inline constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
inline constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

// Makes the folder (and any missing parent) and keeps it to its owner: an existing folder that
// others may read is tightened. False when the folder cannot be made.
VELMORA_APP_EXPORT bool makePrivateFolder(const QString &folder);
// Keeps an existing file to its owner, tightening it when others may read or write it.
VELMORA_APP_EXPORT void keepPrivate(const QString &file);

} // namespace velmora
