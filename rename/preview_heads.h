#pragma once

#include <string_view>

namespace trelvane::preview_heads {

// The block heads of the previews (renaming, undo): the symbol, then one space.
inline constexpr std::string_view folder = "\U0001F4C1 ";
inline constexpr std::string_view lsd = "\U0001F4C4 ";
inline constexpr std::string_view png = "\U0001F5BC\uFE0F ";
inline constexpr std::string_view scan = "\U0001F3F7\uFE0F ";
inline constexpr std::string_view lsdx = "\U0001F4DD ";
inline constexpr std::string_view warning = "\u26A0\uFE0F ";
// Lines inside a block.
inline constexpr std::string_view indent = "   ";

}  // namespace trelvane::preview_heads
