/*
 * Counts names in a hash table with linear probing. Insertion and lookup both go through slot_of,
 * which yields the name's slot or the free slot ending its probe run. Entries are never removed,
 * and the array doubles before it would pass half full.
 */
#include "recovery/name_table.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace trelvane {

namespace {

constexpr std::size_t smallest_capacity = 16;

// At most half full, so probe runs stay short.
std::size_t capacity_for(std::size_t names) {
    // Nine names give 18, rounded up to 32: the mask in slot_of needs a power of two.
    return std::bit_ceil(std::max(smallest_capacity, 2 * names));
}

std::size_t hash_of(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

}  // namespace

NameTable::NameTable(std::size_t expected_names) : slots_(capacity_for(expected_names)) {}

std::size_t NameTable::slot_of(std::string_view name, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t index = hash & mask;
    // Ends because free slots always remain.
    while (slots_[index].used && (slots_[index].hash != hash || slots_[index].name != name)) {
        index = (index + 1) & mask;
    }
    return index;
}

std::size_t& NameTable::operator[](std::string_view name) {
    std::size_t hash = hash_of(name);
    std::size_t index = slot_of(name, hash);
    if (!slots_[index].used) {
        // The ninth name in 16 slots grows the table; entries move, so the index is sought again
        // and earlier references dangle.
        if (2 * (size_ + 1) > slots_.size()) {
            grow();
            index = slot_of(name, hash);
        }
        slots_[index] = Slot{name, hash, 0, true};
        ++size_;
    }
    return slots_[index].count;
}

std::size_t* NameTable::find(std::string_view name) {
    Slot& slot = slots_[slot_of(name, hash_of(name))];
    return slot.used ? &slot.count : nullptr;
}

bool NameTable::contains(std::string_view name) const {
    return slots_[slot_of(name, hash_of(name))].used;
}

void NameTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(2 * old.size());
    for (const Slot& slot : old) {
        if (slot.used) {
            slots_[slot_of(slot.name, slot.hash)] = slot;
        }
    }
}

}  // namespace trelvane
