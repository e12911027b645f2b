/*
 * Parses the web service's SOAP 1.2 requests and builds its replies. parse() walks the envelope
 * with a streaming reader, using a depth count to accept only Envelope, an optional Header
 * (skipped), and a Body holding exactly one Upload or SharePhoto element. readOperation() collects
 * that element's fields, checks them and decodes the media into a SoapMessage. decodeBase64() is a
 * strict decoder with a size cap that matches readOperation()'s early size check. soapFault() and
 * soapOk() write their replies through envelope().
 */
#include "SoapRequest.h"

#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps the ASCII code of each Base64 letter to its 6-bit value and every other code, '=' included,
// to -1. One lookup both decodes a letter and rejects a bad one.
constexpr std::array<signed char, 128> kDecoding = [] {
    std::array<signed char, 128> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}();

bool isXmlSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

int letterValue(char16_t c)
{
    // Characters beyond ASCII never index the table and count as invalid.
    return c < 128 ? kDecoding[c] : -1;
}

QString tooLarge(qsizetype limit)
{
    return QStringLiteral("request too large: the limit is %1 bytes").arg(limit);
}

// Reads the elements of the operation into the message; the reader stands on its start tag.
QString readOperation(QXmlStreamReader& xml, SoapMessage& message)
{
    // The media element is audioFile for Upload and photoFile for SharePhoto. ext is read only for
    // SharePhoto, so in an Upload it is skipped like any unknown element.
    const bool upload = message.operation == SoapMessage::Operation::Upload;
    const QString mediaName = upload ? QStringLiteral("audioFile") : QStringLiteral("photoFile");
    QSet<QString> seen;
    QString latitude, longitude, media, ext;
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        QString* target = nullptr;
        if (name == QLatin1String("username"))
            target = &message.username;
        else if (name == QLatin1String("filter"))
            target = &message.filter;
        else if (name == QLatin1String("latitude"))
            target = &latitude;
        else if (name == QLatin1String("longitude"))
            target = &longitude;
        else if (name == mediaName)
            target = &media;
        else if (name == QLatin1String("ext") && !upload)
            target = &ext;
        if (!target) {
            // Fields a later client may add are not our concern.
            xml.skipCurrentElement();
            continue;
        }
        // Only known fields are tracked, so unknown elements may repeat. A second copy of a known
        // field is refused rather than allowed to overwrite the first.
        if (seen.contains(name))
            return QStringLiteral("element %1 appears twice").arg(name);
        seen.insert(name);
        *target = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        // A field that holds child elements fails here, because readElementText() was told to
        // treat them as an error.
        if (xml.hasError())
            return QString(); // reported with its position by the caller
    }
    // readNextStartElement() also stops on a reader error, not only at the operation's end tag, so
    // the two cases are told apart here.
    if (xml.hasError())
        return QString();

    // Presence is what counts, so an empty element satisfies the check. ext is the one optional
    // field.
    for (const QString& required :
         {QStringLiteral("username"), QStringLiteral("latitude"), QStringLiteral("longitude"),
          mediaName, QStringLiteral("filter")}) {
        if (!seen.contains(required))
            return QStringLiteral("%1 has no %2 element").arg(message.operationName(), required);
    }

    const auto coordinate = [](const QString& text, double limit, double* out) {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        // Surrounding space is allowed; NaN, infinities and values beyond the limit fail. Example:
        // latitude "91" fails, longitude "-180" passes.
        if (!ok || !std::isfinite(value) || std::fabs(value) > limit)
            return false;
        *out = value;
        return true;
    };
    // The bad text is cut to 40 characters, so an oversized value cannot fill the fault text.
    if (!coordinate(latitude, 90.0, &message.latitude))
        return QStringLiteral("latitude is not a number of degrees from -90 to 90: \"%1\"")
            .arg(latitude.left(40));
    if (!coordinate(longitude, 180.0, &message.longitude))
        return QStringLiteral("longitude is not a number of degrees from -180 to 180: \"%1\"")
            .arg(longitude.left(40));

    if (upload) {
        message.ext = QStringLiteral("wav");
    } else {
        // ext is checked only when it is present, and toLower() lets "JPEG" pass. Without ext the
        // type defaults to jpg.
        const QString type = ext.trimmed().toLower();
        if (seen.contains(QStringLiteral("ext")) && type != QLatin1String("jpg") &&
            type != QLatin1String("jpeg"))
            return QStringLiteral("unsupported photo type \"%1\": only jpg is accepted")
                .arg(ext.left(40));
        message.ext = QStringLiteral("jpg");
    }

    // Judge the size from the letters first: media too large is "too large", not bad Base64.
    const qsizetype letters = std::count_if(media.cbegin(), media.cend(),
                                            [](QChar c) { return !isXmlSpace(c.unicode()); });
    // Example: 8 letters ending in "==" give 8 / 4 * 3 - 2 = 4 bytes, the decoded size, so the cap
    // is checked without decoding anything. A letter count that is not a multiple of 4 rounds down
    // here and is refused by decodeBase64() next.
    const QStringView end = QStringView(media).trimmed();
    const qsizetype padding = end.endsWith(u"==") ? 2 : end.endsWith(u'=') ? 1 : 0;
    if (letters / 4 * 3 - padding > SoapRequest::kMaxMediaBytes)
        return QStringLiteral("%1 is too large: it is larger than %2 bytes")
            .arg(mediaName)
            .arg(SoapRequest::kMaxMediaBytes);
    std::optional<QByteArray> bytes = SoapRequest::decodeBase64(media);
    if (!bytes)
        return QStringLiteral("%1 is not valid Base64").arg(mediaName);
    if (bytes->size() > SoapRequest::kMaxMediaBytes)
        return QStringLiteral("%1 is too large: it is larger than %2 bytes")
            .arg(mediaName)
            .arg(SoapRequest::kMaxMediaBytes);
    message.media = std::move(*bytes);
    return QString();
}

} // namespace

QString SoapMessage::operationName() const
{
    return operation == Operation::Upload ? QStringLiteral("Upload") : QStringLiteral("SharePhoto");
}

namespace SoapRequest {

SoapParseResult parse(const QByteArray& body)
{
    // kMaxBodyBytes works out to (8388608 + 2) / 3 * 4 + 65536 = 11184812 + 65536 = 11250348
    // bytes.
    if (body.size() > kMaxBodyBytes)
        return {std::nullopt, tooLarge(kMaxBodyBytes)};

    const QLatin1String soapNs(kEnvelopeNamespace);
    QXmlStreamReader xml(body);
    SoapMessage message;
    QString error;
    bool haveOperation = false;
    int depth = 0; // 1 inside the envelope, 2 inside the body

    // An empty text means the reader's own error, reported with its position; any other text is
    // used as it stands.
    const auto fail = [&xml](const QString& text) -> SoapParseResult {
        if (!text.isEmpty())
            return {std::nullopt, text};
        return {std::nullopt, QStringLiteral("malformed XML at line %1, column %2: %3")
                                  .arg(xml.lineNumber())
                                  .arg(xml.columnNumber())
                                  .arg(xml.errorString())};
    };

    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // Entity declarations could blow a small body up; a SOAP message never has one.
            return fail(QStringLiteral("document type declarations are not accepted"));
        case QXmlStreamReader::StartElement:
            if (depth == 0) {
                // Only the first start element lands here, and it must be Envelope in the SOAP 1.2
                // namespace. An envelope in any other namespace is refused.
                if (xml.name() != QLatin1String("Envelope") || xml.namespaceUri() != soapNs)
                    return fail(QStringLiteral("not a SOAP 1.2 envelope"));
                depth = 1;
            } else if (depth == 1) {
                // skipCurrentElement() consumes the Header's end tag too, so no EndElement arrives
                // for it and depth stays 1.
                if (xml.namespaceUri() == soapNs && xml.name() == QLatin1String("Header")) {
                    xml.skipCurrentElement();
                } else if (xml.namespaceUri() == soapNs && xml.name() == QLatin1String("Body")) {
                    // readOperation() stops on the operation's own end tag and consumes it, so
                    // depth stays 2. A second element in the body then reaches the haveOperation
                    // check.
                    depth = 2;
                } else {
                    return fail(
                        QStringLiteral("unexpected element %1 in the envelope").arg(xml.name()));
                }
            } else {
                if (haveOperation)
                    return fail(QStringLiteral("the body holds more than one operation"));
                if (xml.name() == QLatin1String("Upload"))
                    message.operation = SoapMessage::Operation::Upload;
                else if (xml.name() == QLatin1String("SharePhoto"))
                    message.operation = SoapMessage::Operation::SharePhoto;
                else
                    return fail(QStringLiteral("unknown operation %1").arg(xml.name()));
                haveOperation = true;
                error = readOperation(xml, message);
                if (!error.isEmpty() || xml.hasError())
                    return fail(error);
            }
            break;
        case QXmlStreamReader::EndElement:
            // Only the end tags of Body and Envelope get here, bringing depth back down.
            --depth;
            break;
        default:
            break;
        }
    }
    // Covers reader errors such as truncated input, reported with their position.
    if (xml.hasError())
        return fail(QString());
    // Reached by an empty Body or an envelope that holds only a Header.
    if (!haveOperation)
        return fail(QStringLiteral("the SOAP body holds no Upload or SharePhoto operation"));
    return {std::move(message), QString()};
}

std::optional<QByteArray> decodeBase64(QStringView text)
{
    // Letters only; white space is rare, so it costs a copy only when present.
    QString compact;
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return isXmlSpace(c.unicode()); })) {
        compact.reserve(text.size());
        for (QChar c : text) {
            if (!isXmlSpace(c.unicode()))
                compact.append(c);
        }
        text = compact;
    }
    const qsizetype count = text.size();
    // The count is taken after white space is removed. Example: 7 letters fail here; 8 letters
    // make two groups of four.
    if (count % 4 != 0)
        return std::nullopt;
    // Empty or all-white-space text decodes to no bytes, which readOperation() accepts as empty
    // media.
    if (count == 0)
        return QByteArray();
    // Example: the cap of 8388608 bytes allows up to 11184812 letters (11184812 / 4 * 3 = 8388609,
    // within 8388610). 11184816 letters would give 8388612 and fail before any allocation.
    if (count / 4 * 3 > kMaxMediaBytes + 2)
        return std::nullopt;

    const char16_t* in = text.utf16();
    qsizetype padding = 0;
    // Padding is looked for only at the end; count is at least 4 here, so in[count - 2] exists. A
    // '=' anywhere else has no letter value and fails the group check.
    if (in[count - 1] == u'=')
        padding = in[count - 2] == u'=' ? 2 : 1;
    // Example: 8 letters with two '=' give (8 - 2) * 3 / 4 = 4 bytes, three from the first group
    // and one from the last.
    QByteArray out((count - padding) * 3 / 4, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    for (qsizetype i = 0; i < count; i += 4) {
        const bool last = i + 4 == count;
        const int a = letterValue(in[i]);
        const int b = letterValue(in[i + 1]);
        // Padded places count as 0 so the 24-bit group still forms. Padding is honoured only in
        // the last group.
        const int c = last && padding == 2 ? 0 : letterValue(in[i + 2]);
        const int d = last && padding >= 1 ? 0 : letterValue(in[i + 3]);
        // Any -1 makes the OR negative, so one test catches a bad letter in any of the four
        // places.
        if ((a | b | c | d) < 0)
            return std::nullopt;
        // Four 6-bit values make 24 bits, written high byte first. One padding character drops the
        // low byte, two drop the low two.
        const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        *o++ = static_cast<unsigned char>(v >> 16);
        if (!last || padding < 2)
            *o++ = static_cast<unsigned char>(v >> 8);
        if (!last || padding < 1)
            *o++ = static_cast<unsigned char>(v);
    }
    return out;
}

namespace {

// Opens Envelope and Body and lets writeBody fill the body. writeEndDocument() then closes every
// element still open, Body and Envelope included.
QByteArray envelope(const std::function<void(QXmlStreamWriter&)>& writeBody)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    // Declares the soap12 prefix before the first element, so Envelope and Body use it. The
    // "soap12:Sender" and "soap12:Receiver" text in a fault depends on this prefix.
    xml.writeNamespace(QLatin1String(kEnvelopeNamespace), QStringLiteral("soap12"));
    xml.writeStartElement(QLatin1String(kEnvelopeNamespace), QStringLiteral("Envelope"));
    xml.writeStartElement(QLatin1String(kEnvelopeNamespace), QStringLiteral("Body"));
    writeBody(xml);
    xml.writeEndDocument();
    return out;
}

} // namespace

QByteArray soapFault(const QString& reason, SoapFaultCode code)
{
    const QLatin1String ns(kEnvelopeNamespace);
    return envelope([&](QXmlStreamWriter& xml) {
        xml.writeStartElement(ns, QStringLiteral("Fault"));
        xml.writeStartElement(ns, QStringLiteral("Code"));
        xml.writeTextElement(ns, QStringLiteral("Value"),
                             code == SoapFaultCode::Sender ? QStringLiteral("soap12:Sender")
                                                           : QStringLiteral("soap12:Receiver"));
        xml.writeEndElement();
        xml.writeStartElement(ns, QStringLiteral("Reason"));
        xml.writeStartElement(ns, QStringLiteral("Text"));
        xml.writeAttribute(QStringLiteral("xml:lang"), QStringLiteral("en"));
        xml.writeCharacters(reason);
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    });
}

QByteArray soapOk(const QString& operation)
{
    return envelope([&](QXmlStreamWriter& xml) {
        // The response elements carry no namespace; their names come from the operation, for
        // example UploadResponse and UploadResult.
        xml.writeStartElement(operation + QLatin1String("Response"));
        xml.writeTextElement(operation + QLatin1String("Result"), QStringLiteral("true"));
        xml.writeEndElement();
    });
}

} // namespace SoapRequest
