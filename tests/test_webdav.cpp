// WebDAV folders: the servers the tests start, the backend on its own, and the built program on them.
#include "dav_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using dav_test::DavServer;

std::string temporary_folder() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A temporary folder of the test's own, removed on every way out.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = temporary_folder() + "/tarvek-webdav-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

struct Fetched {
    long status = 0;
    std::string body;
    CURLcode code = CURLE_OK;
};

std::size_t append(char *data, std::size_t size, std::size_t count, void *to) {
    static_cast<std::string *>(to)->append(data, size * count);
    return size * count;
}

// What the server answers to `method` on `url` (with Depth: 1 for PROPFIND), fetched with libcurl.
Fetched fetch(const std::string &url, const std::string &method = "GET", const std::string &userpwd = "") {
    Fetched fetched;
    CURL *curl = curl_easy_init();
    curl_slist *headers = nullptr;
    if (method == "PROPFIND") headers = curl_slist_append(headers, "Depth: 1");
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

// The test servers themselves: nginx lists and serves the folder it is given, behind a login when
// asked, and is gone once stopped.
TEST(DavServerTest, ListsServesAndLogsIn) {
    TempFolder temp;
    fs::create_directories(temp.path() / "Season");
    write_file(temp.path() / "Season" / "a b.mkv", "episode one");
    DavServer server;
    ASSERT_TRUE(server.start(temp.path().string())) << server.error();
    Fetched listing = fetch(server.url("/Season/"), "PROPFIND");
    EXPECT_EQ(listing.status, 207);
    EXPECT_NE(listing.body.find("a%20b.mkv"), std::string::npos) << listing.body;
    Fetched file = fetch(server.url("/Season/a%20b.mkv"));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "episode one");
    EXPECT_NE(server.requests().find("PROPFIND /Season/ 207"), std::string::npos) << server.requests();
    std::string url = server.url("/Season/");
    server.stop();
    EXPECT_NE(fetch(url).code, CURLE_OK);

    DavServer guarded;
    ASSERT_TRUE(guarded.start(temp.path().string(), "viewer", "s3cret")) << guarded.error();
    EXPECT_EQ(fetch(guarded.url("/Season/"), "PROPFIND").status, 401);
    EXPECT_EQ(fetch(guarded.url("/Season/"), "PROPFIND", "viewer:wrong").status, 401);
    EXPECT_EQ(fetch(guarded.url("/Season/"), "PROPFIND", "viewer:s3cret").status, 207);
}

}  // namespace
