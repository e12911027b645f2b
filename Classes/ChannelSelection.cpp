// The channel the user talks and listens on: fixed segments, the text channel and the
// language filter, composed into one channel filter.
#include "ChannelFilter.h"
#include "QuindleViewController.h"
#include "SegmentedControl.h"
#include "Switch.h"

#include <QLineEdit>
#include <QValidator>

void QuindleViewController::updateChannelFilter()
{
    const int index = channel->selectedSegmentIndex();
    channelFilter =
        composeChannelFilter(index, channel->titleForSegmentAtIndex(index), textAnyChannel->text(),
                             switchLanguageFilter->isOn(), language);
    if (isOnFacebookChannel() && !isConnectedToFacebook() && !connectingToFacebook)
        connectToFacebook();
}

void QuindleViewController::channelChanged(QObject*)
{
    setTextChannelHighlighted(false);
    updateChannelFilter();
}

void QuindleViewController::switchLanguageFilterChanged(QObject*)
{
    updateChannelFilter();
}

bool QuindleViewController::textFieldShouldReturn(QLineEdit* textField)
{
    if (textField != textAnyChannel)
        return true;
    textField->clearFocus();
    if (textField->text().isEmpty())
        return true;
    channel->setSelectedSegmentIndex(kTextChannelIndex);
    setTextChannelHighlighted(true);
    updateChannelFilter();
    return true;
}

bool QuindleViewController::textFieldShouldChangeCharactersInRange(QLineEdit*, int, int,
                                                                   const QString& replacement)
{
    return isAcceptableChannelInput(replacement);
}

void QuindleViewController::setTextChannelHighlighted(bool highlighted)
{
    const TextFieldStyle style = highlighted ? highlightTextFieldStyle() : normalTextFieldStyle();
    QFont font = textAnyChannel->font();
    font.setBold(style.bold);
    font.setPointSize(style.pointSize);
    textAnyChannel->setFont(font);
    QPalette palette = textAnyChannel->palette();
    palette.setColor(QPalette::Text, style.color);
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
        , m_field(field)
    {}
    State validate(QString& input, int&) const override
    {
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

void QuindleViewController::installChannelInputFilter()
{
    textAnyChannel->setValidator(new ChannelNameValidator(this, textAnyChannel));
}
