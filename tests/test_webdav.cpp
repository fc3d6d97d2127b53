// WebDAV folders: the servers the tests start, the backend on its own (against nginx and against a
// responder of the test's own that answers what no real server should), and the built program on them.
#include "cli_support.h"
#include "dav_server.h"

#include "backend.h"
#include "network.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <yyjson.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cli_test::contains;
using dav_test::DavServer;
using dav_test::http_answer;
using dav_test::Request;
using dav_test::Responder;
using dav_test::send_all;
using tarvek_cli::Backend;
using tarvek_cli::BackendError;
using tarvek_cli::BackendOptions;
using tarvek_cli::BackendStatus;
using tarvek_cli::Folder;

// Every test reaches 127.0.0.1 directly, whatever proxy the environment names, and reads ~/.netrc
// from a home of its own, never the real one.
class Isolation : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
        setenv("NO_PROXY", "*", 1);
        std::string pattern = cli_test::temporary_folder() + "/tarvek-home-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

private:
    std::string home_;
};
const auto *const isolation = ::testing::AddGlobalTestEnvironment(new Isolation);

struct Fetched {
    long status = 0;
    std::string body;
    CURLcode code = CURLE_OK;
};

std::size_t append(char *data, std::size_t size, std::size_t count, void *to) {
    static_cast<std::string *>(to)->append(data, size * count);
    return size * count;
}

// What a server answers to `method` on `url` (with Depth: 1 for PROPFIND), fetched with libcurl.
Fetched fetch(const std::string &url, const std::string &method = "GET", const std::string &userpwd = "",
              const std::string &header = "") {
    Fetched fetched;
    CURL *curl = curl_easy_init();
    curl_slist *headers = nullptr;
    if (method == "PROPFIND") headers = curl_slist_append(headers, "Depth: 1");
    if (!header.empty()) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    if (!userpwd.empty()) curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
    fetched.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return fetched;
}

// A test with a temporary folder (CliTest's root_), the folder served under it (served_), and the
// program to run.
class WebDavTest : public cli_test::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        served_ = root_ / "served";
        fs::create_directories(served_ / "Season");
    }

    void put(const std::string &relative, const std::string &content = "") {
        fs::path path = served_ / relative;
        fs::create_directories(path.parent_path());
        cli_test::write_file(path, content);
    }

    // The folder `url` names, listed through the backend; null when it cannot be, with `error` set.
    static std::unique_ptr<Backend> list(const std::string &url, Folder &folder, BackendError &error,
                                         const BackendOptions &options = {}) {
        std::unique_ptr<Backend> backend = tarvek_cli::open_backend(url, options, error);
        if (!backend || !backend->list(folder, error)) return nullptr;
        return backend;
    }

    static std::vector<std::string> listed_names(const Folder &folder) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < folder.entries.size(); ++i) {
            if (folder.entries[i].listed()) names.emplace_back(folder.name(i));
        }
        return names;
    }

    static std::vector<std::string> left_out_names(const Folder &folder) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < folder.entries.size(); ++i) {
            if (folder.entries[i].type == tarvek_cli::TYPE_REFUSED) names.emplace_back(folder.name(i));
        }
        return names;
    }

    cli_test::Outcome browse(const std::vector<std::string> &args,
                             const std::vector<std::pair<std::string, std::string>> &env = {}) {
        cli_test::Streams streams;
        streams.env = env;
        std::vector<std::string> words = {"browse"};
        words.insert(words.end(), args.begin(), args.end());
        return run_with(words, streams);
    }

    fs::path served_;
};

// The test servers themselves: nginx lists and serves the folder it is given, behind a login when
// asked, and is gone once stopped.
TEST_F(WebDavTest, TestServerListsServesAndLogsIn) {
    put("Season/a b.mkv", "episode one");
    DavServer server;
    ASSERT_TRUE(server.start(served_.string())) << server.error();
    Fetched listing = fetch(server.url("/Season/"), "PROPFIND");
    EXPECT_EQ(listing.status, 207);
    EXPECT_TRUE(contains(listing.body, "a%20b.mkv")) << listing.body;
    Fetched file = fetch(server.url("/Season/a%20b.mkv"));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "episode one");
    EXPECT_TRUE(contains(server.requests(2), "PROPFIND /Season/ 207")) << server.requests();
    std::string url = server.url("/Season/");
    server.stop();
    EXPECT_NE(fetch(url).code, CURLE_OK);

    DavServer guarded;
    ASSERT_TRUE(guarded.start(served_.string(), "viewer", "s3cret")) << guarded.error();
    EXPECT_EQ(fetch(guarded.url("/Season/"), "PROPFIND").status, 401);
    EXPECT_EQ(fetch(guarded.url("/Season/"), "PROPFIND", "viewer:wrong").status, 401);
    EXPECT_EQ(fetch(guarded.url("/Season/"), "PROPFIND", "viewer:s3cret").status, 207);
}

// The backend identifier and folder path a URL names, without reaching the server.
TEST(WebDavLocation, IdentifierAndPathOfEachForm) {
    struct Case {
        const char *url;
        const char *backend;
        const char *path;
        const char *shown;
    };
    const Case cases[] = {
        {"dav://NAS.Example:80/Series/Season%201/", "http://nas.example", "/Series/Season 1",
         "dav://NAS.Example:80/Series/Season%201/"},
        {"davs://nas.example:443/", "https://nas.example", "/", "davs://nas.example:443/"},
        {"https://nas.example:8443", "https://nas.example:8443", "/", "https://nas.example:8443"},
        {"HTTP://Ann:pa%20ss@nas.example:8080/a%2Bb/c", "http://Ann@nas.example:8080", "/a+b/c",
         "HTTP://Ann@nas.example:8080/a%2Bb/c"},
        {"http://us%40er@nas.example/x/../y//z/", "http://us%40er@nas.example", "/y/z", "http://us%40er@nas.example/x/../y//z/"},
        {"dav://nas.example/Caf%C3%A9/50%25/", "http://nas.example", "/Café/50%", "dav://nas.example/Caf%C3%A9/50%25/"},
        {"http://[::1]:8080/a", "http://[::1]:8080", "/a", "http://[::1]:8080/a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        tarvek_cli::Location location;
        BackendError error;
        ASSERT_TRUE(tarvek_cli::webdav_location(c.url, location, error)) << error.message;
        EXPECT_EQ(location.backend, c.backend);
        EXPECT_EQ(location.path, c.path);
        EXPECT_EQ(location.shown, c.shown);
    }
    // URLs that name no folder: an encoded '/' or NUL or a dot segment in a name, a query, a fragment.
    for (const char *url : {"http://h/a%2Fb/", "http://h/a%00b/", "http://h/%2E%2E/", "http://h/a?b", "http://h/a#b",
                            "http://h:99999/a", "http://h h/a"}) {
        SCOPED_TRACE(url);
        tarvek_cli::Location location;
        BackendError error;
        EXPECT_FALSE(tarvek_cli::webdav_location(url, location, error));
        EXPECT_EQ(error.status, BackendStatus::BAD_LOCATION);
    }
}

// A folder on nginx, listed by the backend: its files and folders with their sizes; each child's URL
// percent-encoded as the player opens it, and nginx serves that URL; a subfolder reached; a file's URL
// refused as a folder and opened as a file of its folder; a missing folder.
TEST_F(WebDavTest, ListsAFolderAndNamesItsChildren) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a b.mkv", "space"},        {"50%.mkv", "percent"}, {"q?.mkv", "question"},
        {"h#1.mkv", "hash"},         {"Café ü.mkv", "utf8"}, {"x+y=z&w;(1)~_-.mkv", "sub-delims"},
        {"%41.mkv", "encoded-look"},
    };
    for (const auto &[name, content] : files) put("Season/" + name, content);
    put("Season/Sub folder/inner.mkv", "inner");
    DavServer server;
    ASSERT_TRUE(server.start(served_.string())) << server.error();

    Folder folder;
    BackendError error;
    auto backend = list(server.url("/Season/"), folder, error);
    ASSERT_TRUE(backend) << error.message;
    EXPECT_EQ(backend->location().backend, "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(backend->location().path, "/Season");
    std::vector<std::string> expected = {"%41.mkv", "50%.mkv", "Café ü.mkv", "Sub folder", "a b.mkv",
                                         "h#1.mkv", "q?.mkv",  "x+y=z&w;(1)~_-.mkv"};
    EXPECT_EQ(listed_names(folder), expected);
    EXPECT_EQ(folder.left_out, 0u);
    for (std::size_t i = 0; i < folder.entries.size(); ++i) {
        SCOPED_TRACE(std::string(folder.name(i)));
        const auto &entry = folder.entries[i];
        EXPECT_EQ(entry.folder, folder.name(i) == "Sub folder" ? 1u : 0u);
        EXPECT_NE(entry.mtime_ms, tarvek_cli::NO_TIME);
        if (!entry.folder) {
            EXPECT_EQ(entry.size, static_cast<std::int64_t>(fs::file_size(served_ / "Season" / std::string(folder.name(i)))));
        }
    }

    // Each segment percent-encoded, RFC 3986's unreserved characters kept, a folder with its '/'.
    const std::string base = server.url("/Season/");
    const std::vector<std::pair<std::string, std::string>> urls = {
        {"a b.mkv", "a%20b.mkv"},
        {"50%.mkv", "50%25.mkv"},
        {"q?.mkv", "q%3F.mkv"},
        {"h#1.mkv", "h%231.mkv"},
        {"Café ü.mkv", "Caf%C3%A9%20%C3%BC.mkv"},
        {"x+y=z&w;(1)~_-.mkv", "x%2By%3Dz%26w%3B%281%29~_-.mkv"},
        {"%41.mkv", "%2541.mkv"},
        {"Sub folder", "Sub%20folder/"},
    };
    for (const auto &[name, encoded] : urls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(backend->child(name), base + encoded);
    }
    for (const auto &[name, content] : files) {
        SCOPED_TRACE(name);
        Fetched fetched = fetch(backend->child(name));
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.body, content);
    }

    auto sub = backend->subfolder("Sub folder", error);
    ASSERT_TRUE(sub) << error.message;
    EXPECT_EQ(sub->location().path, "/Season/Sub folder");
    Folder inner;
    ASSERT_TRUE(sub->list(inner, error)) << error.message;
    EXPECT_EQ(listed_names(inner), std::vector<std::string>{"inner.mkv"});
    EXPECT_EQ(fetch(sub->child("inner.mkv")).body, "inner");

    // A file's URL: not a folder, but open_parent reaches its folder and gives its name.
    for (const std::string &url : {server.url("/Season/a%20b.mkv"), server.url("/Season/a%20b.mkv/")}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(tarvek_cli::open_backend(url, {}, error));
        EXPECT_EQ(error.status, BackendStatus::NOT_A_FOLDER);
    }
    std::string name;
    auto parent = tarvek_cli::open_parent("dav://127.0.0.1:" + std::to_string(server.port()) + "/Season/Caf%C3%A9%20%C3%BC.mkv",
                                          {}, name, error);
    ASSERT_TRUE(parent) << error.message;
    EXPECT_EQ(name, "Café ü.mkv");
    EXPECT_EQ(parent->location().path, "/Season");
    EXPECT_EQ(parent->child(name), base + "Caf%C3%A9%20%C3%BC.mkv");

    EXPECT_FALSE(tarvek_cli::open_backend(server.url("/Nothing/"), {}, error));
    EXPECT_EQ(error.status, BackendStatus::NOT_FOUND);
    // One PROPFIND for each folder opened, whatever it holds.
    std::string requests = server.requests(14);
    EXPECT_EQ(cli_test::lines_with(requests, "PROPFIND "), 6) << requests;
    EXPECT_EQ(cli_test::lines_with(requests, "GET "), 8) << requests;
}

// A <D:response> of a multistatus answer.
std::string response(const std::string &href, bool collection = false, long long size = 1) {
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:resourcetype>" + (collection ? "<D:collection/>" : "") +
           "</D:resourcetype>" + (collection ? std::string() : "<D:getcontentlength>" + std::to_string(size) +
                                                                   "</D:getcontentlength>") +
           "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
}

std::string multistatus(const std::string &responses, const std::string &prolog = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + prolog + "<D:multistatus xmlns:D=\"DAV:\">\n" +
           responses + "</D:multistatus>\n";
}

// A responder that answers every request with `answer` (an HTTP answer).
Responder answering(const std::string &answer) {
    return Responder([answer](int socket, const Request &) { send_all(socket, answer); });
}

// Hrefs a hostile server may send: only the folder itself and its direct children are taken; any
// other, and any child whose name a folder could not hold, is left out and counted, never listed.
TEST_F(WebDavTest, RefusesHrefsOutsideTheFolderAndBadNames) {
    std::atomic<int> port{0};
    Responder responder([&port](int socket, const Request &) {
        std::string here = "http://127.0.0.1:" + std::to_string(port.load());
        std::string body = multistatus(
            response("/Season/", true) + response("/Season/ok.mkv") + response(here + "/Season/absolute.mkv") +
            response("HTTP://127.0.0.1:" + std::to_string(port.load()) + "/Season/Folder/", true) +
            response("/Season/../secret.mkv") + response("/Season/./dot.mkv") + response("/Other/x.mkv") +
            response("/Seasons/x.mkv") + response("/Season/Sub/deeper.mkv") +
            response("http://elsewhere.example/Season/host.mkv") + response("http://127.0.0.1:1/Season/port.mkv") +
            response("http://localhost:" + std::to_string(port.load()) + "/Season/name.mkv") +
            response("https://127.0.0.1:" + std::to_string(port.load()) + "/Season/scheme.mkv") +
            response("Season/relative.mkv") + response("//elsewhere.example/Season/x.mkv") +
            response("/Season/q.mkv?x=1") + response("/Season/a%2Fb.mkv") + response("/Season/a%00b.mkv") +
            response("/Season/a%5Cb.mkv") + response("/Season/%FF.mkv") + response("/Season/%2E%2E") +
            response("/Season/%2e") + response("/Season//empty.mkv") + response("/Season/" + std::string(4097, 'n')) +
            response("/Season/" + std::string(4096, 'm')));
        send_all(socket, http_answer("207 Multi-Status", body));
    });
    port = responder.port();
    Folder folder;
    BackendError error;
    auto backend = list(responder.url("/Season/"), folder, error);
    ASSERT_TRUE(backend) << error.message;
    std::vector<std::string> expected = {"Folder", "absolute.mkv", std::string(4096, 'm'), "ok.mkv"};
    EXPECT_EQ(listed_names(folder), expected);
    EXPECT_EQ(folder.left_out, 20u);
    // Left out by the name it decodes to where it is a child's, else by its href.
    std::vector<std::string> left = left_out_names(folder);
    for (const std::string &name : {std::string("a/b.mkv"), std::string("a\0b.mkv", 7), std::string("a\\b.mkv"),
                                    std::string("\xFF.mkv"), std::string(".."), std::string("/Season/../secret.mkv"),
                                    std::string("http://elsewhere.example/Season/host.mkv")}) {
        EXPECT_NE(std::find(left.begin(), left.end(), name), left.end()) << name;
    }
    EXPECT_EQ(backend->child("Folder"), responder.url("/Season/Folder/"));
}

// A name a server lists more than once is listed once, as the server listed it first.
TEST_F(WebDavTest, KeepsTheFirstOfANameListedTwice) {
    std::string responses = response("/Season/", true);
    for (int i = 1; i <= 64; ++i) {
        responses += response("/Season/dup.mkv", false, i) + response("/Season/e" + std::to_string(100 - i) + ".mkv");
    }
    Responder responder = answering(http_answer("207 Multi-Status", multistatus(responses)));
    Folder folder;
    BackendError error;
    ASSERT_TRUE(list(responder.url("/Season/"), folder, error)) << error.message;
    std::ptrdiff_t dup = folder.find("dup.mkv");
    ASSERT_GE(dup, 0);
    EXPECT_EQ(folder.entries[static_cast<std::size_t>(dup)].size, 1);
    EXPECT_EQ(folder.listed_count(), 65u);
}

// Answers that are refused whole (DOCTYPEs, entities, documents that are not listings), and the
// statuses a server answers with instead of a listing.
TEST_F(WebDavTest, RefusesEntitiesAndReportsStatuses) {
    fs::path secret = root_ / "secret.txt";
    cli_test::write_file(secret, "TOP-SECRET-CONTENT");
    std::string laughs = "<!DOCTYPE D:multistatus [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c) {
        std::string previous(1, static_cast<char>(c - 1));
        laughs += std::string("<!ENTITY ") + c + " \"" + [&] {
            std::string ten;
            for (int i = 0; i < 10; ++i) ten += "&" + previous + ";";
            return ten;
        }() + "\">";
    }
    laughs += "]>\n";
    struct Case {
        const char *what;
        std::string answer;
        BackendStatus status;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"an external entity",
         http_answer("207 Multi-Status",
                     multistatus(response("/Season/&xxe;.mkv"),
                                 "<!DOCTYPE D:multistatus [<!ENTITY xxe SYSTEM \"file://" + secret.string() + "\">]>\n")),
         BackendStatus::PROTOCOL, "DOCTYPE"},
        {"an entity expansion bomb", http_answer("207 Multi-Status", multistatus(response("/Season/&j;.mkv"), laughs)),
         BackendStatus::PROTOCOL, "DOCTYPE"},
        {"an undeclared entity", http_answer("207 Multi-Status", multistatus(response("/Season/&xxe;.mkv"))),
         BackendStatus::PROTOCOL, "not a WebDAV listing"},
        {"a document cut short", http_answer("207 Multi-Status", multistatus(response("/Season/a.mkv")).substr(0, 120)),
         BackendStatus::PROTOCOL, "not a WebDAV listing"},
        {"another document", http_answer("207 Multi-Status", "<html><body>hello</body></html>"),
         BackendStatus::PROTOCOL, "not a WebDAV listing"},
        {"a file", http_answer("207 Multi-Status", multistatus(response("/Season/"))), BackendStatus::NOT_A_FOLDER,
         "not a folder"},
        {"a login asked for",
         http_answer("401 Unauthorized", "no", "WWW-Authenticate: Basic realm=\"media\"\r\n"), BackendStatus::LOGIN,
         "asks for a login"},
        {"access refused", http_answer("403 Forbidden", "no"), BackendStatus::DENIED, "refuses access"},
        {"no such folder", http_answer("404 Not Found", "no"), BackendStatus::NOT_FOUND, "no such folder"},
        {"no WebDAV", http_answer("405 Method Not Allowed", "no"), BackendStatus::PROTOCOL, "does not list folders"},
        {"a redirect", http_answer("301 Moved Permanently", "", "Location: http://elsewhere.example/Season/\r\n"),
         BackendStatus::FAILED, "open http://elsewhere.example/Season/ instead"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Responder responder = answering(c.answer);
        Folder folder;
        BackendError error;
        EXPECT_FALSE(list(responder.url("/Season/"), folder, error));
        EXPECT_EQ(error.status, c.status);
        EXPECT_TRUE(contains(error.message, c.message)) << error.message;
        EXPECT_FALSE(contains(error.message, "TOP-SECRET")) << error.message;
        EXPECT_EQ(responder.requests(), 1);  // a redirect is not followed
    }
}

// The answer's size cap, on both sides of it, and a listing larger than the library takes, cut off at
// one entry more than that however much the server sends.
TEST_F(WebDavTest, CapsTheAnswerAndCutsOffEndlessListings) {
    // Megabytes of anything but entries before a few megabytes of entries: read up to 32 MiB.
    std::string entries = response("/Season/", true);
    for (int i = 0; i < 10000; ++i) entries += response("/Season/episode " + std::to_string(i) + ".mkv");
    for (std::size_t padding : {std::size_t(30) << 20, std::size_t(33) << 20}) {
        SCOPED_TRACE(padding);
        std::string comments;
        const std::string comment = "<!--" + std::string(1016, 'x') + "-->";
        while (comments.size() < padding) comments += comment;
        std::string body = multistatus(comments + entries);
        Responder responder = answering(http_answer("207 Multi-Status", body));
        Folder folder;
        BackendError error;
        bool listed = list(responder.url("/Season/"), folder, error) != nullptr;
        if (padding < (std::size_t(32) << 20)) {
            ASSERT_TRUE(listed) << error.message;
            EXPECT_EQ(folder.count(), 10000u);
        } else {
            EXPECT_FALSE(listed);
            EXPECT_EQ(error.status, BackendStatus::PROTOCOL);
            EXPECT_TRUE(contains(error.message, "too large")) << error.message;
        }
    }

    // An error page that never ends: its status is told once a megabyte of it is read.
    const Responder *page_server = nullptr;
    Responder endless_page([&page_server](int socket, const Request &) {
        if (!send_all(socket, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n")) return;
        const std::string kilobyte(1024, 'x');
        while (!page_server->stopping() && send_all(socket, kilobyte)) {
        }
    });
    page_server = &endless_page;
    {
        BackendOptions options;
        options.timeout_seconds = 100;
        Folder folder;
        BackendError error;
        EXPECT_FALSE(list(endless_page.url("/Season/"), folder, error, options));
        EXPECT_EQ(error.status, BackendStatus::NOT_FOUND) << error.message;
    }

    // A server that never ends its listing.
    std::atomic<long> sent{0};
    Responder endless([&sent](int socket, const Request &) {
        std::string head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n";
        if (!send_all(socket, head + "<?xml version=\"1.0\"?>\n<D:multistatus xmlns:D=\"DAV:\">")) return;
        for (long i = 0;; ++i) {
            std::string batch;
            for (int j = 0; j < 1000; ++j) batch += response("/Season/e" + std::to_string(i * 1000 + j) + ".mkv");
            if (!send_all(socket, batch)) return;
            sent += 1000;
            if (sent > 10 * static_cast<long>(Folder::KEPT)) return;
        }
    });
    Folder folder;
    BackendError error;
    ASSERT_TRUE(list(endless.url("/Season/"), folder, error)) << error.message;
    EXPECT_EQ(folder.count(), Folder::KEPT);
    EXPECT_EQ(folder.listed_count(), Folder::KEPT);
    EXPECT_LT(sent.load(), 2 * static_cast<long>(Folder::KEPT));
}

// A server that accepts and never answers ends within the timeout, and a listing under way ends soon
// once the host asks it to stop.
TEST_F(WebDavTest, SilentServerTimesOutAndCancelStops) {
    const Responder *self = nullptr;
    Responder silent([&self](int socket, const Request &) { self->stay_silent(socket); });
    self = &silent;
    BackendOptions options;
    options.timeout_seconds = 2;
    Folder folder;
    BackendError error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(list(silent.url("/Season/"), folder, error, options));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(error.status, BackendStatus::TIMEOUT);
    EXPECT_EQ(error.message, "no answer from 127.0.0.1:" + std::to_string(silent.port()) + " within 2 seconds");
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 30.0);

    std::atomic<bool> cancel{false};
    options.timeout_seconds = 100;
    options.cancel = &cancel;
    std::thread stopper([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (silent.requests() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the request is in
        }
        cancel = true;
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(list(silent.url("/Season/"), folder, error, options));
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_EQ(error.status, BackendStatus::CANCELLED);
    EXPECT_LT(took, 60.0);
}

// The program on a folder of nginx: the same names, order and decisions as on the same folder
// listed locally, through http:// and dav:// alike.
TEST_F(WebDavTest, BrowseListsAsTheLocalFolder) {
    for (const char *name : {"Show - 10.mkv", "Show - 2.mkv", "Show - 1.mkv", "Show - 1.srt", "50% off #3?.mkv",
                             "Ünïcode 4.mkv", "cover.jpg", "notes.txt"}) {
        put(std::string("Season/") + name, name);
    }
    fs::create_directories(served_ / "Season" / "Subs");
    fs::create_directories(served_ / "Season" / "Extras");
    DavServer server;
    ASSERT_TRUE(server.start(served_.string())) << server.error();

    // What the document says of each item and of the folder, but where it is: the identifiers, the
    // times' precision (HTTP dates are in whole seconds) and the folder's own name.
    auto essentials = [](const std::string &json) {
        yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
        EXPECT_TRUE(doc) << json;
        std::string text;
        if (!doc) return text;
        yyjson_val *root = yyjson_doc_get_root(doc);
        for (const char *key : {"action_name", "visible_files", "hidden_files", "subs_folder_index"}) {
            yyjson_val *value = yyjson_obj_get(root, key);
            text += std::string(key) + "=" +
                    (yyjson_is_str(value) ? yyjson_get_str(value) : std::to_string(yyjson_get_sint(value))) + "\n";
        }
        std::size_t index, count;
        yyjson_val *item;
        yyjson_arr_foreach(yyjson_obj_get(root, "items"), index, count, item) {
            yyjson_obj_iter iter = yyjson_obj_iter_with(item);
            yyjson_val *key;
            while ((key = yyjson_obj_iter_next(&iter))) {
                std::string name = yyjson_get_str(key);
                if (name == "id" || name == "legacy_id" || name == "mtime_ms") continue;
                yyjson_val *value = yyjson_obj_iter_get_val(key);
                char *written = yyjson_val_write(value, 0, nullptr);
                text += name + "=" + (written ? written : "") + " ";
                std::free(written);
            }
            text += "\n";
        }
        yyjson_doc_free(doc);
        return text;
    };
    cli_test::Outcome local = browse({"--json", (served_ / "Season").string()});
    ASSERT_EQ(local.status, 0) << local.err;
    std::string expected = essentials(local.out);
    EXPECT_TRUE(contains(expected, "50% off #3?.mkv")) << expected;
    const std::string port = std::to_string(server.port());
    for (const std::string &url : {server.url("/Season/"), "dav://127.0.0.1:" + port + "/Season",
                                   "DAV://127.0.0.1:" + port + "/Season/"}) {
        SCOPED_TRACE(url);
        cli_test::Outcome remote = browse({"--json", url});
        ASSERT_EQ(remote.status, 0) << remote.err;
        EXPECT_EQ(essentials(remote.out), expected);
        EXPECT_TRUE(contains(remote.out, "\"backend_id\": \"http://127.0.0.1:" + port + "\"")) << remote.out;
        EXPECT_TRUE(contains(remote.out, "\"folder_path\": \"/Season\"")) << remote.out;
    }
    cli_test::Outcome table = browse({server.url("/Season/")});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(contains(table.out, "Show - 2.mkv")) << table.out;
    cli_test::Outcome file = browse({server.url("/Season/Show%20-%201.mkv")});
    EXPECT_NE(file.status, 0);
    EXPECT_TRUE(contains(file.err, "not a folder")) << file.err;
}

// A login with the password in the URL or in ~/.netrc: the folder is listed, and the password appears
// in no output, messages included; a wrong one is refused with a message naming the user alone.
TEST_F(WebDavTest, BrowseLogsInWithoutShowingThePassword) {
    put("Season/Episode 1.mkv");
    const std::string password = "pw-Zq8_sEcReT";
    DavServer server;
    ASSERT_TRUE(server.start(served_.string(), "viewer", password)) << server.error();
    const std::string port = std::to_string(server.port());
    fs::path home = root_ / "home";
    fs::create_directories(home);
    cli_test::write_file(home / ".netrc", "machine 127.0.0.1 login viewer password " + password + "\n");
    fs::permissions(home / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
    fs::path empty_home = root_ / "empty-home";
    fs::create_directories(empty_home);

    struct Case {
        std::string url;
        fs::path home;
        bool listed;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"http://viewer:" + password + "@127.0.0.1:" + port + "/Season/", empty_home, true, ""},
        {"dav://viewer@127.0.0.1:" + port + "/Season/", home, true, ""},
        {"http://viewer:wrong" + password + "@127.0.0.1:" + port + "/Season/", empty_home, false,
         "refused the login of user viewer"},
        {"http://viewer@127.0.0.1:" + port + "/Season/", empty_home, false, "refused the login of user viewer"},
        {"http://127.0.0.1:" + port + "/Season/", empty_home, false, "asks for a login"},
    };
    for (const Case &c : cases) {
        for (bool json : {true, false}) {
            SCOPED_TRACE(c.url + (json ? " --json" : ""));
            std::vector<std::string> args = {c.url};
            if (json) args.insert(args.begin(), "--json");
            cli_test::Outcome outcome = browse(args, {{"HOME", c.home.string()}});
            EXPECT_EQ(outcome.status == 0, c.listed) << outcome.err;
            if (c.listed) {
                EXPECT_TRUE(contains(outcome.out, "Episode 1.mkv")) << outcome.out;
                EXPECT_TRUE(contains(outcome.out, "http://viewer@127.0.0.1:" + port)) << outcome.out;
            } else {
                EXPECT_TRUE(contains(outcome.err, c.message)) << outcome.err;
            }
            EXPECT_FALSE(contains(outcome.out, password)) << outcome.out;
            EXPECT_FALSE(contains(outcome.err, password)) << outcome.err;
        }
    }
}

// The program on a server that accepts and never answers: it ends within the timeout it is given,
// with a message that names it.
TEST_F(WebDavTest, BrowseEndsOnASilentServerWithinTheTimeout) {
    const Responder *self = nullptr;
    Responder silent([&self](int socket, const Request &) { self->stay_silent(socket); });
    self = &silent;
    cli_test::Outcome outcome = browse({"--timeout", "2", "dav://127.0.0.1:" + std::to_string(silent.port()) + "/Season/"});
    EXPECT_NE(outcome.status, 0);
    EXPECT_TRUE(contains(outcome.err, "no answer from 127.0.0.1:" + std::to_string(silent.port()) + " within 2 seconds"))
        << outcome.err;
}

}  // namespace

namespace {

// What a player is given to open the files of a folder behind a login: URLs without the password, and
// the Basic header the listing logged in with, whether the password came from the URL or ~/.netrc.
TEST_F(WebDavTest, PlayerOpensChildrenWithTheListingsLogin) {
    put("Season/Episode 1.mkv", "first");
    const std::string password = "pw-Zq8_sEcReT";
    DavServer server;
    ASSERT_TRUE(server.start(served_.string(), "viewer", password)) << server.error();
    const std::string port = std::to_string(server.port());
    const fs::path netrc = fs::path(std::getenv("HOME")) / ".netrc";
    cli_test::write_file(netrc, "machine 127.0.0.1 login viewer password " + password + "\n");
    for (const std::string &url : {"http://viewer:" + password + "@127.0.0.1:" + port + "/Season/",
                                   "dav://viewer@127.0.0.1:" + port + "/Season/"}) {
        SCOPED_TRACE(url);
        Folder folder;
        BackendError error;
        auto backend = list(url, folder, error);
        ASSERT_TRUE(backend) << error.message;
        std::string child = backend->child("Episode 1.mkv");
        EXPECT_EQ(child, "http://viewer@127.0.0.1:" + port + "/Season/Episode%201.mkv");
        EXPECT_FALSE(contains(backend->location().shown + backend->location().backend, password));
        std::string authorization = backend->http_authorization();
        EXPECT_EQ(authorization.rfind("Basic ", 0), 0u) << authorization;
        EXPECT_EQ(fetch(child).status, 401);
        Fetched fetched = fetch(child, "GET", "", "Authorization: " + authorization);
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.body, "first");
    }
    fs::remove(netrc);
    // Without a login, there is none to give.
    DavServer open;
    ASSERT_TRUE(open.start(served_.string())) << open.error();
    Folder folder;
    BackendError error;
    auto backend = list(open.url("/Season/"), folder, error);
    ASSERT_TRUE(backend) << error.message;
    EXPECT_EQ(backend->http_authorization(), "");
}

}  // namespace

namespace {

// https (and davs) is verified as curl verifies it: a certificate that no trusted authority signed
// refuses the folder, though the server lists it to a client that is given that certificate.
TEST_F(WebDavTest, UntrustedCertificateRefusesTheFolder) {
    put("Season/a.mkv", "a");
    DavServer server;
    server.use_tls();
    ASSERT_TRUE(server.start(served_.string())) << server.error();
    const std::string port = std::to_string(server.port());

    std::string body;
    CURL *curl = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "Depth: 1");
    curl_easy_setopt(curl, CURLOPT_URL, server.url("/Season/").c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, server.certificate().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    EXPECT_EQ(status, 207);
    EXPECT_TRUE(contains(body, "/Season/a.mkv")) << body;

    for (const std::string &url : {server.url("/Season/"), "davs://127.0.0.1:" + port + "/Season/"}) {
        SCOPED_TRACE(url);
        BackendError error;
        EXPECT_FALSE(tarvek_cli::open_backend(url, {}, error));
        EXPECT_EQ(error.status, BackendStatus::HOST_KEY);
        EXPECT_TRUE(contains(error.message, "the certificate of 127.0.0.1:" + port + " cannot be verified"))
            << error.message;
    }
}

}  // namespace
