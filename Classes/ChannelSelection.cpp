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
    refreshStatus();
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
    // The handheld's points are about the size of a desktop's logical pixels; 17 desktop points
    // would make the field's text half as big again as everything around it.
    font.setPixelSize(style.pointSize);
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
        if (m_controller->textFieldShouldChangeCharactersInRange(m_field, 0, int(input.size()),
                                                                 input))
            return Acceptable;
        m_controller->channelInputRefused();
        return Invalid;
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
