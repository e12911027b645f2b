#pragma once

#include "ListenerSelection.h"

#include <QHash>
#include <QtGlobal>

#include <memory>
#include <unordered_map>
#include <vector>

// Who is where on which channel filter, and who is within whose range. The chat server keeps its
// clients' last reports here and asks it both ways round: whom a sender reaches (announcements,
// a sender's own peer count) and whose ranges take in a place (the peer counts that change when
// a client comes, moves or goes). Both answers follow `reaches` exactly; excluding the sender
// himself and blocked listeners is the caller's part of the rule. Behind this interface a store
// shared by several service nodes can take the place of the in-memory one.
class ListenerIndex {
public:
    using Id = quint32;
    virtual ~ListenerIndex() = default;

    // Puts the client at the report's place and filter; a client already placed is moved.
    virtual void place(Id id, const ClientReport& report) = 0;
    virtual void remove(Id id) = 0;
    // Appends to `out` every placed client that `sender` reaches.
    virtual void reachedBy(const ClientReport& sender, std::vector<Id>& out) const = 0;
    // Appends to `out` every placed client whose own report reaches `listener`.
    virtual void reaching(const ClientReport& listener, std::vector<Id>& out) const = 0;
};

// The in-memory index: clients grouped by filter, positions kept as unit vectors, so that
// "within range" is one dot product against the cosine of the range's angle instead of
// trigonometry per pair. Only pairs whose dot product lies within a hair of that cosine, where
// rounding could decide, are settled by `reaches` itself. Ids are small integers chosen by the
// caller (a slot number); storage grows with the largest one.
class LocalListenerIndex final : public ListenerIndex {
public:
    LocalListenerIndex();
    ~LocalListenerIndex() override;

    void place(Id id, const ClientReport& report) override;
    void remove(Id id) override;
    void reachedBy(const ClientReport& sender, std::vector<Id>& out) const override;
    void reaching(const ClientReport& listener, std::vector<Id>& out) const override;

    int size() const { return m_placed; }

private:
    struct Group;
    struct Entry {
        Group* group = nullptr; // null: not placed
        quint32 index = 0;      // position in the group's arrays
        bool odd = false;       // kept in the group's list that is always checked one by one
        ClientReport report;
    };
    Group* groupOf(const ClientReport& report) const;

    std::unordered_map<QString, std::unique_ptr<Group>> m_groups;
    std::vector<Entry> m_entries; // by id
    int m_placed = 0;
};
