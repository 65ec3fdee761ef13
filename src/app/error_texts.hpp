// The French words for a failure: what the window says went wrong, chosen from the error's code.
#pragma once

#include <string>

#include "core/result.hpp"

namespace korvane::app {

// The reason of a failure in French, to be placed in one of the window's sentences after its colon
// ("Flux indisponible : {}", "Le flux en direct ne répond pas : {}"). It starts with a lower-case
// letter, has no final full stop, at most about 60 characters, and follows the window's typography
// (typographic apostrophe, no-break spaces).
//
// The reason depends on err.code only, never on err.text, whose words come from a library and may
// change between versions:
//   Curl   libcurl's code: "délai d’attente dépassé", "serveur introuvable", "connexion refusée",
//          "problème de certificat", "réponse trop volumineuse" …; an unlisted code gives
//          "erreur réseau (code N)".
//   Http   any status gives "erreur HTTP N" (404 → "erreur HTTP 404").
//   Errno  a failed file operation: "écriture refusée (droits insuffisants)", "disque plein",
//          "fichier ou dossier introuvable" …; an unlisted value gives "erreur système (code N)".
//   Own    each OwnErr value has its sentence ("archive trop volumineuse", "flux illisible" …).
//   None   no code: err.text itself, trimmed and shortened to 90 characters; such texts are the
//          program's own and already French. Errors from a library or the system must carry a code.
// Never empty: an empty text without code gives "erreur inconnue".
std::string french_reason(const Err& err);

// Whether the failure is one of not reaching the server at all: its name not resolved, the connection
// not made, or the time-out passed (libcurl's codes only). A server that answered, even with an error
// status or too much, is not one.
bool is_connection_failure(const Err& err);

// The library's own text of the failure for the tooltip beside the French reason: err.text trimmed,
// at most 300 characters (then "…"). Empty when the error has no code (the reason is then the text
// itself) or no text; show no tooltip then.
std::string error_detail(const Err& err);

}  // namespace korvane::app
