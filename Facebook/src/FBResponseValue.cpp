#include "FBResponseValue.h"

#include <QStringList>

FBResponseValue::FBResponseValue() = default;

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
    const FBResponseValue copy = value;
    detach();
    m_list->append(copy);
}

bool FBResponseValue::operator==(const FBResponseValue& other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::Null:
        return true;
    case Kind::String:
        return m_text == other.m_text;
    case Kind::Map:
        return m_map == other.m_map || *m_map == *other.m_map;
    case Kind::List:
        return m_list == other.m_list || *m_list == *other.m_list;
    }
    return false;
}

QString FBResponseValue::debugString() const
{
    switch (m_kind) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::String:
        return QLatin1Char('"') + m_text + QLatin1Char('"');
    case Kind::Map: {
        QStringList parts;
        for (auto it = m_map->cbegin(); it != m_map->cend(); ++it)
            parts << it.key() + QLatin1String(": ") + it.value().debugString();
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    case Kind::List: {
        QStringList parts;
        for (const FBResponseValue& item : *m_list)
            parts << item.debugString();
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    }
    return {};
}
