/*
 * Implements the value tree: the factories set the kind and, for a container, a fresh shared
 * container; the readers return copies, references into the tree or the static null marker when
 * the kind, key or index does not fit; insert and append copy a container that other values share
 * before changing it. The destructor and operator== walk containers with explicit work lists,
 * while debugString recurses but stops descending at kDebugDepth.
 */
#include "FBResponseValue.h"

#include <QStringList>

#include <utility>
#include <vector>

FBResponseValue::FBResponseValue() = default;

FBResponseValue::~FBResponseValue()
{
    // Containers that only this value holds are collected in a work list; each one's children
    // hand their own sole containers to the list before it goes, so every destructor that runs
    // meets children without containers, whatever the depth of the tree.
    std::vector<std::shared_ptr<Map>> maps;
    std::vector<std::shared_ptr<List>> lists;
    auto take = [&](FBResponseValue& v) {
        // A use count of 1 means no other value shares the container; a shared one is left to its
        // last holder, whose own destructor takes it apart then.
        if (v.m_map && v.m_map.use_count() == 1)
            maps.push_back(std::move(v.m_map));
        if (v.m_list && v.m_list.use_count() == 1)
            lists.push_back(std::move(v.m_list));
    };
    take(*this);
    // Each popped container dies at the end of its block, after take has moved its children's sole
    // containers out, so those children are destroyed with empty pointers.
    while (!maps.empty() || !lists.empty()) {
        if (!maps.empty()) {
            const std::shared_ptr<Map> map = std::move(maps.back());
            maps.pop_back();
            for (auto it = map->begin(); it != map->end(); ++it)
                take(it.value());
        } else {
            const std::shared_ptr<List> list = std::move(lists.back());
            lists.pop_back();
            for (FBResponseValue& item : *list)
                take(item);
        }
    }
}

// A single static marker; value() and at() return references to it, so a miss never yields a
// dangling reference.
const FBResponseValue& FBResponseValue::null()
{
    static const FBResponseValue marker;
    return marker;
}

FBResponseValue FBResponseValue::fromString(const QString& text)
{
    FBResponseValue v;
    v.m_kind = Kind::String;
    v.m_text = text;
    return v;
}

FBResponseValue FBResponseValue::emptyMap()
{
    return fromMap({});
}

FBResponseValue FBResponseValue::emptyList()
{
    return fromList({});
}

FBResponseValue FBResponseValue::fromMap(const Map& map)
{
    FBResponseValue v;
    v.m_kind = Kind::Map;
    v.m_map = std::make_shared<Map>(map);
    return v;
}

FBResponseValue FBResponseValue::fromList(const List& list)
{
    FBResponseValue v;
    v.m_kind = Kind::List;
    v.m_list = std::make_shared<List>(list);
    return v;
}

QString FBResponseValue::toString() const
{
    return isString() ? m_text : QString();
}

FBResponseValue::Map FBResponseValue::toMap() const
{
    return isMap() ? *m_map : Map();
}

FBResponseValue::List FBResponseValue::toList() const
{
    return isList() ? *m_list : List();
}

// The reference points into this value's container and is valid only while that container lives
// unchanged.
const FBResponseValue& FBResponseValue::value(const QString& key) const
{
    if (!isMap())
        return null();
    const auto it = m_map->constFind(key);
    return it == m_map->cend() ? null() : it.value();
}

bool FBResponseValue::contains(const QString& key) const
{
    return isMap() && m_map->contains(key);
}

const FBResponseValue& FBResponseValue::at(qsizetype index) const
{
    if (!isList() || index < 0 || index >= m_list->size())
        return null();
    return m_list->at(index);
}

qsizetype FBResponseValue::size() const
{
    if (isMap())
        return m_map->size();
    if (isList())
        return m_list->size();
    return 0;
}

// Copy-on-write: a container with a use count above 1 is replaced by a shallow copy whose entries
// still share their own containers. After b = a, b.insert copies b's map and leaves a as it was.
void FBResponseValue::detach()
{
    if (m_map && m_map.use_count() > 1)
        m_map = std::make_shared<Map>(*m_map);
    if (m_list && m_list.use_count() > 1)
        m_list = std::make_shared<List>(*m_list);
}

void FBResponseValue::insert(const QString& key, const FBResponseValue& value)
{
    if (!isMap())
        return;
    // Keep the value alive in case it shares storage with this map.
    const FBResponseValue copy = value;
    detach();
    m_map->insert(key, copy);
}

void FBResponseValue::append(const FBResponseValue& value)
{
    if (!isList())
        return;
    // As in insert, the copy survives detach and a reallocating append even when value is an item
    // of this very list.
    const FBResponseValue copy = value;
    detach();
    m_list->append(copy);
}

bool FBResponseValue::operator==(const FBResponseValue& other) const
{
    // Compared with a work list of pairs instead of recursion: trees may be arbitrarily deep.
    std::vector<std::pair<const FBResponseValue*, const FBResponseValue*>> pending{{this, &other}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        // Kinds must match first, so the null marker never equals an empty string.
        if (a->m_kind != b->m_kind)
            return false;
        switch (a->m_kind) {
        case Kind::Null:
            break;
        case Kind::String:
            if (a->m_text != b->m_text)
                return false;
            break;
        case Kind::Map: {
            // The same container means equal without walking it; this covers copies that never
            // detached.
            if (a->m_map == b->m_map)
                break;
            if (a->m_map->size() != b->m_map->size())
                return false;
            // QMap keeps its keys sorted, so stepping both maps together compares them key by key;
            // the equal sizes checked above keep j from running past its end.
            for (auto i = a->m_map->cbegin(), j = b->m_map->cbegin(); i != a->m_map->cend();
                 ++i, ++j) {
                if (i.key() != j.key())
                    return false;
                pending.emplace_back(&i.value(), &j.value());
            }
            break;
        }
        case Kind::List:
            if (a->m_list == b->m_list)
                break;
            if (a->m_list->size() != b->m_list->size())
                return false;
            for (qsizetype i = 0; i < a->m_list->size(); ++i)
                pending.emplace_back(&a->m_list->at(i), &b->m_list->at(i));
            break;
        }
    }
    return true;
}

QString FBResponseValue::debugString() const
{
    return debugString(0);
}

QString FBResponseValue::debugString(int depth) const
{
    // Only containers are cut off, so a string at the limit is still printed in full; a map at
    // depth 32 shows as "...".
    if (depth >= kDebugDepth && (isMap() || isList()))
        return QStringLiteral("...");
    switch (m_kind) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::String:
        return QLatin1Char('"') + m_text + QLatin1Char('"');
    case Kind::Map: {
        QStringList parts;
        for (auto it = m_map->cbegin(); it != m_map->cend(); ++it)
            parts << it.key() + QLatin1String(": ") + it.value().debugString(depth + 1);
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    case Kind::List: {
        QStringList parts;
        for (const FBResponseValue& item : *m_list)
            parts << item.debugString(depth + 1);
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    }
    // Reached only by a kind outside the four handled above.
    return {};
}
