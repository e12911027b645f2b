/*
 * Hands out banner adverts from a folder in turn. next lists the image files by name, starts after
 * m_last and wraps round, and asks read for each until one passes. read loads the image and its
 * ".url" partner with size bounds, then checks the image's leading bytes with imageType and the
 * address with linkFrom. toJson then encodes an accepted advert for a client.
 */
#include "AdSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcAds, "quindle.service.ads")

namespace {
std::optional<QByteArray> readBounded(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read one byte past the bound to know that a file is too large without trusting its size.
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}
} // namespace

AdSource::AdSource(const QString& dir)
    : m_dir(dir)
{}

QByteArray AdSource::imageType(const QByteArray& head)
{
    // Only the leading signature bytes decide the type; the file's suffix plays no part.
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("image/png");
    if (head.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("image/jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QByteArrayLiteral("image/gif");
    return {};
}

std::optional<QString> AdSource::linkFrom(const QByteArray& text)
{
    const QString trimmed = QString::fromUtf8(text).trimmed();
    // A line break left after trimming means more than one line of text, which is refused.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('\n')) ||
        trimmed.contains(QLatin1Char('\r')))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

std::optional<AdSource::Ad> AdSource::read(const QString& imageFile) const
{
    // completeBaseName keeps inner dots, so "spring.sale.png" pairs with "spring.sale.url".
    const QFileInfo info(QDir(m_dir).filePath(imageFile));
    const auto image = readBounded(info.filePath(), kMaxImageBytes);
    const auto linkText = readBounded(
        info.dir().filePath(info.completeBaseName() + QStringLiteral(".url")), kMaxLinkBytes);
    if (!image || !linkText)
        return std::nullopt;
    const QByteArray type = imageType(*image);
    const auto link = linkFrom(*linkText);
    if (type.isEmpty() || !link) {
        qCInfo(lcAds).noquote() << "passing over the advert" << imageFile
                                << (type.isEmpty() ? "(not a PNG, JPEG or GIF image)"
                                                   : "(its link is not a web address)");
        return std::nullopt;
    }
    return Ad{info.completeBaseName(), *image, type, *link};
}

std::optional<AdSource::Ad> AdSource::next()
{
    QDir dir(m_dir);
    QStringList images = dir.entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg"),
                                        QStringLiteral("*.jpeg"), QStringLiteral("*.gif")},
                                       QDir::Files | QDir::Readable, QDir::Name);
    // The list is sorted by name before it is cut, so the first 256 names are the candidates.
    if (images.size() > kMaxAds)
        images.resize(kMaxAds);
    // Start after the last one handed out, so each advert has its turn even when the folder
    // changes between requests.
    qsizetype start = 0;
    // Example: for files a, b and c with m_last "b", start becomes 2 and the order tried is c, a,
    // b. When every name is at or before m_last, start equals the size and the modulo wraps to a.
    while (start < images.size() && images[start] <= m_last)
        ++start;
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QString& name = images[(start + i) % images.size()];
        // m_last moves only on success, so files that fail are simply stepped over.
        if (auto ad = read(name)) {
            m_last = name;
            return ad;
        }
    }
    return std::nullopt;
}

QByteArray AdSource::toJson(const Ad& ad)
{
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("link"), ad.link},
                             {QStringLiteral("type"), QString::fromLatin1(ad.contentType)},
                             {QStringLiteral("image"), QString::fromLatin1(ad.image.toBase64())},
                         })
        .toJson(QJsonDocument::Compact);
}
