#include <expat.h>
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/errors.h"
#include "project/lsdx_document.h"

namespace trelvane {

namespace {

// The encoding a document asked for when expat did not know it, for the error message.
struct EncodingRequest {
    std::string name;
};

struct IconvHandle {
    explicit IconvHandle(const char* from) : cd(iconv_open("UTF-32LE", from)) {}
    ~IconvHandle() {
        if (valid()) {
            iconv_close(cd);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t cd;
};

// The code point of one byte, -1 for a byte the encoding does not define, nullopt when the
// byte alone is no complete character (a multi-byte or stateful encoding).
std::optional<int> code_point_of(iconv_t cd, unsigned char byte) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(byte);
    char* in_pointer = &in;
    std::size_t in_left = 1;
    std::uint32_t out[4] = {};
    char* out_pointer = reinterpret_cast<char*>(out);
    std::size_t out_left = sizeof out;
    if (iconv(cd, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<std::size_t>(-1)) {
        if (errno == EILSEQ) {
            return -1;
        }
        return std::nullopt;
    }
    if (sizeof out - out_left != sizeof out[0]) {
        return std::nullopt;
    }
    return static_cast<int>(out[0]);
}

// Teaches expat single-byte encodings it does not know itself (windows-1252 and the like): each
// of the 256 bytes is mapped through iconv once. Multi-byte encodings are refused.
int XMLCALL single_byte_encoding(void* data, const XML_Char* name, XML_Encoding* info) {
    static_cast<EncodingRequest*>(data)->name = name;
    IconvHandle converter(name);
    if (!converter.valid()) {
        return XML_STATUS_ERROR;
    }
    for (int byte = 0; byte < 256; ++byte) {
        const std::optional<int> code_point =
            code_point_of(converter.cd, static_cast<unsigned char>(byte));
        if (!code_point || *code_point > 0xFFFF) {
            return XML_STATUS_ERROR;
        }
        info->map[byte] = *code_point;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

std::string german_fault(XML_Error code) {
    switch (code) {
        case XML_ERROR_NO_MEMORY:
            return "nicht genügend Hauptspeicher";
        case XML_ERROR_SYNTAX:
            return "Syntaxfehler";
        case XML_ERROR_NO_ELEMENTS:
            return "kein Element gefunden";
        case XML_ERROR_INVALID_TOKEN:
            return "nicht wohlgeformt (ungültiges Zeichen)";
        case XML_ERROR_UNCLOSED_TOKEN:
            return "unvollständiges Markup";
        case XML_ERROR_PARTIAL_CHAR:
            return "unvollständiges Zeichen";
        case XML_ERROR_TAG_MISMATCH:
            return "End-Tag passt nicht zum Start-Tag";
        case XML_ERROR_DUPLICATE_ATTRIBUTE:
            return "doppeltes Attribut";
        case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
            return "Inhalt nach dem Wurzelelement";
        case XML_ERROR_PARAM_ENTITY_REF:
            return "unzulässiger Verweis auf eine Parameter-Entität";
        case XML_ERROR_UNDEFINED_ENTITY:
            return "nicht definierte Entität";
        case XML_ERROR_RECURSIVE_ENTITY_REF:
            return "rekursiver Entitätsverweis";
        case XML_ERROR_BAD_CHAR_REF:
            return "Verweis auf eine ungültige Zeichennummer";
        case XML_ERROR_BINARY_ENTITY_REF:
            return "Verweis auf eine binäre Entität";
        case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
            return "Verweis auf eine externe Entität in einem Attribut";
        case XML_ERROR_MISPLACED_XML_PI:
            return "XML-Deklaration steht nicht am Anfang der Datei";
        case XML_ERROR_UNKNOWN_ENCODING:
            return "unbekannte Zeichenkodierung";
        case XML_ERROR_INCORRECT_ENCODING:
            return "die deklarierte Zeichenkodierung passt nicht zum Inhalt";
        case XML_ERROR_UNCLOSED_CDATA_SECTION:
            return "nicht abgeschlossener CDATA-Abschnitt";
        case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
            return "externe Entitäten werden nicht geladen";
        case XML_ERROR_XML_DECL:
            return "XML-Deklaration ist nicht wohlgeformt";
        case XML_ERROR_PUBLICID:
            return "ungültige Zeichen in der Public-ID";
        case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
            return "Entitäten vervielfachen den Inhalt über die erlaubte Grenze";
        default:
            return std::string("XML-Fehler (") + XML_ErrorString(code) + ")";
    }
}

// Builds the element tree from expat's events. Handlers never let an exception cross expat's
// C frames: a failure is kept and the parser stopped.
class TreeBuilder {
  public:
    explicit TreeBuilder(XML_Parser parser) : parser_(parser) {}

    static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<TreeBuilder*>(data);
        self->guarded([&] { self->start(name, atts); });
    }

    static void XMLCALL on_end(void* data, const XML_Char* /*name*/) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (self->failure_ || self->open_.empty()) {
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
        self->guarded([&] { self->skipped_entity_ = name; });
        self->remember_position();
        XML_StopParser(self->parser_, XML_FALSE);
    }

    static int XMLCALL on_external_entity(XML_Parser /*parser*/, const XML_Char* /*context*/,
                                          const XML_Char* /*base*/, const XML_Char* /*system_id*/,
                                          const XML_Char* /*public_id*/) {
        return XML_STATUS_ERROR;
    }

    static void XMLCALL on_entity_declaration(void* data, const XML_Char* /*name*/,
                                              int /*is_param*/, const XML_Char* /*value*/,
                                              int /*length*/, const XML_Char* /*base*/,
                                              const XML_Char* /*system_id*/,
                                              const XML_Char* /*public_id*/,
                                              const XML_Char* /*notation*/) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (++self->entity_declarations_ > max_entity_declarations) {
            self->too_many_entities_ = true;
            self->remember_position();
            XML_StopParser(self->parser_, XML_FALSE);
        }
    }

    XmlElement take_root() { return std::move(root_); }
    // Where a fault that we raised starts; expat's own faults take expat's position.
    std::optional<std::pair<unsigned long, unsigned long>> own_fault_position() const {
        return own_fault_position_;
    }
    std::exception_ptr failure() const { return failure_; }
    const std::string& skipped_entity() const { return skipped_entity_; }
    bool too_many_entities() const { return too_many_entities_; }

    // Expat expands entity references by recursion; a long chain of entities referring to one
    // another could exhaust the stack, so documents declaring more entities than any project
    // file needs are refused.
    static constexpr int max_entity_declarations = 1000;

  private:
    void remember_position() {
        own_fault_position_.emplace(XML_GetCurrentLineNumber(parser_),
                                    XML_GetCurrentColumnNumber(parser_));
    }

    template <typename F>
    void guarded(F&& step) {
        if (failure_) {
            return;
        }
        try {
            step();
        } catch (...) {
            failure_ = std::current_exception();
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    void start(const XML_Char* name, const XML_Char** atts) {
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
    XmlElement root_;
    // Pointers stay valid: only the innermost open element gains children.
    std::vector<XmlElement*> open_;
    std::string* text_target_ = nullptr;
    std::exception_ptr failure_;
    std::string skipped_entity_;
    int entity_declarations_ = 0;
    bool too_many_entities_ = false;
    std::optional<std::pair<unsigned long, unsigned long>> own_fault_position_;
};

struct ParserHandle {
    ParserHandle() : parser(XML_ParserCreate(nullptr)) {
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
    // XML_Parse takes an int length; larger files go in pieces.
    constexpr std::size_t piece = std::size_t{1} << 30;
    while (bytes.size() > piece) {
        if (XML_Parse(parser, bytes.data(), static_cast<int>(piece), XML_FALSE) != XML_STATUS_OK) {
            return false;
        }
        bytes.remove_prefix(piece);
    }
    return XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) ==
           XML_STATUS_OK;
}

std::string fault_text(XML_Parser parser, const TreeBuilder& builder,
                       const EncodingRequest& encoding) {
    if (!builder.skipped_entity().empty()) {
        return "nicht deklarierte Entität „" + builder.skipped_entity() + "“";
    }
    if (builder.too_many_entities()) {
        return "zu viele Entitätsdeklarationen";
    }
    const XML_Error code = XML_GetErrorCode(parser);
    if (code == XML_ERROR_UNKNOWN_ENCODING && !encoding.name.empty()) {
        return "nicht unterstützte Zeichenkodierung „" + encoding.name + "“";
    }
    return german_fault(code);
}

}  // namespace

LsdxDocument parse_lsdx(std::string_view bytes, const std::string& path) {
    ParserHandle handle;
    XML_Parser parser = handle.parser;
    TreeBuilder builder(parser);
    EncodingRequest encoding;
    XML_SetUserData(parser, &builder);
    XML_SetElementHandler(parser, &TreeBuilder::on_start, &TreeBuilder::on_end);
    XML_SetCharacterDataHandler(parser, &TreeBuilder::on_text);
    XML_SetSkippedEntityHandler(parser, &TreeBuilder::on_skipped_entity);
    XML_SetExternalEntityRefHandler(parser, &TreeBuilder::on_external_entity);
    XML_SetEntityDeclHandler(parser, &TreeBuilder::on_entity_declaration);
    XML_SetUnknownEncodingHandler(parser, &single_byte_encoding, &encoding);

    const bool parsed = feed(parser, bytes);
    if (builder.failure()) {
        std::rethrow_exception(builder.failure());
    }
    if (!parsed) {
        // Expat counts lines from 1 but columns from 0.
        const auto [line, column0] = builder.own_fault_position().value_or(
            std::pair{XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser)});
        const unsigned long column = column0 + 1;
        throw Error("LSDX-Datei ist kein gültiges XML: " + path + " (Zeile " +
                    std::to_string(line) + ", Spalte " + std::to_string(column) + ": " +
                    fault_text(parser, builder, encoding) + ")");
    }
    return LsdxDocument{builder.take_root()};
}

}  // namespace trelvane
