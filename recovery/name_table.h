#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace trelvane {

// Counts per name for the check's lookups over hundreds of thousands of names: open addressing
// in one array, so there is no allocation per name and a lookup costs about one cache miss.
// Names are views: what they point into must outlive the table.
class NameTable {
  public:
    explicit NameTable(std::size_t expected_names = 0);

    // The count of name, entered with 0 when it is new.
    std::size_t& operator[](std::string_view name);
    // nullptr when name was never entered.
    std::size_t* find(std::string_view name);
    bool contains(std::string_view name) const;
    std::size_t size() const { return size_; }

    // Calls visit(name, count) for every entry, in no particular order.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.used) {
                visit(slot.name, slot.count);
            }
        }
    }

  private:
    struct Slot {
        std::string_view name;
        std::size_t hash = 0;
        std::size_t count = 0;
        bool used = false;
    };

    std::size_t slot_of(std::string_view name, std::size_t hash) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace trelvane
