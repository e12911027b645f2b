// The channel the user talks and listens on: fixed segments, the text channel and the
// language filter, composed into one channel filter.
#include "QuindleViewController.h"
#include "SegmentedControl.h"
#include "Switch.h"

#include <QLineEdit>
#include <QValidator>

void QuindleViewController::updateChannelFilter() {
    const int index = channel->selectedSegmentIndex();
    QString filter = index == -1 ? textAnyChannel->text() : channel->titleForSegmentAtIndex(index);
    if (switchLanguageFilter->isOn())
        filter += QLatin1Char('-') + language;
    channelFilter = filter;
}

void QuindleViewController::channelChanged(QObject*) {
    setTextChannelHighlighted(false);
    updateChannelFilter();
}

void QuindleViewController::switchLanguageFilterChanged(QObject*) {
    updateChannelFilter();
}

bool QuindleViewController::textFieldShouldReturn(QLineEdit* textField) {
    if (textField != textAnyChannel)
        return true;
    textField->clearFocus();
    if (textField->text().isEmpty())
        return true;
    channel->setSelectedSegmentIndex(-1);
    setTextChannelHighlighted(true);
    updateChannelFilter();
    return true;
}

bool QuindleViewController::textFieldShouldChangeCharactersInRange(QLineEdit*, int, int,
                                                                   const QString& replacement) {
    static const QString allowed =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-abcdefghijklmnopqrstuvwxyz");
    for (const QChar c : replacement) {
        if (!allowed.contains(c))
            return false;
    }
    return true;
}

void QuindleViewController::setTextChannelHighlighted(bool highlighted) {
    QFont font = textAnyChannel->font();
    font.setBold(highlighted);
    font.setPointSize(17);
    textAnyChannel->setFont(font);
    QPalette palette = textAnyChannel->palette();
    palette.setColor(QPalette::Text, highlighted ? QColor::fromRgbF(0.2f, 0.4353f, 0.8353f, 1.0f)
                                                 : QColor(Qt::black));
    textAnyChannel->setPalette(palette);
}

namespace {
// Applies the controller's edit rule to typing and pasting in the text-channel field. The text
// already in the field always passes, so judging the whole new text judges the edit.
class ChannelNameValidator : public QValidator {
public:
    ChannelNameValidator(QuindleViewController* controller, QLineEdit* field)
        : QValidator(field)
        , m_controller(controller)
        , m_field(field) {}
    State validate(QString& input, int&) const override {
        return m_controller->textFieldShouldChangeCharactersInRange(m_field, 0, int(input.size()),
                                                                    input)
                   ? Acceptable
                   : Invalid;
    }

private:
    QuindleViewController* m_controller;
    QLineEdit* m_field;
};
} // namespace

void QuindleViewController::installChannelInputFilter() {
    textAnyChannel->setValidator(new ChannelNameValidator(this, textAnyChannel));
}
