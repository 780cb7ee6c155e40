/*
 * Turns errno values into German text and builds the message of failed file operations from it.
 * The value comes in as an argument instead of being read from errno, so a caller can save it
 * before clean-up calls such as close overwrite it. An unlisted code still gives a usable text.
 */
#include "project/errors.h"

#include <cerrno>
#include <cstring>

namespace trelvane {

std::string errno_text(int err) {
    switch (err) {
        case ENOENT:
            return "Datei oder Verzeichnis nicht gefunden";
        case EACCES:
            return "Keine Berechtigung";
        case EPERM:
            return "Vorgang nicht erlaubt";
        case EEXIST:
            return "Datei existiert bereits";
        case ENOTDIR:
            return "Ist kein Verzeichnis";
        case EISDIR:
            return "Ist ein Verzeichnis";
        case ENOTEMPTY:
            return "Verzeichnis ist nicht leer";
        case ENOSPC:
            return "Kein Speicherplatz mehr auf dem Gerät";
        case EDQUOT:
            return "Speicherplatzkontingent überschritten";
        case EROFS:
            return "Dateisystem ist schreibgeschützt";
        case EIO:
            return "Ein-/Ausgabefehler";
        case ENAMETOOLONG:
            return "Dateiname zu lang";
        case ELOOP:
            return "Zu viele Ebenen aus symbolischen Verknüpfungen";
        case EXDEV:
            return "Verknüpfung über Gerätegrenzen nicht möglich";
        case EBUSY:
            return "Gerät oder Ressource belegt";
        // The limit of the process and that of the whole system share one text.
        case EMFILE:
        case ENFILE:
            return "Zu viele offene Dateien";
        case ENOMEM:
            return "Nicht genügend Hauptspeicher verfügbar";
        case EFBIG:
            return "Datei zu groß";
        case EINVAL:
            return "Ungültiges Argument";
        case ETXTBSY:
            return "Programmdatei ist in Benutzung";
        case EILSEQ:
            return "Ungültige oder unvollständige Zeichenfolge";
        // The number stays in the text, so a code without its own wording can still be looked up.
        // The wording of strerror follows the process locale and need not be German.
        default:
            return "Systemfehler " + std::to_string(err) + " (" + std::strerror(err) + ")";
    }
}

void throw_file_error(const std::string& what, const std::string& path, int err) {
    throw Error(what + ": " + path + " (" + errno_text(err) + ")");
}

}  // namespace trelvane
