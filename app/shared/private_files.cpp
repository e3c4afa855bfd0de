#include "shared/private_files.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {
namespace {
constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

void tighten(const QString &path, QFile::Permissions wanted) {
    const QFile::Permissions now = QFile::permissions(path);
    if (now & others)
        QFile::setPermissions(path, (now & ~others) | wanted);
}
} // namespace

bool makePrivateFolder(const QString &folder) {
    if (!QDir().mkpath(folder))
        return false;
    tighten(folder, ownerOnlyFolder);
    return true;
}

void keepPrivate(const QString &file) {
    if (QFileInfo::exists(file))
        tighten(file, ownerOnlyFile);
}

} // namespace velmora
