#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <deque>
#include <optional>

// Uploaded voice messages and photos, each under an unguessable name, served back by path.
// Bounded: when a new item does not fit, the oldest ones go. Main thread only.
class MediaStore {
public:
    struct Media {
        QByteArray bytes;
        QByteArray contentType;
    };

    static constexpr qint64 kDefaultMaxTotalBytes = 256 * 1024 * 1024;
    static constexpr QStringView kPathPrefix = u"/media/";

    // Keeps the media in memory, or as files in directory (created if needed) when one is
    // given. The files are the store's own: eviction and destruction remove them.
    explicit MediaStore(qint64 maxTotalBytes = kDefaultMaxTotalBytes,
                        const QString& directory = QString());
    ~MediaStore();
    MediaStore(const MediaStore&) = delete;
    MediaStore& operator=(const MediaStore&) = delete;

    // Stores bytes of type ext ("wav" or "jpg"; "jpeg" is stored as "jpg") and returns the path
    // to fetch them by, "/media/<token>.<ext>". No result for another type, for an item larger
    // than the whole store, or when the file cannot be written.
    std::optional<QString> store(const QByteArray& bytes, QStringView ext);

    // The bytes and content type stored under a path that store() returned.
    std::optional<Media> lookup(QStringView path) const;

    qint64 totalBytes() const { return m_totalBytes; }
    int count() const { return int(m_items.size()); }
    qint64 maxTotalBytes() const { return m_maxTotalBytes; }

private:
    struct Item {
        QByteArray bytes; // in memory mode only
        qint64 size = 0;
        QByteArray contentType;
    };

    QString filePath(const QString& path) const;
    void evictOldest();

    qint64 m_maxTotalBytes;
    QString m_directory;
    QHash<QString, Item> m_items; // by path
    std::deque<QString> m_order;  // paths, oldest first
    qint64 m_totalBytes = 0;
};
