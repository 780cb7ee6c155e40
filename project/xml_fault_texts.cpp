/*
 * Turns expat's error codes into German fault texts. A fixed text is looked up first, and a code
 * without one gets a text with its number, so the result is never empty. The texts describe the
 * kind of fault only and name no place in the document.
 */
#include "project/xml_fault_texts.h"

#include <expat.h>

namespace trelvane {

namespace {

// An int switch, so that codes of a newer expat reach the fallback without an enum cast.
const char* known_fault(int code) {
    // The labels come from expat.h, so a header that lacks one of them stops the build. The
    // returned literals live as long as the program, so the pointer needs no owner.
    switch (code) {
        // Expat's own XML_ErrorString has no text for this code; here it gets one like the others.
        case XML_ERROR_NONE:
            return "kein Fehler";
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
        // Tags must close in reverse order: when b opens inside a, the end of a may not come
        // before the end of b.
        case XML_ERROR_TAG_MISMATCH:
            return "End-Tag passt nicht zum Start-Tag";
        case XML_ERROR_DUPLICATE_ATTRIBUTE:
            return "doppeltes Attribut";
        case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
            return "Inhalt nach dem Wurzelelement";
        case XML_ERROR_PARAM_ENTITY_REF:
            return "unzulässiger Verweis auf eine Parameter-Entität";
        // Not reported for each undeclared name: with an incomplete document type declaration
        // expat skips such a reference in an attribute value, which is what undeclared_reference
        // looks for.
        case XML_ERROR_UNDEFINED_ENTITY:
            return "nicht definierte Entität";
        case XML_ERROR_RECURSIVE_ENTITY_REF:
            return "rekursiver Entitätsverweis";
        case XML_ERROR_ASYNC_ENTITY:
            return "Entität endet nicht auf derselben Elementebene, auf der sie beginnt";
        case XML_ERROR_BAD_CHAR_REF:
            return "Verweis auf eine ungültige Zeichennummer";
        case XML_ERROR_BINARY_ENTITY_REF:
            return "Verweis auf eine binäre Entität";
        case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
            return "Verweis auf eine externe Entität in einem Attribut";
        case XML_ERROR_MISPLACED_XML_PI:
            return "XML-Deklaration steht nicht am Anfang der Datei";
        // Also what expat reports when an unknown-encoding handler such as single_byte_encoding
        // returns XML_STATUS_ERROR.
        case XML_ERROR_UNKNOWN_ENCODING:
            return "unbekannte Zeichenkodierung";
        case XML_ERROR_INCORRECT_ENCODING:
            return "die deklarierte Zeichenkodierung passt nicht zum Inhalt";
        case XML_ERROR_UNCLOSED_CDATA_SECTION:
            return "nicht abgeschlossener CDATA-Abschnitt";
        // Expat reports this when the handler for external entities returns an error, so the text
        // suits a handler that refuses to load them.
        case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
            return "externe Entitäten werden nicht geladen";
        case XML_ERROR_NOT_STANDALONE:
            return "Dokument ist nicht eigenständig";
        case XML_ERROR_UNEXPECTED_STATE:
            return "unerwarteter Zustand des Parsers";
        case XML_ERROR_ENTITY_DECLARED_IN_PE:
            return "Entität in einer Parameter-Entität deklariert";
        case XML_ERROR_FEATURE_REQUIRES_XML_DTD:
            return "Funktion verlangt DTD-Unterstützung";
        case XML_ERROR_CANT_CHANGE_FEATURE_ONCE_PARSING:
            return "Einstellung kann während des Parsens nicht geändert werden";
        // The prefix faults arise only in a parser created with namespace processing; otherwise a
        // colon is just part of the name.
        case XML_ERROR_UNBOUND_PREFIX:
            return "nicht gebundenes Namensraum-Präfix";
        case XML_ERROR_UNDECLARING_PREFIX:
            return "Namensraum-Präfix darf nicht aufgehoben werden";
        case XML_ERROR_INCOMPLETE_PE:
            return "unvollständiges Markup in einer Parameter-Entität";
        case XML_ERROR_XML_DECL:
            return "XML-Deklaration ist nicht wohlgeformt";
        case XML_ERROR_TEXT_DECL:
            return "Textdeklaration ist nicht wohlgeformt";
        case XML_ERROR_PUBLICID:
            return "ungültige Zeichen in der Public-ID";
        // This code and the next come from calls that do not fit the parser's state, not from the
        // document's content.
        case XML_ERROR_SUSPENDED:
            return "Parser ist angehalten";
        case XML_ERROR_NOT_SUSPENDED:
            return "Parser ist nicht angehalten";
        // Follows a call of XML_StopParser that does not allow resuming.
        case XML_ERROR_ABORTED:
            return "Parsen wurde abgebrochen";
        case XML_ERROR_FINISHED:
            return "Parsen ist bereits beendet";
        case XML_ERROR_SUSPEND_PE:
            return "Parsen einer externen Parameter-Entität kann nicht angehalten werden";
        case XML_ERROR_RESERVED_PREFIX_XML:
            return "reserviertes Präfix „xml“ falsch verwendet";
        case XML_ERROR_RESERVED_PREFIX_XMLNS:
            return "reserviertes Präfix „xmlns“ falsch verwendet";
        case XML_ERROR_RESERVED_NAMESPACE_URI:
            return "reservierter Namensraum falsch verwendet";
        case XML_ERROR_INVALID_ARGUMENT:
            return "ungültiges Argument";
        case XML_ERROR_NO_BUFFER:
            return "kein Eingabepuffer vorhanden";
        // Expat's guard against small documents whose nested entities expand to huge content.
        case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
            return "Entitäten vervielfachen den Inhalt über die erlaubte Grenze";
    }
    // Tells german_xml_fault that the code has no text here; there is no default label, so
    // unlisted values arrive at this line.
    return nullptr;
}

}  // namespace

std::string german_xml_fault(int expat_error_code) {
    if (const char* text = known_fault(expat_error_code)) {
        return text;
    }
    // A code 999, for example, gives "XML-Fehler Nummer 999", so the number can still be looked
    // up.
    return "XML-Fehler Nummer " + std::to_string(expat_error_code);
}

}  // namespace trelvane
