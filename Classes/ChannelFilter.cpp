/*
 * Holds the pure rules behind the channel control: how the server's filter string is composed,
 * which characters the text-channel field accepts, and the message that names the first bad
 * character. It also holds the prefix test for the friends channel and the field's two looks.
 */
#include "ChannelFilter.h"

#include <QLatin1String>

namespace {

bool isChannelNameCharacter(QChar c)
{
    return QLatin1String(kChannelNameCharacters).contains(c);
}

} // namespace

QString composeChannelFilter(int selectedIndex, const QString& selectedSegmentTitle,
                             const QString& textChannel, bool languageFilterOn,
                             const QString& language)
{
    // Index -1 with the field holding "abc", the language filter on and language "en" gives
    // "abc-en".
    QString filter = selectedIndex == kTextChannelIndex ? textChannel : selectedSegmentTitle;
    if (languageFilterOn)
        filter += QLatin1Char('-') + language;
    return filter;
}

bool isAcceptableChannelInput(const QString& replacement)
{
    for (const QChar c : replacement) {
        if (!isChannelNameCharacter(c))
            return false;
    }
    return true;
}

QString channelNameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("A text channel needs a name.");
    // By code point, so that a character outside the basic plane is named whole.
    for (const char32_t c : name.toUcs4()) {
        // The code point is checked against 0x80 before it is narrowed, so a code point above the
        // basic plane cannot be truncated into an allowed character.
        if (c < 0x80 && isChannelNameCharacter(QChar(char16_t(c))))
            continue;
        // Printable characters are quoted; others are shown as upper-case hex padded to four
        // digits, so 7 gives "U+0007".
        const QString shown =
            QChar::isPrint(c) ? QStringLiteral("'%1'").arg(QString::fromUcs4(&c, 1))
                              : QStringLiteral("U+%1").arg(QString::number(uint(c), 16).toUpper(),
                                                           4, QLatin1Char('0'));
        return QStringLiteral("Channel names may only hold the letters A-Z and a-z, digits "
                              "and '-'; %1 is not allowed.")
            .arg(shown);
    }
    return {};
}

bool isOnFacebookChannel(const QString& filter)
{
    // A prefix test after upper-casing: "facebook-en" and "FacebookX" both match.
    return filter.toUpper().startsWith(QLatin1String("FACEBOOK"));
}

TextFieldStyle highlightTextFieldStyle()
{
    return {QColor::fromRgbF(0.2f, 0.4353f, 0.8353f, 1.0f), true, 17};
}

TextFieldStyle normalTextFieldStyle()
{
    return {QColor(Qt::black), false, 17};
}

TextFieldStyle textFieldStyleForSelection(int selectedIndex)
{
    return selectedIndex == kTextChannelIndex ? highlightTextFieldStyle() : normalTextFieldStyle();
}
