#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

// A value read from an XML answer of the REST interface: a text, a map from element name to
// value, a list, or the null marker of an empty element. Copies are cheap; containers are
// shared until one copy changes.
class FBResponseValue {
public:
    enum class Kind { Null, String, Map, List };
    using Map = QMap<QString, FBResponseValue>;
    using List = QList<FBResponseValue>;

    FBResponseValue(); // the null marker
    FBResponseValue(const FBResponseValue&) = default;
    FBResponseValue(FBResponseValue&&) noexcept = default;
    FBResponseValue& operator=(const FBResponseValue&) = default;
    FBResponseValue& operator=(FBResponseValue&&) noexcept = default;
    // Takes a deep tree apart without recursion, so that no depth can exhaust the stack.
    ~FBResponseValue();
    static const FBResponseValue& null();
    static FBResponseValue fromString(const QString& text);
    static FBResponseValue emptyMap();
    static FBResponseValue emptyList();
    static FBResponseValue fromMap(const Map& map);
    static FBResponseValue fromList(const List& list);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isString() const { return m_kind == Kind::String; }
    bool isMap() const { return m_kind == Kind::Map; }
    bool isList() const { return m_kind == Kind::List; }

    // Each gives an empty result for a value of another kind.
    QString toString() const;
    Map toMap() const;
    List toList() const;

    // The entry under key of a map, or the null marker.
    const FBResponseValue& value(const QString& key) const;
    bool contains(const QString& key) const;
    // The item at index of a list, or the null marker.
    const FBResponseValue& at(qsizetype index) const;
    // Entries of a map or items of a list; 0 otherwise.
    qsizetype size() const;

    // Mutation of containers; nothing happens on a value of another kind.
    void insert(const QString& key, const FBResponseValue& value);
    void append(const FBResponseValue& value);

    bool operator==(const FBResponseValue& other) const;
    bool operator!=(const FBResponseValue& other) const { return !(*this == other); }

    // A compact readable form for logs and test failures; levels below kDebugDepth are
    // shown as "...".
    QString debugString() const;
    static constexpr int kDebugDepth = 32;

private:
    void detach();
    QString debugString(int depth) const;

    Kind m_kind = Kind::Null;
    QString m_text;
    std::shared_ptr<Map> m_map;
    std::shared_ptr<List> m_list;
};
