// The French reasons of failures: chosen by code, and the codes the fetch functions really attach.
#include "app/error_texts.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace korvane::app {
namespace {

// Checks the way from a failure to the words shown for it, in two halves. A table feeds hand-made
// codes to the text functions, which pins the French wording. The later tests then make the real
// fetch functions fail against a local server and follow the attached code through to the same
// reasons. A change of wording therefore has to be made both in the table and in those tests.
struct Case {
    ErrCode code;
    const char* want;
};

// Several codes share one reason: a body that is too large reads the same whether curl or the
// program's own limit stopped it, and so does a refused scheme. The codes 9999, 12345 and 999
// stand for unknown ones in their domains; their text must carry the number so that the failure
// can still be told apart.
const Case kCases[] = {
    {curl_code(CURLE_OPERATION_TIMEDOUT), "délai d’attente dépassé"},
    {curl_code(CURLE_COULDNT_RESOLVE_HOST), "serveur introuvable"},
    {curl_code(CURLE_COULDNT_CONNECT), "connexion refusée"},
    {curl_code(CURLE_PEER_FAILED_VERIFICATION), "problème de certificat"},
    {curl_code(CURLE_SSL_CACERT_BADFILE), "problème de certificat"},
    {curl_code(CURLE_SSL_CONNECT_ERROR), "échec de la connexion sécurisée"},
    {curl_code(CURLE_FILESIZE_EXCEEDED), "réponse trop volumineuse"},
    {curl_code(CURLE_TOO_MANY_REDIRECTS), "trop de redirections"},
    {curl_code(CURLE_UNSUPPORTED_PROTOCOL), "adresse refusée (ni http ni https)"},
    {curl_code(CURLE_GOT_NOTHING), "le serveur n’a rien répondu"},
    {curl_code(CURLE_RECV_ERROR), "connexion interrompue"},
    {curl_code(CURLE_ABORTED_BY_CALLBACK), "téléchargement interrompu"},
    {curl_code(9999), "erreur réseau (code 9999)"},
    {http_code(404), "erreur HTTP 404"},
    {http_code(503), "erreur HTTP 503"},
    {http_code(418), "erreur HTTP 418"},
    {errno_code(EACCES), "écriture refusée (droits insuffisants)"},
    {errno_code(EROFS), "écriture refusée (disque en lecture seule)"},
    {errno_code(ENOSPC), "disque plein"},
    {errno_code(ENOENT), "fichier ou dossier introuvable"},
    {errno_code(ENOTDIR), "chemin invalide (un fichier à la place d’un dossier)"},
    {errno_code(12345), "erreur système (code 12345)"},
    {own_code(OwnErr::BodyTooLarge), "réponse trop volumineuse"},
    {own_code(OwnErr::ArchiveTooLarge), "archive trop volumineuse"},
    {own_code(OwnErr::SchemeRefused), "adresse refusée (ni http ni https)"},
    {own_code(OwnErr::ArchiveUnreadable), "archive illisible"},
    {own_code(OwnErr::FeedUnreadable), "flux illisible"},
    {own_code(OwnErr::OutOfMemory), "mémoire insuffisante"},
    {own_code(OwnErr::ListingUnreadable), "liste des réseaux illisible"},
    {own_code(OwnErr::ImageUnreadable), "image illisible"},
    {own_code(OwnErr::Internal), "erreur interne"},
    {ErrCode{ErrDomain::Own, 999}, "erreur interne (code 999)"},
};

TEST(AppErrorTexts, ReasonComesFromTheCodeAloneAndTheTextGoesToTheTooltip) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.want);
        // The library's words must not sway the reason: the same code under misleading text.
        for (const char* text : {"Connection refused", "Timeout was reached", ""}) {
            EXPECT_EQ(french_reason(Err{text, c.code}), c.want);
        }
        // The detail keeps the library's own words even where they do not match the code, with
        // blanks and the newline trimmed from both ends.
        EXPECT_EQ(error_detail(Err{"  The requested URL returned error: 503\n", c.code}),
                  "The requested URL returned error: 503");
    }
}

// Without a code, the error's text is itself the reason, so the detail stays empty rather than
// showing it twice. Blank ends are trimmed, and an empty text gets a general reason.
TEST(AppErrorTexts, ErrorWithoutCodeShowsItsOwnTextAndNoTooltip) {
    EXPECT_EQ(french_reason(Err{" stops.txt absent de l’archive \n"}), "stops.txt absent de l’archive");
    EXPECT_EQ(french_reason(Err{""}), "erreur inconnue");
    EXPECT_EQ(error_detail(Err{"stops.txt absent de l’archive"}), "");
    // 400 characters exceed both limits: the reason is cut after 90 and the detail after 300, each
    // followed by an ellipsis.
    std::string long_text(400, 'x');
    EXPECT_EQ(french_reason(Err{long_text}), std::string(90, 'x') + "…");
    EXPECT_EQ(error_detail(Err{long_text, http_code(500)}), std::string(300, 'x') + "…");
}

// The codes the fetch functions attach on loopback, through to the French reason the window shows.
TEST(AppErrorTexts, LoopbackFailuresGetTheirReasons) {
    test::HttpServer server([](httplib::Server& s) {
        // The pattern captures the three digits of the path and answers with them as the status,
        // so one route serves every HTTP error below.
        s.Get(R"(/(\d{3}))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("no", "text/plain");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // 2000 bytes, twice the limit of 1000 that get_bytes is given for this path.
            res.set_content(std::string(2000, 'b'), "application/octet-stream");
        });
    });
    auto missing = net::get_bytes(server.url("/404"), 1000);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_code(), http_code(404));
    EXPECT_EQ(french_reason(missing.err()), "erreur HTTP 404");
    EXPECT_NE(error_detail(missing.err()).find("404"), std::string::npos) << error_detail(missing.err());

    // The same status goes through the live client and then the download, since each fetch
    // function has to attach the code itself.
    auto busy = net::get_live(server.url("/503"));
    ASSERT_FALSE(busy);
    EXPECT_EQ(french_reason(busy.err()), "erreur HTTP 503");

    test::TempDir dir;
    auto download = net::download_to(server.url("/503"), dir / "a.zip");
    ASSERT_FALSE(download);
    EXPECT_EQ(french_reason(download.err()), "erreur HTTP 503");

    auto big = net::get_bytes(server.url("/big"), 1000);
    ASSERT_FALSE(big);
    EXPECT_EQ(french_reason(big.err()), "réponse trop volumineuse");

    auto scheme = net::get_bytes("ftp://127.0.0.1/x", 1000);
    ASSERT_FALSE(scheme);
    // Only the text is checked: curl's code and the program's own code for a refused scheme both
    // lead to it.
    EXPECT_EQ(french_reason(scheme.err()), "adresse refusée (ni http ni https)");

    // A port nobody listens on any more: the server is gone before the request.
    std::string gone;
    {
        // The inner scope destroys this server before the request is made; the address is copied
        // out first because it is needed afterwards.
        test::HttpServer closed([](httplib::Server&) {});
        gone = closed.url("/x");
    }
    auto refused = net::get_bytes(gone, 1000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(french_reason(refused.err()), "connexion refusée");

    // A download into a folder that cannot be made: a file stands where the folder should be.
    test::write_file(dir / "file", "x");
    // This path is served without error, so the failure can only come from the target folder. The
    // code is ENOTDIR, not ENOENT, because the parent exists but is a file.
    auto unwritable = net::download_to(server.url("/big"), dir / "file" / "a.zip");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error_code(), errno_code(ENOTDIR));
}

// The live client gives up after 12 s on a body that trickles.
TEST(AppErrorTexts, LoopbackTimeOutIsNamed) {
    // Shared between the test and the server's handler thread, hence atomic; each lambda holds its
    // own reference, so the flag lives as long as any of them.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    test::HttpServer server([finished](httplib::Server& s) {
        s.Get("/slow", [finished](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [finished](std::size_t, httplib::DataSink& sink) {
                                                 if (finished->load()) {
                                                     // Returning false ends the response, which would
                                                     // otherwise go on for as long as the client reads.
                                                     return false;
                                                 }
                                                 // One byte every 100 ms keeps data arriving, so a
                                                 // limit on silence alone would not fire; about 120
                                                 // bytes come through in 12 s.
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                                 return sink.write("x", 1);
                                             });
        });
    });
    auto live = net::get_live(server.url("/slow"));
    // Set before the assertions, because a failed ASSERT leaves the test at once and the handler
    // would never be told to stop.
    finished->store(true);
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error_code(), curl_code(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(french_reason(live.err()), "délai d’attente dépassé");
}

}  // namespace
}  // namespace korvane::app
