// Commands of the automation interface: they act as the controls do, including their
// enabled state, and answer with the screen's new state.
#include "ChannelFilter.h"
#include "QuindleViewController.h"
#include "SegmentedControl.h"
#include "Slider.h"
#include "Switch.h"

#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <cmath>

namespace {
QString usage(const QString& text)
{
    return QStringLiteral("usage: ") + text;
}
} // namespace

// Runs one command given as its name and at most one argument; a command that takes an argument
// needs exactly two words. error must point to an empty string: if it is non-empty on return,
// whether set here or by the photo and button helpers, any answer becomes an empty object.
QJsonObject QuindleViewController::runCommand(const QStringList& command, QString* error)
{
    const QString name = command.value(0);
    const QString arg = command.value(1);
    const bool hasArg = command.size() == 2;

    // state, history and screenshot come before the camera check, so they still work while the
    // camera is open.
    if (name == QLatin1String("state")) {
        return visibleState();
    } else if (name == QLatin1String("history")) {
        return QJsonObject{{QStringLiteral("messages"), m_history.toJson()}};
    } else if (name == QLatin1String("screenshot")) {
        if (!hasArg || arg.isEmpty()) {
            *error = usage(QStringLiteral("screenshot FILE.png"));
            return {};
        }
        if (!window()->grab().save(arg, "PNG")) {
            *error = QStringLiteral("cannot write ") + arg;
            return {};
        }
    } else if (m_picker && !name.startsWith(QLatin1String("photo"))) {
        // The camera covers the screen: its controls are out of reach until it closes.
        *error = QStringLiteral("the camera is open; take the photo or cancel first");
        return {};
    } else if (runPhotoCommand(name, error)) {
        // answered below
    } else if (name == QLatin1String("channel")) {
        bool ok = false;
        const int index = arg.toInt(&ok);
        if (!hasArg || !ok || index < 0 || index >= channel->numberOfSegments()) {
            *error = usage(
                QStringLiteral("channel N, N from 0 to %1").arg(channel->numberOfSegments() - 1));
            return {};
        }
        channel->setSelectedSegmentIndex(index);
        // Setting the selection reports nothing by itself, so the handler is called to unhighlight
        // the field and recompose the filter.
        channelChanged(channel);
        userChangedSetting();
    } else if (name == QLatin1String("text-channel")) {
        // The name is checked here because QLineEdit::setText does not run the field's validator.
        // An empty name is refused, since Return on an empty field would commit nothing.
        const QString problem =
            hasArg ? channelNameProblem(arg) : usage(QStringLiteral("text-channel NAME"));
        if (!problem.isEmpty()) {
            *error = problem;
            return {};
        }
        textAnyChannel->setText(arg);
        // Commits as Return does: selects index -1, highlights the field and recomposes the
        // filter.
        textFieldShouldReturn(textAnyChannel);
        userChangedSetting();
    } else if (name == QLatin1String("language-filter")) {
        if (!hasArg || (arg != QLatin1String("on") && arg != QLatin1String("off"))) {
            *error = usage(QStringLiteral("language-filter on|off"));
            return {};
        }
        switchLanguageFilter->setOn(arg == QLatin1String("on"));
        switchLanguageFilterChanged(switchLanguageFilter);
        userChangedSetting();
    } else if (name == QLatin1String("range")) {
        bool ok = false;
        const double position = arg.toDouble(&ok);
        // isfinite is needed because NaN fails both comparisons and would otherwise pass as in
        // range.
        if (!hasArg || !ok || !std::isfinite(position) || position < 0 || position > 100) {
            *error = usage(QStringLiteral("range POSITION, a number from 0 to 100"));
            return {};
        }
        slider->setFloatValue(position);
        radiusValueChanged(slider);
        userChangedSetting();
    } else if (!runButtonCommand(name, command.mid(1), error)) {
        *error = QStringLiteral("unknown command \"") + name + QStringLiteral("\"");
        return {};
    }
    if (!error->isEmpty())
        return {};
    return visibleState();
}
