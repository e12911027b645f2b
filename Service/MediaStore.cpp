#include "MediaStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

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
    if (m_directory.isEmpty())
        return;
    QDir().mkpath(m_directory);
    // Media of a run that ended without cleaning up (killed, or the machine went down) can
    // never be asked for again: its names were known only to that run.
    static const QRegularExpression ours(QStringLiteral("^[0-9a-f]{32}\\.(wav|jpg)$"));
    QDir dir(m_directory);
    for (const QString& name : dir.entryList(QDir::Files)) {
        if (ours.match(name).hasMatch())
            dir.remove(name);
    }
}

MediaStore::~MediaStore()
{
    if (m_directory.isEmpty())
        return;
    for (const QString& path : m_order)
        QFile::remove(filePath(path));
}

QString MediaStore::describe(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return {};
    case Refusal::UnknownType:
        return QStringLiteral("unsupported media type");
    case Refusal::Empty:
        return QStringLiteral("the media is empty");
    case Refusal::TooLarge:
        return QStringLiteral("too large: the media is larger than the whole store");
    case Refusal::Full:
        return QStringLiteral("store full, try later");
    case Refusal::WriteFailed:
        return QStringLiteral("the media could not be stored");
    }
    return {};
}

std::optional<QString> MediaStore::store(const QByteArray& bytes, QStringView ext, Refusal* why)
{
    Refusal ignored;
    Refusal& refusal = why ? *why : ignored;
    refusal = Refusal::None;
    QByteArray contentType;
    QString suffix;
    if (ext == u"wav") {
        contentType = "audio/wav";
        suffix = QStringLiteral("wav");
    } else if (ext == u"jpg" || ext == u"jpeg") {
        contentType = "image/jpeg";
        suffix = QStringLiteral("jpg");
    } else {
        refusal = Refusal::UnknownType;
        return std::nullopt;
    }
    if (bytes.isEmpty()) {
        refusal = Refusal::Empty;
        return std::nullopt;
    }
    if (bytes.size() > m_maxTotalBytes) {
        refusal = Refusal::TooLarge;
        return std::nullopt;
    }
    if (!makeRoom(bytes.size())) {
        refusal = Refusal::Full;
        return std::nullopt;
    }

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
        // A fresh name that nobody can ask for until store() returns, so no reader sees a
        // part of it. Nothing is synced: media live only as long as this run, and a sync per
        // upload would hold the whole service (every chat line) for a disk's flush.
        QFile file(filePath(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            file.write(bytes) != bytes.size() || !file.flush()) {
            file.remove();
            refusal = Refusal::WriteFailed;
            return std::nullopt;
        }
    }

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

void MediaStore::keep(QStringView path)
{
    const auto it = m_items.find(path.toString());
    if (it != m_items.end())
        it->keepUntilMs = QDateTime::currentMSecsSinceEpoch() + m_minKeepMs;
}

bool MediaStore::makeRoom(qint64 size)
{
    // Decide first, evict after: a refused item costs nobody their media.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto fits = [&](qint64 bytes, qsizetype entries) {
        return bytes + size <= m_maxTotalBytes && entries + 1 <= m_maxEntries;
    };
    qint64 bytes = m_totalBytes;
    qsizetype entries = qsizetype(m_order.size());
    QStringList victims;
    for (const QString& path : m_order) {
        if (fits(bytes, entries))
            break;
        const Item& item = m_items[path];
        if (item.keepUntilMs > now)
            continue;
        victims << path;
        bytes -= item.size;
        --entries;
    }
    if (!fits(bytes, entries))
        return false;
    for (const QString& path : victims)
        evict(path);
    return true;
}

void MediaStore::evict(const QString& path)
{
    const auto at = std::find(m_order.begin(), m_order.end(), path);
    if (at != m_order.end())
        m_order.erase(at);
    const auto it = m_items.find(path);
    if (it == m_items.end())
        return;
    m_totalBytes -= it->size;
    if (!m_directory.isEmpty())
        QFile::remove(filePath(path));
    m_items.erase(it);
    if (m_onEvicted)
        m_onEvicted(path);
}
