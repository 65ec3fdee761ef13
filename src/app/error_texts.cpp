// The French reasons of failures, by code: libcurl's codes, HTTP statuses, errno values, Korvane's own.
#include "app/error_texts.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <string_view>

#include "app/short_err.hpp"
#include "core/text.hpp"

namespace korvane::app {

namespace {

// Length limit of the tooltip text, passed to short_err in place of its shorter default.
constexpr std::size_t kDetailChars = 300;

// One row of a table. The number has a meaning only within its own table, since libcurl codes and
// errno values overlap; the text is a string literal, so pointers to it stay valid for the whole
// run.
struct Reason {
    int value;
    const char* text;
};

// libcurl's codes as a user meets them; the others fall to the numbered default.
constexpr Reason kCurlReasons[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "adresse refusée (ni http ni https)"},
    {CURLE_FAILED_INIT, "le client HTTP n’a pas pu démarrer"},
    {CURLE_URL_MALFORMAT, "adresse mal formée"},
    {CURLE_COULDNT_RESOLVE_PROXY, "proxy introuvable"},
    {CURLE_COULDNT_RESOLVE_HOST, "serveur introuvable"},
    {CURLE_COULDNT_CONNECT, "connexion refusée"},
    {CURLE_WEIRD_SERVER_REPLY, "réponse du serveur incompréhensible"},
    {CURLE_HTTP2, "erreur du protocole HTTP/2"},
    {CURLE_PARTIAL_FILE, "réponse incomplète"},
    {CURLE_HTTP_RETURNED_ERROR, "erreur HTTP"},
    {CURLE_WRITE_ERROR, "écriture impossible"},
    {CURLE_OUT_OF_MEMORY, "mémoire insuffisante"},
    {CURLE_OPERATION_TIMEDOUT, "délai d’attente dépassé"},
    {CURLE_SSL_CONNECT_ERROR, "échec de la connexion sécurisée"},
    {CURLE_ABORTED_BY_CALLBACK, "téléchargement interrompu"},
    {CURLE_TOO_MANY_REDIRECTS, "trop de redirections"},
    {CURLE_GOT_NOTHING, "le serveur n’a rien répondu"},
    {CURLE_SEND_ERROR, "connexion interrompue"},
    {CURLE_RECV_ERROR, "connexion interrompue"},
    {CURLE_SSL_CERTPROBLEM, "problème de certificat"},
    {CURLE_SSL_CIPHER, "échec de la connexion sécurisée"},
    {CURLE_PEER_FAILED_VERIFICATION, "problème de certificat"},
    {CURLE_BAD_CONTENT_ENCODING, "réponse mal compressée"},
    {CURLE_FILESIZE_EXCEEDED, "réponse trop volumineuse"},
    {CURLE_SSL_CACERT_BADFILE, "problème de certificat"},
    {CURLE_SSL_CRL_BADFILE, "problème de certificat"},
    {CURLE_SSL_ISSUER_ERROR, "problème de certificat"},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "problème de certificat"},
    {CURLE_SSL_INVALIDCERTSTATUS, "problème de certificat"},
    {CURLE_HTTP2_STREAM, "erreur du protocole HTTP/2"},
    {CURLE_PROXY, "erreur du proxy"},
};

// errno values of the file operations Korvane makes (cache, downloads, settings, captures).
constexpr Reason kErrnoReasons[] = {
    {EACCES, "écriture refusée (droits insuffisants)"},
    {EPERM, "écriture refusée (droits insuffisants)"},
    {EROFS, "écriture refusée (disque en lecture seule)"},
    {ENOSPC, "disque plein"},
    {EDQUOT, "disque plein (quota atteint)"},
    {EFBIG, "fichier trop gros pour le disque"},
    {ENOENT, "fichier ou dossier introuvable"},
    {ENOTDIR, "chemin invalide (un fichier à la place d’un dossier)"},
    {EISDIR, "chemin invalide (un dossier à la place d’un fichier)"},
    {ENAMETOOLONG, "nom de fichier trop long"},
    {EEXIST, "un fichier du même nom existe déjà"},
    {EIO, "erreur de lecture ou d’écriture du disque"},
    {ENOMEM, "mémoire insuffisante"},
    {EMFILE, "trop de fichiers ouverts"},
    {ENFILE, "trop de fichiers ouverts"},
    {EINTR, "opération interrompue"},
};

// Gives null for a number that matches no enumerator, which can happen because french_reason casts
// a plain int to OwnErr. The switch has no default, so a compiler can warn when a new enumerator
// lacks its sentence.
const char* own_reason(OwnErr value) {
    switch (value) {
        case OwnErr::BodyTooLarge:
            return "réponse trop volumineuse";
        case OwnErr::ArchiveTooLarge:
            return "archive trop volumineuse";
        case OwnErr::SchemeRefused:
            return "adresse refusée (ni http ni https)";
        case OwnErr::ArchiveUnreadable:
            return "archive illisible";
        case OwnErr::FeedUnreadable:
            return "flux illisible";
        case OwnErr::OutOfMemory:
            return "mémoire insuffisante";
        case OwnErr::Cancelled:
            return "interrompu";
        case OwnErr::ListingUnreadable:
            return "liste des réseaux illisible";
        case OwnErr::ImageUnreadable:
            return "image illisible";
        case OwnErr::ImageTooLarge:
            return "image trop grande";
        case OwnErr::Internal:
            return "erreur interne";
    }
    return nullptr;
}

// Linear search that returns null when the value is not listed, leaving the wording of the
// numbered fallback to the caller. Taking the array by reference lets N be deduced, so rows can be
// added without updating a count.
template <std::size_t N>
const char* find_reason(const Reason (&table)[N], int value) {
    for (const Reason& r : table) {
        if (r.value == value) {
            return r.text;
        }
    }
    return nullptr;
}

}  // namespace

// The domain picks the table, then the value picks the row. For example, Curl with
// CURLE_OPERATION_TIMEDOUT gives "délai d’attente dépassé", while Http with 503 has no table and
// gives "erreur HTTP 503".
std::string french_reason(const Err& err) {
    const int v = err.code.value;
    switch (err.code.domain) {
        case ErrDomain::Curl:
            if (const char* r = find_reason(kCurlReasons, v)) {
                return r;
            }
            // The number is kept in the sentence so that an unlisted failure can still be looked
            // up.
            return core::fill("erreur réseau (code {})", std::to_string(v));
        case ErrDomain::Http:
            return core::fill("erreur HTTP {}", std::to_string(v));
        case ErrDomain::Errno:
            if (const char* r = find_reason(kErrnoReasons, v)) {
                return r;
            }
            return core::fill("erreur système (code {})", std::to_string(v));
        case ErrDomain::Own:
            // The cast is acceptable for unknown numbers because own_reason answers null for them,
            // which leads to the numbered text below.
            if (const char* r = own_reason(static_cast<OwnErr>(v))) {
                return r;
            }
            return core::fill("erreur interne (code {})", std::to_string(v));
        case ErrDomain::None:
            // Leaves the switch for the text path below, the only one that reads err.text.
            break;
    }
    // The emptiness test comes after short_err, so a text that it reduces to nothing also ends as
    // "erreur inconnue".
    std::string text = short_err(err.text);
    return text.empty() ? std::string("erreur inconnue") : text;
}

// The domain is tested first because the same number means something else elsewhere: an errno
// value equal to a libcurl code must not count as a lost connection.
bool is_connection_failure(const Err& err) {
    if (err.code.domain != ErrDomain::Curl) {
        return false;
    }
    switch (err.code.value) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        // libcurl uses this one code for a time-out while connecting and for one during the
        // transfer, so both count here.
        case CURLE_OPERATION_TIMEDOUT:
            return true;
        // Failures after contact was made give false, among them a refused certificate, a
        // connection cut while receiving and too many redirections.
        default:
            return false;
    }
}

// Without a code, french_reason already shows err.text, so returning nothing here avoids repeating
// the same words in the tooltip.
std::string error_detail(const Err& err) {
    if (err.code.domain == ErrDomain::None) {
        return {};
    }
    return short_err(err.text, kDetailChars);
}

}  // namespace korvane::app
