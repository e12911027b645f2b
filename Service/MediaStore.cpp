#include "MediaStore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

// 128 bits from the system's random source, as 32 hex digits.
QString randomToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

} // namespace

MediaStore::MediaStore(qint64 maxTotalBytes, const QString& directory)
    : m_maxTotalBytes(maxTotalBytes)
    , m_directory(directory)
{
    if (!m_directory.isEmpty())
        QDir().mkpath(m_directory);
}

MediaStore::~MediaStore()
{
    if (m_directory.isEmpty())
        return;
    for (const QString& path : m_order)
        QFile::remove(filePath(path));
}

std::optional<QString> MediaStore::store(const QByteArray& bytes, QStringView ext)
{
    QByteArray contentType;
    QString suffix;
    if (ext == u"wav") {
        contentType = "audio/wav";
        suffix = QStringLiteral("wav");
    } else if (ext == u"jpg" || ext == u"jpeg") {
        contentType = "image/jpeg";
        suffix = QStringLiteral("jpg");
    } else {
        return std::nullopt;
    }
    if (bytes.size() > m_maxTotalBytes)
        return std::nullopt;

    QString path;
    do {
        path = kPathPrefix + randomToken() + QLatin1Char('.') + suffix;
    } while (m_items.contains(path));

    Item item;
    item.size = bytes.size();
    item.contentType = contentType;
    if (m_directory.isEmpty()) {
        item.bytes = bytes;
    } else {
        QSaveFile file(filePath(path));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return std::nullopt;
    }

    while (!m_order.empty() && m_totalBytes + item.size > m_maxTotalBytes)
        evictOldest();
    m_totalBytes += item.size;
    m_items.insert(path, std::move(item));
    m_order.push_back(path);
    return path;
}

std::optional<MediaStore::Media> MediaStore::lookup(QStringView path) const
{
    // Only names handed out by store() exist: nothing from the path reaches the file system.
    const auto it = m_items.constFind(path.toString());
    if (it == m_items.cend())
        return std::nullopt;
    if (m_directory.isEmpty())
        return Media{it->bytes, it->contentType};
    QFile file(filePath(it.key()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.size() != it->size)
        return std::nullopt;
    return Media{std::move(bytes), it->contentType};
}

QString MediaStore::filePath(const QString& path) const
{
    return QDir(m_directory).filePath(path.mid(kPathPrefix.size()));
}

void MediaStore::evictOldest()
{
    const QString path = m_order.front();
    m_order.pop_front();
    const auto it = m_items.find(path);
    if (it == m_items.end())
        return;
    m_totalBytes -= it->size;
    if (!m_directory.isEmpty())
        QFile::remove(filePath(path));
    m_items.erase(it);
}
