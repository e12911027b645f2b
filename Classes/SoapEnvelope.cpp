/*
 * Builds the two SOAP 1.2 request bodies from fixed templates whose placeholder words are replaced
 * in one pass. upload and sharePhoto each pass their template and media placeholder to fill. fill
 * derives the namespace and coordinate text and hands every pair to fillTemplate. fillTemplate
 * copies the template text between matches and sends each value through appendXmlEscaped. Nothing
 * is kept between calls.
 */
#include "SoapEnvelope.h"

#include <QUrl>

#include <charconv>

namespace SoapEnvelope {

namespace {

// The shared envelope head and tail are macros so that string-literal concatenation can join them
// with each body into a single constant.
#define QUINDLE_SOAP_HEAD                                                                          \
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"                                                  \
    u"<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "                   \
    u"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "                                             \
    u"xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"                                   \
    u"<soap12:Body>"
#define QUINDLE_SOAP_TAIL u"</soap12:Body></soap12:Envelope>"

constexpr QStringView kUploadTemplate = QUINDLE_SOAP_HEAD u"<Upload xmlns=\"SERVICE_NAMESPACE\">"
                                                          u"<username>USERNAME</username>"
                                                          u"<latitude>LATITUDE</latitude>"
                                                          u"<longitude>LONGITUDE</longitude>"
                                                          u"<audioFile>AUDIO_FILE</audioFile>"
                                                          u"<filter>FILTER</filter>"
                                                          u"</Upload>" QUINDLE_SOAP_TAIL;

constexpr QStringView kSharePhotoTemplate =
    QUINDLE_SOAP_HEAD u"<SharePhoto xmlns=\"SERVICE_NAMESPACE\">"
                      u"<username>USERNAME</username>"
                      u"<latitude>LATITUDE</latitude>"
                      u"<longitude>LONGITUDE</longitude>"
                      u"<photoFile>PHOTO_DATA</photoFile>"
                      u"<filter>FILTER</filter>"
                      u"<ext>jpg</ext>"
                      u"</SharePhoto>" QUINDLE_SOAP_TAIL;

#undef QUINDLE_SOAP_HEAD
#undef QUINDLE_SOAP_TAIL

// No placeholder name is a prefix of another, so the order of the pairs does not change the
// result. The locals ns, latitude and longitude outlive the call that views them.
QString fill(QStringView templateText, const Values& values, QStringView mediaPlaceholder,
             const QString& mediaBase64)
{
    // An unusable service URL gives an empty namespace, which is written as xmlns="".
    const QString ns = serviceNamespace(values.serviceUrl);
    const QString latitude = formatCoordinate(values.latitude);
    const QString longitude = formatCoordinate(values.longitude);
    return fillTemplate(templateText, {
                                          {u"SERVICE_NAMESPACE", ns},
                                          {mediaPlaceholder, mediaBase64},
                                          {u"FILTER", values.filter},
                                          {u"USERNAME", values.username},
                                          {u"LATITUDE", latitude},
                                          {u"LONGITUDE", longitude},
                                      });
}

// Follows the XML 1.0 Char production, so C0 controls other than tab, LF and CR, as well as U+FFFE
// and U+FFFF, are excluded.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QString upload(const Values& values, const QString& audioBase64)
{
    return fill(kUploadTemplate, values, u"AUDIO_FILE", audioBase64);
}

QString sharePhoto(const Values& values, const QString& photoBase64)
{
    return fill(kSharePhotoTemplate, values, u"PHOTO_DATA", photoBase64);
}

QString serviceNamespace(const QString& serviceUrl)
{
    const QUrl url(serviceUrl, QUrl::StrictMode);
    // StrictMode rejects malformed text, and a relative URL has no scheme, so both yield an empty
    // namespace.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return QString();
    // Only scheme, host and port are copied, so the path, query and user info are dropped.
    QUrl root;
    root.setScheme(url.scheme());
    root.setHost(url.host());
    // port() is -1 when the URL names none, and setPort(-1) leaves the port unset, so no ":port"
    // is written.
    root.setPort(url.port());
    return root.toString(QUrl::FullyEncoded);
}

// std::to_chars ignores the locale, so a decimal comma never appears. Example: 12.5 gives
// "12.500000" and -0.1234567 gives "-0.123457".
QString formatCoordinate(double degrees)
{
    // Wide enough for the largest finite double in fixed notation.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, degrees, std::chars_format::fixed, 6);
    // to_chars writes no terminator; result.ptr marks the end of the digits.
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString fillTemplate(QStringView templateText, const QList<QPair<QStringView, QStringView>>& values)
{
    // Template length plus every value length is only an estimate for reserve, since escaping can
    // make the output longer.
    qsizetype expected = templateText.size();
    for (const auto& [name, value] : values)
        expected += value.size();
    QString out;
    out.reserve(expected);

    qsizetype copiedUpTo = 0;
    // Output is copied lazily, so each run of plain template text is appended in one piece when a
    // match ends it.
    for (qsizetype i = 0; i < templateText.size();) {
        const QPair<QStringView, QStringView>* match = nullptr;
        // Placeholders are upper-case words; only such a letter can start one.
        if (templateText[i].isUpper()) {
            for (const auto& entry : values) {
                // Empty names are skipped because an empty prefix would match at every position.
                // The first matching entry wins.
                if (!entry.first.isEmpty() && templateText.mid(i).startsWith(entry.first)) {
                    match = &entry;
                    break;
                }
            }
        }
        if (!match) {
            ++i;
            continue;
        }
        // Example: for "<a>USERNAME</a>" with USERNAME set to "bob", the match at i=3 appends
        // "<a>" and then "bob". i and copiedUpTo then become 11, and the tail "</a>" is added
        // after the loop.
        out += templateText.mid(copiedUpTo, i - copiedUpTo);
        appendXmlEscaped(out, match->second);
        // Jumping past the placeholder is what keeps inserted values from being searched again.
        i += match->first.size();
        copiedUpTo = i;
    }
    out += templateText.mid(copiedUpTo);
    return out;
}

void appendXmlEscaped(QString& out, QStringView text)
{
    // plainFrom is the start of the pending unescaped run, and flush appends text from there up to
    // the given index.
    qsizetype plainFrom = 0;
    const auto flush = [&](qsizetype upTo) { out += text.mid(plainFrom, upTo - plainFrom); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        QStringView replacement;
        switch (c) {
        case u'&':
            replacement = u"&amp;";
            break;
        case u'<':
            replacement = u"&lt;";
            break;
        case u'>':
            replacement = u"&gt;";
            break;
        case u'"':
            replacement = u"&quot;";
            break;
        case u'\'':
            replacement = u"&apos;";
            break;
        default:
            // Printable characters below the surrogate range need no further check, since the five
            // specials were already handled above.
            if (c >= 0x20 && c < 0xD800)
                continue; // the common case: plain text
            // A well-formed surrogate pair stays in the pending run, and i skips its low half.
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                QChar::isLowSurrogate(text[i + 1].unicode())) {
                ++i; // a whole pair: any supplementary character is allowed
                continue;
            }
            // This lets tab, LF, CR and U+E000 to U+FFFD through. A lone surrogate or any other
            // control character falls through to replacement.
            if (isXmlChar(c) && !QChar::isSurrogate(c))
                continue;
            replacement = u"\uFFFD";
            break;
        }
        // The run before the offending unit is flushed, the replacement is appended, and plain
        // text resumes after it. A lone surrogate is replaced as one unit.
        flush(i);
        out += replacement;
        plainFrom = i + 1;
    }
    flush(text.size());
}

} // namespace SoapEnvelope
