#include "app/DesktopIdentity.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>

namespace korvane {

void SetDesktopIdentity() {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopId));
    // One PNG per size, rendered from the icon's SVG at build time (Qt here
    // has no SVG image plugin).
    QIcon builtIn;
    const QDir icons(QStringLiteral(":/korvane/icons"));
    for (const QString& name : icons.entryList(QDir::Files)) builtIn.addFile(icons.filePath(name));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(DesktopId), builtIn));
}

}  // namespace korvane
