#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/utf8.h"
#include "project/xml_encodings.h"
#include "project/xml_entity_refs.h"
#include "project/xml_fault_texts.h"
#include "project/xml_names.h"

namespace trelvane {

namespace {

// Line (from 1) and column (from 0, in characters), as expat counts them.
using Position = std::pair<unsigned long, unsigned long>;

// Where the first character outside quoted values in a start tag's text that equals character
// stands, counted from the tag's own position; the tag's position when it is not found.
Position position_in_tag(std::string_view tag, std::string_view character, Position tag_start) {
    Position position = tag_start;
    char quote = 0;
    for (std::size_t i = 0; i < tag.size();) {
        if (quote == 0 && tag.substr(i, character.size()) == character) {
            return position;
        }
        const char byte = tag[i];
        if (quote == 0 && (byte == '"' || byte == '\'')) {
            quote = byte;
        } else if (byte == quote) {
            quote = 0;
        }
        if (byte == '\n' || byte == '\r') {
            ++position.first;
            position.second = 0;
            i += byte == '\r' && i + 1 < tag.size() && tag[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        // UTF-8 continuation bytes belong to the character before them.
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
            ++position.second;
        }
        ++i;
    }
    return tag_start;
}

bool has_non_ascii(std::string_view text) {
    for (const char byte : text) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            return true;
        }
    }
    return false;
}

// Builds the element tree from expat's events. Handlers never let an exception cross expat's
// C frames: a failure is kept and the parser stopped.
class TreeBuilder {
  public:
    TreeBuilder(XML_Parser parser, std::string_view input, const char* forced_encoding,
                const StartTagVisitor* visit)
        : parser_(parser), input_(input), forced_encoding_(forced_encoding), visit_(visit) {}

    static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<TreeBuilder*>(data);
        self->guarded([&] { self->start(name, atts); });
    }

    static void XMLCALL on_end(void* data, const XML_Char* /*name*/) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (self->failure_) {
            return;
        }
        if (self->visit_ != nullptr) {
            --self->depth_;
            return;
        }
        if (self->open_.empty()) {
            return;
        }
        self->open_.pop_back();
        self->text_target_ = nullptr;
    }

    static void XMLCALL on_text(void* data, const XML_Char* text, int length) {
        auto* self = static_cast<TreeBuilder*>(data);
        self->guarded([&] { self->append_text(text, static_cast<std::size_t>(length)); });
    }

    static void XMLCALL on_skipped_entity(void* data, const XML_Char* name, int /*is_param*/) {
        auto* self = static_cast<TreeBuilder*>(data);
        self->guarded([&] { self->refuse(undeclared_entity_fault(name)); });
    }

    static int XMLCALL on_external_entity(XML_Parser /*parser*/, const XML_Char* /*context*/,
                                          const XML_Char* /*base*/, const XML_Char* /*system_id*/,
                                          const XML_Char* /*public_id*/) {
        return XML_STATUS_ERROR;
    }

    static void XMLCALL on_xml_declaration(void* data, const XML_Char* /*version*/,
                                           const XML_Char* encoding, int /*standalone*/) {
        auto* self = static_cast<TreeBuilder*>(data);
        self->guarded([&] { self->declared_encoding_ = encoding != nullptr ? encoding : ""; });
    }

    static void XMLCALL on_doctype_start(void* data, const XML_Char* /*name*/,
                                         const XML_Char* system_id, const XML_Char* public_id,
                                         int has_internal_subset) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (system_id != nullptr || public_id != nullptr) {
            self->dtd_incomplete_ = true;
        }
        if (has_internal_subset != 0) {
            XML_SetDefaultHandlerExpand(self->parser_, &TreeBuilder::on_dtd_token);
        }
    }

    static void XMLCALL on_doctype_end(void* data) {
        auto* self = static_cast<TreeBuilder*>(data);
        XML_SetDefaultHandlerExpand(self->parser_, nullptr);
    }

    // Inside the internal subset only: tokens that expat passes on unhandled, among them the
    // parameter-entity references it does not read.
    static void XMLCALL on_dtd_token(void* data, const XML_Char* text, int length) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (length > 2 && text[0] == '%' && text[length - 1] == ';') {
            self->dtd_incomplete_ = true;
        }
    }

    static void XMLCALL on_entity_declaration(void* data, const XML_Char* name, int is_param,
                                              const XML_Char* value, int length,
                                              const XML_Char* /*base*/,
                                              const XML_Char* /*system_id*/,
                                              const XML_Char* /*public_id*/,
                                              const XML_Char* /*notation*/) {
        auto* self = static_cast<TreeBuilder*>(data);
        self->guarded([&] {
            if (++self->entity_declarations_ > max_entity_declarations) {
                self->refuse("zu viele Entitätsdeklarationen");
                return;
            }
            if (is_param == 0) {
                std::optional<std::string> text;
                if (value != nullptr) {
                    text.emplace(value, static_cast<std::size_t>(length));
                }
                declare_entity(self->entities_, name, std::move(text));
            }
        });
    }

    static void XMLCALL on_attribute_declaration(void* data, const XML_Char* /*element*/,
                                                 const XML_Char* name, const XML_Char* /*type*/,
                                                 const XML_Char* default_value, int /*required*/) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (default_value != nullptr) {
            self->guarded([&] { self->check_default(name, default_value); });
        }
    }

    XmlElement take_root() { return std::move(root_); }
    // Where a fault that we raised starts; expat's own faults take expat's position.
    std::optional<Position> own_fault_position() const { return own_fault_position_; }
    const std::string& own_fault() const { return own_fault_; }
    std::exception_ptr failure() const { return failure_; }
    const EncodingRequest& encoding_request() const { return encoding_request_; }
    EncodingRequest& encoding_request() { return encoding_request_; }

    // Expat expands entity references by recursion; a long chain of entities referring to one
    // another could exhaust the stack, so documents declaring more entities than any project
    // file needs are refused.
    static constexpr int max_entity_declarations = 1000;
    // Expat hands a declared default to every element that lacks the attribute: without these
    // bounds a tiny file could fill the memory. Project files declare no defaults at all.
    static constexpr std::size_t max_default_length = 1024;
    static constexpr std::size_t max_defaulted_text = std::size_t{16} << 20;

  private:
    static std::string undeclared_entity_fault(std::string_view name) {
        return "nicht deklarierte Entität „" + std::string(name) + "“";
    }

    Position current_position() const {
        return {XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_)};
    }

    void refuse(std::string fault, std::optional<Position> where = std::nullopt) {
        own_fault_ = std::move(fault);
        own_fault_position_ = where ? *where : current_position();
        XML_StopParser(parser_, XML_FALSE);
    }

    template <typename F>
    void guarded(F&& step) {
        if (failure_ || !own_fault_.empty()) {
            return;
        }
        try {
            step();
        } catch (...) {
            failure_ = std::current_exception();
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    static void XMLCALL on_markup(void* data, const XML_Char* text, int length) {
        static_cast<TreeBuilder*>(data)->markup_.append(text, static_cast<std::size_t>(length));
    }

    // The current start tag as written, in UTF-8. Expat moves its position past the tag when
    // it converts, so callers take the position first.
    std::string current_markup() {
        markup_.clear();
        XML_SetDefaultHandlerExpand(parser_, &TreeBuilder::on_markup);
        XML_DefaultCurrent(parser_);
        XML_SetDefaultHandlerExpand(parser_, nullptr);
        return std::move(markup_);
    }

    void check_default(const XML_Char* name, const XML_Char* default_value) {
        if (std::strlen(default_value) > max_default_length) {
            refuse("Vorgabewert des Attributs „" + std::string(name) + "“ ist länger als " +
                   std::to_string(max_default_length) + " Bytes");
            return;
        }
        if (!dtd_incomplete_) {
            return;
        }
        // Expat has already dropped undeclared references from the value; the literal as
        // written still has them.
        const auto offset = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_));
        const std::optional<std::string> literal = decode_quoted_literal(
            input_.substr(std::min(offset, input_.size())),
            raw_encoding_of(input_, forced_encoding_, declared_encoding_, encoding_request_));
        if (literal) {
            if (const auto undeclared = undeclared_reference(entities_, *literal)) {
                refuse(undeclared_entity_fault(*undeclared));
            }
        }
    }

    // Names that load must load again once saved as UTF-8; only non-ASCII ones can fail.
    bool names_survive_utf8(const XML_Char* name, const XML_Char** atts) {
        if (!name_survives_utf8(name)) {
            return false;
        }
        for (std::size_t i = 0; atts[i] != nullptr; i += 2) {
            if (!name_survives_utf8(atts[i])) {
                return false;
            }
        }
        return true;
    }

    bool name_survives_utf8(std::string_view name) {
        if (!has_non_ascii(name) || utf8_names_.contains(std::string(name))) {
            return true;
        }
        const std::optional<RefusedNameCharacter> refused = refused_in_utf8_name(name);
        if (!refused) {
            utf8_names_.emplace(name);
            return true;
        }
        const Position tag_start = current_position();
        const Position where = position_in_tag(current_markup(), refused->character, tag_start);
        refuse("Zeichen „" + refused->character + "“ (" + code_point_label(refused->code_point) +
                   ") im Namen „" + std::string(name) +
                   "“ ist in UTF-8 kein gültiges Namenszeichen",
               where);
        return false;
    }

    bool references_declared(const XML_Char** atts) {
        if (!dtd_incomplete_ || atts[0] == nullptr) {
            return true;
        }
        const Position tag_start = current_position();
        if (const auto undeclared = undeclared_reference(entities_, current_markup())) {
            refuse(undeclared_entity_fault(*undeclared), tag_start);
            return false;
        }
        return true;
    }

    bool defaults_within_bound(const XML_Char** atts) {
        const auto specified = static_cast<std::size_t>(XML_GetSpecifiedAttributeCount(parser_));
        for (std::size_t i = specified; atts[i] != nullptr; i += 2) {
            defaulted_text_ += std::strlen(atts[i + 1]);
        }
        if (defaulted_text_ > max_defaulted_text) {
            refuse("Vorgabewerte von Attributen ergeben zusammen mehr als " +
                   std::to_string(max_defaulted_text >> 20) + " MiB");
            return false;
        }
        return true;
    }

    void start(const XML_Char* name, const XML_Char** atts) {
        if (!names_survive_utf8(name, atts) || !references_declared(atts) ||
            !defaults_within_bound(atts)) {
            return;
        }
        if (visit_ != nullptr) {
            (*visit_)(StartTag{name, atts}, depth_++);
            return;
        }
        XmlElement* element = &root_;
        if (!open_.empty()) {
            element = &open_.back()->children.emplace_back();
        }
        element->tag.assign(name);
        std::size_t count = 0;
        while (atts[2 * count] != nullptr) {
            ++count;
        }
        element->attributes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            XmlAttribute& attribute = element->attributes.emplace_back();
            attribute.name.assign(atts[2 * i]);
            attribute.value.assign(atts[2 * i + 1]);
        }
        open_.push_back(element);
        text_target_ = nullptr;
    }

    void append_text(const char* text, std::size_t length) {
        if (visit_ != nullptr) {
            return;
        }
        if (text_target_ == nullptr) {
            if (open_.empty()) {
                return;
            }
            // Text goes to the open element until its first child; after that to the tail of
            // the child that closed last.
            XmlElement* parent = open_.back();
            std::optional<std::string>& field =
                parent->children.empty() ? parent->text : parent->children.back().tail;
            if (!field) {
                field.emplace();
            }
            text_target_ = &*field;
        }
        text_target_->append(text, length);
    }

    XML_Parser parser_;
    std::string_view input_;
    const char* forced_encoding_;
    EncodingRequest encoding_request_;
    std::string declared_encoding_;
    XmlElement root_;
    // Pointers stay valid: only the innermost open element gains children.
    std::vector<XmlElement*> open_;
    std::string* text_target_ = nullptr;
    // Set when the start tags are visited instead of building the tree.
    const StartTagVisitor* visit_;
    std::size_t depth_ = 0;
    std::exception_ptr failure_;
    std::string own_fault_;
    std::optional<Position> own_fault_position_;
    int entity_declarations_ = 0;
    DeclaredEntities entities_;
    // An external subset or an unread parameter entity may declare what the document uses.
    bool dtd_incomplete_ = false;
    std::size_t defaulted_text_ = 0;
    std::unordered_set<std::string> utf8_names_;
    std::string markup_;
};

struct ParserHandle {
    explicit ParserHandle(const char* encoding) : parser(XML_ParserCreate(encoding)) {
        if (parser == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~ParserHandle() { XML_ParserFree(parser); }
    ParserHandle(const ParserHandle&) = delete;
    ParserHandle& operator=(const ParserHandle&) = delete;
    XML_Parser parser;
};

bool feed(XML_Parser parser, std::string_view bytes) {
    // Expat copies what it is given into a buffer of its own; pieces keep that copy small.
    constexpr std::size_t piece = std::size_t{1} << 20;
    while (bytes.size() > piece) {
        if (XML_Parse(parser, bytes.data(), static_cast<int>(piece), XML_FALSE) != XML_STATUS_OK) {
            return false;
        }
        bytes.remove_prefix(piece);
    }
    return XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) ==
           XML_STATUS_OK;
}

// With a byte-order mark, a character the mark's encoding cannot decode at the fault.
bool not_in_marked_encoding(XML_Parser parser, std::string_view bytes, const char* forced) {
    const XML_Error code = XML_GetErrorCode(parser);
    if (forced == nullptr || (code != XML_ERROR_INVALID_TOKEN && code != XML_ERROR_PARTIAL_CHAR)) {
        return false;
    }
    const auto offset = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
    if (offset >= bytes.size()) {
        return code == XML_ERROR_PARTIAL_CHAR;
    }
    const std::string_view encoding = forced;
    if (encoding == "UTF-8") {
        return utf8_sequence_length(bytes.substr(offset)) == 0;
    }
    // UTF-16: a surrogate expat refused stands alone.
    const std::size_t high = encoding == "UTF-16BE" ? offset : offset + 1;
    if (high >= bytes.size()) {
        return true;
    }
    return (static_cast<unsigned char>(bytes[high]) & 0xF8) == 0xD8;
}

std::string fault_text(XML_Parser parser, const TreeBuilder& builder, std::string_view bytes,
                       const char* forced) {
    if (!builder.own_fault().empty()) {
        return builder.own_fault();
    }
    if (not_in_marked_encoding(parser, bytes, forced)) {
        return std::string("keine gültige ") + forced +
               "-Zeichenfolge, obwohl die Byte-Order-Mark am Dateianfang " + forced + " festlegt";
    }
    const XML_Error code = XML_GetErrorCode(parser);
    if (code == XML_ERROR_UNKNOWN_ENCODING && !builder.encoding_request().name.empty()) {
        return "nicht unterstützte Zeichenkodierung „" + builder.encoding_request().name + "“";
    }
    return german_xml_fault(code);
}

LsdxDocument parse_within_memory(std::string_view bytes, const std::string& path,
                                 const StartTagVisitor* visit) {
    // A byte-order mark outranks the declaration, which expat would otherwise follow.
    const char* forced = encoding_of_byte_order_mark(bytes);
    ParserHandle handle(forced);
    XML_Parser parser = handle.parser;
    TreeBuilder builder(parser, bytes, forced, visit);
    XML_SetUserData(parser, &builder);
    XML_SetElementHandler(parser, &TreeBuilder::on_start, &TreeBuilder::on_end);
    // A visit needs no text, and expat passes none on that no handler asks for.
    if (visit == nullptr) {
        XML_SetCharacterDataHandler(parser, &TreeBuilder::on_text);
    }
    XML_SetSkippedEntityHandler(parser, &TreeBuilder::on_skipped_entity);
    XML_SetExternalEntityRefHandler(parser, &TreeBuilder::on_external_entity);
    XML_SetXmlDeclHandler(parser, &TreeBuilder::on_xml_declaration);
    XML_SetDoctypeDeclHandler(parser, &TreeBuilder::on_doctype_start, &TreeBuilder::on_doctype_end);
    XML_SetEntityDeclHandler(parser, &TreeBuilder::on_entity_declaration);
    XML_SetAttlistDeclHandler(parser, &TreeBuilder::on_attribute_declaration);
    XML_SetUnknownEncodingHandler(parser, &single_byte_encoding, &builder.encoding_request());

    const bool parsed = feed(parser, bytes);
    if (builder.failure()) {
        std::rethrow_exception(builder.failure());
    }
    if (!parsed) {
        // Expat counts lines from 1 but columns from 0.
        const auto [line, column0] = builder.own_fault_position().value_or(
            Position{XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser)});
        const unsigned long column = column0 + 1;
        throw Error("LSDX-Datei ist kein gültiges XML: " + path + " (Zeile " +
                    std::to_string(line) + ", Spalte " + std::to_string(column) + ": " +
                    fault_text(parser, builder, bytes, forced) + ")");
    }
    return LsdxDocument{builder.take_root()};
}

}  // namespace

LsdxDocument parse_lsdx(std::string_view bytes, const std::string& path) {
    try {
        return parse_within_memory(bytes, path, nullptr);
    } catch (const std::bad_alloc&) {
        throw Error(lsdx_too_large_message(path));
    }
}

void visit_lsdx_start_tags(std::string_view bytes, const std::string& path,
                           const StartTagVisitor& visit) {
    try {
        parse_within_memory(bytes, path, &visit);
    } catch (const std::bad_alloc&) {
        throw Error(lsdx_too_large_message(path));
    }
}

const char* StartTag::attribute(std::string_view name) const {
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        if (name == attributes[i]) {
            return attributes[i + 1];
        }
    }
    return nullptr;
}

}  // namespace trelvane
