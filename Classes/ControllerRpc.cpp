// Commands of the automation interface: they act as the controls do, including their
// enabled state, and answer with the screen's new state.
#include "QuindleViewController.h"

QJsonObject QuindleViewController::runCommand(const QStringList& command, QString* error) {
    const QString name = command.value(0);
    if (name == QLatin1String("state"))
        return visibleState();
    *error = QStringLiteral("unknown command \"") + name + QStringLiteral("\"");
    return {};
}
