#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trelvane {

// General entities a document declared, the first declaration of a name winning, with the
// replacement text of internal ones (nullopt for external ones).
struct DeclaredEntities {
    std::unordered_map<std::string, std::optional<std::string>> values;
};

void declare_entity(DeclaredEntities& entities, std::string name,
                    std::optional<std::string> replacement_text);

// Expat skips a reference to an undeclared entity in an attribute value without a word when
// the document type declaration is incomplete (an external subset, or a parameter entity that
// is not read). The name of the first reference in text, followed through the replacement
// texts of declared entities, that is neither predefined nor declared; nullopt when all are.
std::optional<std::string> undeclared_reference(const DeclaredEntities& entities,
                                                std::string_view text);

}  // namespace trelvane
