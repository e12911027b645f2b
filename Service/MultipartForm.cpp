/*
 * Parses a multipart/form-data body by walking from one delimiter to the next. Each part's header
 * block is scanned for Content-Disposition and Content-Type. A part that names a filename goes to
 * files; otherwise it goes to fields under its name. boundaryOf() extracts the text that parse()
 * prefixes with two dashes.
 */
#include "MultipartForm.h"

namespace {
// The value runs from the opening quote to the next double quote. An unquoted or absent parameter
// yields an empty string.
QString headerParameter(const QByteArray& header, const QByteArray& name)
{
    // "; name=" must not be found inside "filename=".
    for (const QByteArray& prefix :
         {QByteArray("; " + name + "=\""), QByteArray(";" + name + "=\"")}) {
        const qsizetype start = header.indexOf(prefix);
        if (start < 0)
            continue;
        const qsizetype from = start + prefix.size();
        const qsizetype end = header.indexOf('"', from);
        if (end >= 0)
            return QString::fromUtf8(header.mid(from, end - from));
    }
    return {};
}
} // namespace

QByteArray MultipartForm::boundaryOf(const QByteArray& contentType)
{
    const QByteArray lower = contentType.toLower();
    const qsizetype at = lower.indexOf("boundary=");
    if (!lower.trimmed().startsWith("multipart/form-data") || at < 0)
        return {};
    // 9 is the length of "boundary=". The value is cut from the original text, so its case is
    // kept, and it stops at the next semicolon.
    QByteArray boundary = contentType.mid(at + 9).split(';').value(0).trimmed();
    if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    return boundary;
}

std::optional<MultipartForm> MultipartForm::parse(const QByteArray& body,
                                                  const QByteArray& boundary)
{
    const QByteArray delimiter = "--" + boundary;
    if (boundary.isEmpty() || !body.startsWith(delimiter))
        return std::nullopt;
    MultipartForm form;
    qsizetype pos = delimiter.size();
    while (true) {
        // A delimiter followed by "--" closes the body, and only nothing or a single CRLF may
        // follow it.
        if (body.mid(pos, 2) == "--") {
            const QByteArray rest = body.mid(pos + 2);
            if (rest.isEmpty() || rest == "\r\n")
                return form;
            return std::nullopt;
        }
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        // A delimiter counts only at the start of a line, so the CRLF before it belongs to the
        // delimiter, not to the part's content.
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), pos);
        if (next < 0)
            return std::nullopt; // never closed
        const QByteArray part = body.mid(pos, next - pos);
        const qsizetype headerEnd = part.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return std::nullopt;
        QByteArray disposition;
        QByteArray contentType;
        for (const QByteArray& line : part.left(headerEnd).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-disposition:"))
                disposition = trimmed;
            else if (trimmed.toLower().startsWith("content-type:"))
                contentType = trimmed.mid(13).trimmed();
        }
        const QByteArray content = part.mid(headerEnd + 4);
        const QString name = headerParameter(disposition, "name");
        const QString filename = headerParameter(disposition, "filename");
        // A filename wins over a name. A part with neither makes the whole body fail.
        if (!filename.isEmpty())
            form.files.append({filename, contentType, content});
        else if (!name.isEmpty())
            form.fields.insert(name, QString::fromUtf8(content));
        else
            return std::nullopt;
        // Steps past the CRLF and the delimiter, so pos lands on either "--" or the CRLF that
        // opens the next part.
        pos = next + 2 + delimiter.size();
    }
}
