/*
 * Records declared entities and searches a text for a reference to one that was not declared. The
 * search follows replacement texts with a work list instead of recursion, so long chains of
 * entities do not deepen the stack. Declarations must be recorded before the search.
 */
#include "project/xml_entity_refs.h"

#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

namespace trelvane {

namespace {

bool is_predefined(std::string_view name) {
    constexpr std::array<std::string_view, 5> predefined = {"amp", "lt", "gt", "apos", "quot"};
    for (const std::string_view entity : predefined) {
        if (name == entity) {
            return true;
        }
    }
    return false;
}

}  // namespace

// emplace leaves an existing entry alone, which keeps the first declaration.
void declare_entity(DeclaredEntities& entities, std::string name,
                    std::optional<std::string> replacement_text) {
    entities.values.emplace(std::move(name), std::move(replacement_text));
}

std::optional<std::string> undeclared_reference(const DeclaredEntities& entities,
                                                std::string_view text) {
    std::vector<std::string_view> pending{text};
    // Holds views of the map's keys, valid because the map stays unchanged during the search.
    std::unordered_set<std::string_view> followed;
    while (!pending.empty()) {
        std::string_view rest = pending.back();
        pending.pop_back();
        for (std::size_t amp = rest.find('&'); amp != std::string_view::npos;
             amp = rest.find('&')) {
            rest.remove_prefix(amp + 1);
            const std::size_t end = rest.find(';');
            if (end == std::string_view::npos) {
                // Without a further ";" no later "&" in this text can be a complete reference
                // either.
                break;
            }
            const std::string_view name = rest.substr(0, end);
            rest.remove_prefix(end + 1);
            // Character references name no entity.
            if (name.empty() || name[0] == '#' || is_predefined(name)) {
                continue;
            }
            const auto found = entities.values.find(std::string(name));
            if (found == entities.values.end()) {
                return std::string(name);
            }
            // External entities have no text to follow. Each name is followed once, so a and b
            // referring to each other end the search.
            if (found->second && followed.insert(found->first).second) {
                pending.push_back(*found->second);
            }
        }
    }
    return std::nullopt;
}

}  // namespace trelvane
