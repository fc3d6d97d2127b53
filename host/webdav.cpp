// Folders on WebDAV servers: dav://, davs://, http:// and https:// URLs, listed by one PROPFIND request
// of depth 1 (libcurl) whose answer is read as it arrives by libxml2's streaming (SAX) parser.
//
// The server is not trusted. Every href of the answer must name the requested folder itself or one
// of its direct children, and every child's name passes the checks a local name does, and more; any
// other is left out and counted. The answer's size is capped, a listing larger than the library takes
// is cut off at one entry more than that, a document with a DOCTYPE (and so any entity declaration) is
// refused, and nothing the parser reads ever loads or expands anything.
#include "network.h"

#include "backend.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvek_cli {

namespace {

// An answer may hold this much, and WEBDAV_BYTES_PER_ENTRY more for each entry read so far: a listing
// of as many entries as the library takes, as servers write them (nginx: about 450 bytes an entry),
// fits, while a server that sends one endless element, or megabytes of anything but entries, is
// stopped early.
constexpr std::size_t WEBDAV_ANSWER_BASE = std::size_t(32) << 20;
constexpr std::size_t WEBDAV_BYTES_PER_ENTRY = 4096;
// The longest text of one element kept (an href, a length, a date, a status): an href names at most
// the folder and a name, the longest of which is TARVEK_MAX_NAME bytes, each written in three.
constexpr std::size_t WEBDAV_TEXT_MAX = std::size_t(1) << 20;
// The most of an answer that is not a listing (an error page) that is read, and dropped, before the
// transfer is stopped: its status tells what went wrong.
constexpr std::size_t WEBDAV_OTHER_BODY_MAX = std::size_t(1) << 20;

const char PROPFIND_BODY[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/></D:prop>"
    "</D:propfind>\n";

void initialize_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        xmlInitParser();
    });
}

struct CurlFree {
    void operator()(char *text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

struct CurlUrlFree {
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

struct CurlEasyFree {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};

struct CurlListFree {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

struct ParserFree {
    void operator()(xmlParserCtxt *parser) const { xmlFreeParserCtxt(parser); }
};

// A part of a parsed URL, percent-decoded or as written; false when it has none.
bool url_part(CURLU *url, CURLUPart part, unsigned flags, std::string &text) {
    char *value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return false;
    CurlText owned(value);
    text = value;
    return true;
}

std::string percent_decoded(std::string_view text) {
    // Most names hold no escape at all: they are what they are.
    if (text.find('%') == std::string_view::npos) return std::string(text);
    int size = 0;
    CurlText decoded(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &size));
    if (!decoded || size < 0) return std::string();
    return std::string(decoded.get(), static_cast<std::size_t>(size));
}

// `text` with every byte but RFC 3986's unreserved characters percent-encoded.
std::string percent_encoded(std::string_view text) {
    CurlText encoded(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    return encoded ? std::string(encoded.get()) : std::string();
}

// What a URL of a folder (or of a file) names on its server.
struct Target {
    std::string scheme;  // "http" or "https"
    std::string host;    // in lower case; an IPv6 address in brackets
    std::string port;    // empty for the scheme's default
    std::string user;    // percent-decoded; empty when none is given
    std::string password;
    bool has_password = false;
    std::vector<std::string> segments;  // the path, percent-decoded, segment by segment
    bool trailing_slash = false;

    std::string default_port() const { return scheme == "https" ? "443" : "80"; }
    std::string host_and_port() const { return port.empty() ? host : host + ":" + port; }
    // The path as sent: each segment percent-encoded.
    std::string encoded_path(bool slash) const {
        std::string path;
        for (const std::string &segment : segments) path += "/" + percent_encoded(segment);
        if (path.empty() || slash) path += "/";
        return path;
    }
    std::string decoded_path() const {
        std::string path;
        for (const std::string &segment : segments) path += "/" + segment;
        return path.empty() ? "/" : path;
    }
    std::string identifier() const {
        std::string id = scheme + "://";
        if (!user.empty()) id += percent_encoded(user) + "@";
        return id + host_and_port();
    }
};

bool parse_target(const std::string &text, Target &target, BackendError &error) {
    std::string scheme = url_scheme(text);
    std::string shown = without_password(text);
    target.scheme = scheme == "dav" ? "http" : scheme == "davs" ? "https" : scheme;
    std::string url = target.scheme + text.substr(scheme.size());
    CurlUrl handle(curl_url());
    if (!handle) {
        set_error(error, BackendStatus::FAILED, "out of memory");
        return false;
    }
    CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE);
    if (code != CURLUE_OK) {
        set_error(error, BackendStatus::BAD_LOCATION,
                  "not a URL of a folder (" + std::string(curl_url_strerror(code)) + "): " + shown);
        return false;
    }
    std::string ignored;
    if (url_part(handle.get(), CURLUPART_QUERY, 0, ignored) || url_part(handle.get(), CURLUPART_FRAGMENT, 0, ignored)) {
        set_error(error, BackendStatus::BAD_LOCATION,
                  "a folder's URL has no '?' or '#' part; write them in a name as %3F and %23: " + shown);
        return false;
    }
    if (!url_part(handle.get(), CURLUPART_HOST, 0, target.host) || target.host.empty()) {
        set_error(error, BackendStatus::BAD_LOCATION, "the URL names no server: " + shown);
        return false;
    }
    target.host = ascii_lower(target.host);
    if (url_part(handle.get(), CURLUPART_PORT, 0, target.port) && target.port == target.default_port()) {
        target.port.clear();
    }
    url_part(handle.get(), CURLUPART_USER, CURLU_URLDECODE, target.user);
    target.has_password = url_part(handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE, target.password);
    std::string path;
    url_part(handle.get(), CURLUPART_PATH, 0, path);
    target.trailing_slash = !path.empty() && path.back() == '/';
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            std::string segment = percent_decoded(std::string_view(path).substr(start, end - start));
            if (segment.find_first_of(std::string_view("/\0", 2)) != std::string::npos || segment == "." ||
                segment == "..") {
                set_error(error, BackendStatus::BAD_LOCATION,
                          "a name in the URL holds an encoded '/' or NUL, or is \".\" or \"..\": " + shown);
                return false;
            }
            target.segments.push_back(std::move(segment));
        }
        start = end + 1;
    }
    return true;
}

// Where an href of the answer points, against the folder listed.
enum class HrefKind { SELF, CHILD, BAD_NAME, REFUSED };

class Listing;

// The folder of one backend: reached through one PROPFIND, whose answer is parsed as it arrives.
class WebDavBackend final : public Backend {
public:
    WebDavBackend(Target target, const BackendOptions &options) : target_(std::move(target)), options_(options) {
        location_.backend = target_.identifier();
        location_.path = target_.decoded_path();
        encoded_folder_ = target_.encoded_path(true);
    }

    // Lists the folder into the listing kept for list(): false with `error` set when it cannot be.
    bool fetch(BackendError &error, ListingProgress *progress);

    bool list(Folder &folder, BackendError &error, ListingProgress *progress) override {
        if (!fetched_ && !fetch(error, progress)) return false;
        fetched_ = false;
        folder = std::move(pending_);
        pending_ = Folder();
        return true;
    }

    std::string child(std::string_view name) const override {
        // The server and the folder as asked for, made once: this is called for every file.
        std::string url = location_.backend + encoded_folder_ + percent_encoded(name);
        if (folders_.count(std::string(name))) url += "/";
        return url;
    }

    std::unique_ptr<Backend> subfolder(std::string_view name, BackendError &error) const override {
        error = BackendError();
        Target target = target_;
        target.segments.emplace_back(name);
        target.trailing_slash = true;
        auto backend = std::make_unique<WebDavBackend>(std::move(target), options_);
        backend->location_.shown = location_.shown;
        if (!backend->location_.shown.empty() && backend->location_.shown.back() != '/') backend->location_.shown += '/';
        backend->location_.shown += percent_encoded(name) + "/";
        if (!backend->fetch(error, nullptr)) return nullptr;
        return backend;
    }

    std::string http_authorization() const override { return authorization_; }

    void set_shown(std::string shown) { location_.shown = std::move(shown); }

private:
    friend class Listing;

    HrefKind classify(std::string_view href, std::string &name) const;

    Target target_;
    std::string encoded_folder_;  // the folder's path as asked for, with its trailing '/'
    BackendOptions options_;
    Folder pending_;
    bool fetched_ = false;
    std::unordered_set<std::string> folders_;  // the names of the subfolders listed
    std::string authorization_;
};

HrefKind WebDavBackend::classify(std::string_view href, std::string &name) const {
    while (!href.empty() && (href.front() == ' ' || href.front() == '\t' || href.front() == '\n' || href.front() == '\r')) {
        href.remove_prefix(1);
    }
    while (!href.empty() && (href.back() == ' ' || href.back() == '\t' || href.back() == '\n' || href.back() == '\r')) {
        href.remove_suffix(1);
    }
    std::string path;
    if (href.size() >= 1 && href[0] == '/' && (href.size() == 1 || href[1] != '/')) {
        path = std::string(href);
    } else if (!url_scheme(href).empty()) {
        // An absolute URL: of this server, through the same scheme and port, and its path as written.
        CurlUrl handle(curl_url());
        std::string href_text(href), scheme, host, port;
        if (!handle || curl_url_set(handle.get(), CURLUPART_URL, href_text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
            !url_part(handle.get(), CURLUPART_SCHEME, 0, scheme) || !url_part(handle.get(), CURLUPART_HOST, 0, host) ||
            !url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port) ||
            !url_part(handle.get(), CURLUPART_PATH, 0, path)) {
            return HrefKind::REFUSED;
        }
        std::string query;
        if (ascii_lower(scheme) != target_.scheme || ascii_lower(host) != target_.host ||
            port != (target_.port.empty() ? target_.default_port() : target_.port) ||
            url_part(handle.get(), CURLUPART_QUERY, 0, query) || url_part(handle.get(), CURLUPART_FRAGMENT, 0, query)) {
            return HrefKind::REFUSED;
        }
    } else {
        return HrefKind::REFUSED;
    }
    if (path.empty() || path[0] != '/' ||
        std::any_of(path.begin(), path.end(), [](char c) { return c == '?' || c == '#'; })) {
        return HrefKind::REFUSED;
    }
    // Most hrefs start with the folder's path as it was asked for: only the rest is decoded then.
    const std::string &asked = encoded_folder_;
    if (path.size() > asked.size() && path.compare(0, asked.size(), asked) == 0) {
        std::string_view rest = std::string_view(path).substr(asked.size());
        if (rest.back() == '/') rest.remove_suffix(1);
        if (!rest.empty() && rest.find('/') == std::string_view::npos && rest != "." && rest != "..") {
            name = percent_decoded(rest);
            return server_name_usable(name) ? HrefKind::CHILD : HrefKind::BAD_NAME;
        }
    }
    // Segment by segment, each decoded: the folder's own, then at most one more.
    std::size_t start = 1, index = 0;
    const std::vector<std::string> &folder = target_.segments;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() == 1) return folder.empty() ? HrefKind::SELF : HrefKind::REFUSED;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view raw = std::string_view(path).substr(start, end - start);
        if (raw.empty() || raw == "." || raw == "..") return HrefKind::REFUSED;
        std::string segment = percent_decoded(raw);
        bool last = end == path.size();
        if (index < folder.size()) {
            if (segment != folder[index]) return HrefKind::REFUSED;
        } else if (index == folder.size() && last) {
            name = std::move(segment);
            return server_name_usable(name) ? HrefKind::CHILD : HrefKind::BAD_NAME;
        } else {
            return HrefKind::REFUSED;
        }
        ++index;
        start = end + 1;
    }
    return index == folder.size() ? HrefKind::SELF : HrefKind::REFUSED;
}

// The answer to one PROPFIND, read as it arrives: the elements of DAV:'s multistatus that tell each
// resource's href, type, size and time.
class Listing {
public:
    Listing(WebDavBackend &backend, Folder &folder, ListingProgress *progress)
        : backend_(backend), folder_(folder), progress_(progress) {}

    enum Element : std::uint8_t {
        OTHER,
        MULTISTATUS,
        RESPONSE,
        HREF,
        RESPONSE_STATUS,
        PROPSTAT,
        PROPSTAT_STATUS,
        PROP,
        RESOURCETYPE,
        COLLECTION,
        LENGTH,
        MODIFIED,
    };

    bool start_parser() {
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = on_start;
        sax.endElementNs = on_end;
        sax.characters = on_text;
        sax.cdataBlock = on_text;
        // A DOCTYPE or an entity declaration ends the parse: the answer is refused, and no entity is
        // ever declared, loaded or expanded.
        sax.internalSubset = on_doctype;
        sax.externalSubset = on_doctype;
        sax.entityDecl = on_entity_declaration;
        sax.getEntity = on_get_entity;
        sax.getParameterEntity = on_get_entity;
        sax.serror = on_error;
        sax.warning = on_warning;
        sax.error = on_warning;
        sax.fatalError = on_warning;
        parser_.reset(xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr));
        if (!parser_) return false;
        // Nothing from the network, no entity substitution, no DTD loaded or its attributes applied.
        xmlCtxtUseOptions(parser_.get(), XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        return true;
    }

    // Takes the next bytes of the answer; false once the parse is over (ended early, refused or bad).
    bool take(const char *data, std::size_t size) {
        if (stopped()) return false;
        bytes_ += size;
        if (bytes_ > WEBDAV_ANSWER_BASE + WEBDAV_BYTES_PER_ENTRY * responses_) {
            too_large_ = true;
            return false;
        }
        while (size > 0 && !stopped()) {
            int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            if (xmlParseChunk(parser_.get(), data, chunk, 0) != 0 && !stopped()) bad_ = true;
            data += chunk;
            size -= static_cast<std::size_t>(chunk);
        }
        return !stopped();
    }

    // The end of the answer: whether the document was whole and well formed.
    bool finish() {
        if (stopped()) return full_;
        if (xmlParseChunk(parser_.get(), nullptr, 0, 1) != 0 || !parser_->wellFormed) bad_ = true;
        if (!seen_multistatus_) bad_ = true;
        return !bad_ && !doctype_;
    }

    bool stopped() const { return full_ || bad_ || doctype_ || too_large_; }
    bool full() const { return full_; }
    bool too_large() const { return too_large_; }
    bool doctype() const { return doctype_; }
    std::size_t bytes() const { return bytes_; }
    bool self_seen() const { return self_seen_; }
    bool self_collection() const { return self_collection_; }
    const std::string &problem() const { return problem_; }

private:
    // The parser hands every callback the user data it was made with: the listing.
    static Listing &of(void *context) { return *static_cast<Listing *>(context); }

    static void on_start(void *context, const xmlChar *local, const xmlChar *, const xmlChar *uri, int, const xmlChar **,
                         int, int, const xmlChar **) {
        of(context).start(reinterpret_cast<const char *>(local), reinterpret_cast<const char *>(uri));
    }
    static void on_end(void *context, const xmlChar *, const xmlChar *, const xmlChar *) { of(context).end(); }
    static void on_text(void *context, const xmlChar *text, int size) {
        Listing &listing = of(context);
        if (!listing.collecting_) return;
        if (listing.text_.size() + static_cast<std::size_t>(size) > WEBDAV_TEXT_MAX) {
            listing.text_too_long_ = true;
            return;
        }
        listing.text_.append(reinterpret_cast<const char *>(text), static_cast<std::size_t>(size));
    }
    static void on_doctype(void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
        of(context).refuse_doctype();
    }
    static void on_entity_declaration(void *context, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *) {
        of(context).refuse_doctype();
    }
    static xmlEntityPtr on_get_entity(void *, const xmlChar *) { return nullptr; }
    static void on_error(void *context, xmlErrorPtr error) {
        if (!context || !error || error->level < XML_ERR_ERROR) return;
        Listing &listing = of(context);
        if (listing.problem_.empty() && error->message) {
            listing.problem_ = error->message;
            while (!listing.problem_.empty() && listing.problem_.back() == '\n') listing.problem_.pop_back();
            listing.problem_ += " (line " + std::to_string(error->line) + ")";
        }
    }
    static void on_warning(void *, const char *, ...) {}

    void refuse_doctype() {
        doctype_ = true;
        xmlStopParser(parser_.get());
    }

    Element parent() const { return stack_.empty() ? OTHER : stack_.back(); }

    void start(const char *local, const char *uri) {
        bool dav = uri && std::strcmp(uri, "DAV:") == 0;
        auto is = [&](const char *name) { return dav && std::strcmp(local, name) == 0; };
        Element element = OTHER;
        if (stack_.empty()) {
            if (is("multistatus")) {
                element = MULTISTATUS;
                seen_multistatus_ = true;
            } else {
                bad_ = true;
                problem_ = "it is not a WebDAV multistatus document";
                xmlStopParser(parser_.get());
            }
        } else {
            switch (parent()) {
                case MULTISTATUS:
                    if (is("response")) {
                        element = RESPONSE;
                        href_.clear();
                        hrefs_ = 0;
                        response_ok_ = true;
                        collection_ = false;
                        size_ = -1;
                        mtime_ms_ = NO_TIME;
                    }
                    break;
                case RESPONSE:
                    if (is("href")) element = HREF;
                    else if (is("status")) element = RESPONSE_STATUS;
                    else if (is("propstat")) {
                        element = PROPSTAT;
                        propstat_ok_ = true;
                        propstat_collection_ = false;
                        propstat_size_ = -1;
                        propstat_mtime_ms_ = NO_TIME;
                    }
                    break;
                case PROPSTAT:
                    if (is("prop")) element = PROP;
                    else if (is("status")) element = PROPSTAT_STATUS;
                    break;
                case PROP:
                    if (is("resourcetype")) element = RESOURCETYPE;
                    else if (is("getcontentlength")) element = LENGTH;
                    else if (is("getlastmodified")) element = MODIFIED;
                    break;
                case RESOURCETYPE:
                    if (is("collection")) element = COLLECTION;
                    break;
                default: break;
            }
        }
        // Below an element of no interest, nothing is: its children are all OTHER.
        if (!stack_.empty() && parent() == OTHER) element = OTHER;
        stack_.push_back(element);
        collecting_ = element == HREF || element == RESPONSE_STATUS || element == PROPSTAT_STATUS ||
                      element == LENGTH || element == MODIFIED;
        text_.clear();
        text_too_long_ = false;
    }

    // Whether an HTTP status line ("HTTP/1.1 200 OK") tells success.
    static bool status_ok(const std::string &line) {
        std::size_t space = line.find(' ');
        return space != std::string::npos && space + 1 < line.size() && line[space + 1] == '2';
    }

    void end() {
        if (stack_.empty()) return;
        Element element = stack_.back();
        stack_.pop_back();
        collecting_ = false;
        switch (element) {
            case HREF:
                if (hrefs_++ == 0) {
                    href_too_long_ = text_too_long_;
                    href_ = std::move(text_);
                }
                break;
            case RESPONSE_STATUS: response_ok_ = status_ok(text_); break;
            case PROPSTAT_STATUS: propstat_ok_ = status_ok(text_); break;
            case COLLECTION: propstat_collection_ = true; break;
            case LENGTH: propstat_size_ = number(text_); break;
            case MODIFIED: {
                // Entries made together share their date: the last one read is kept decoded.
                if (text_ != last_date_) {
                    time_t seconds = curl_getdate(text_.c_str(), nullptr);
                    last_date_ms_ = seconds == -1 ? NO_TIME : static_cast<std::int64_t>(seconds) * 1000;
                    last_date_ = text_;
                }
                if (last_date_ms_ != NO_TIME) propstat_mtime_ms_ = last_date_ms_;
                break;
            }
            case PROPSTAT:
                // The properties of a propstat that failed (one the server does not have) are not.
                if (propstat_ok_) {
                    collection_ = collection_ || propstat_collection_;
                    if (propstat_size_ >= 0) size_ = propstat_size_;
                    if (propstat_mtime_ms_ != NO_TIME) mtime_ms_ = propstat_mtime_ms_;
                }
                break;
            case RESPONSE: end_response(); break;
            default: break;
        }
        text_.clear();
    }

    static std::int64_t number(const std::string &text) {
        std::size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
        std::int64_t value = 0;
        std::size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            if (value > (INT64_MAX - 9) / 10) return -1;
            value = value * 10 + (text[i] - '0');
        }
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
        return digits > 0 && i == text.size() ? value : -1;
    }

    void end_response() {
        ++responses_;
        if (progress_ && (responses_ & 255) == 0) progress_->entries(responses_);
        if (hrefs_ == 0 || !response_ok_) return;
        std::string name;
        HrefKind kind = href_too_long_ ? HrefKind::REFUSED : backend_.classify(href_, name);
        switch (kind) {
            case HrefKind::SELF:
                self_seen_ = true;
                self_collection_ = collection_;
                return;
            case HrefKind::BAD_NAME: folder_.leave_out(std::move(name)); return;
            case HrefKind::REFUSED:
                // Named in the warning by its href, as written (its start, if it is long).
                if (href_.size() > 256) href_ = href_.substr(0, 256) + "...";
                folder_.leave_out(std::move(href_));
                return;
            case HrefKind::CHILD: break;
        }
        EntryType type = collection_ ? TYPE_FOLDER : TYPE_FILE;
        if (!folder_.keeps_more(type)) return;
        if (collection_) backend_.folders_.insert(name);
        folder_.add(name, type, collection_ ? -1 : size_, mtime_ms_);
        // One entry more than the library takes tells that it cannot take the folder: the rest of the
        // answer is not read.
        if (folder_.count() >= Folder::KEPT) {
            full_ = true;
            xmlStopParser(parser_.get());
        }
    }

    WebDavBackend &backend_;
    Folder &folder_;
    ListingProgress *progress_;
    std::unique_ptr<xmlParserCtxt, ParserFree> parser_;
    std::vector<Element> stack_;
    bool collecting_ = false;
    bool text_too_long_ = false;
    std::string text_;
    // The response being read.
    std::string href_;
    bool href_too_long_ = false;
    int hrefs_ = 0;
    bool response_ok_ = true;
    bool collection_ = false;
    std::int64_t size_ = -1;
    std::int64_t mtime_ms_ = NO_TIME;
    bool propstat_ok_ = true;
    bool propstat_collection_ = false;
    std::int64_t propstat_size_ = -1;
    std::int64_t propstat_mtime_ms_ = NO_TIME;
    std::string last_date_;
    std::int64_t last_date_ms_ = NO_TIME;
    // The answer as a whole.
    std::size_t responses_ = 0;
    std::size_t bytes_ = 0;
    bool seen_multistatus_ = false;
    bool self_seen_ = false;
    bool self_collection_ = false;
    bool full_ = false;
    bool bad_ = false;
    bool doctype_ = false;
    bool too_large_ = false;
    std::string problem_;
};

// The state of one request, which libcurl's callbacks see.
struct Transfer {
    CURL *curl = nullptr;
    Listing *listing = nullptr;
    const BackendOptions *options = nullptr;
    long status = 0;  // the HTTP status, once known
    bool cancelled = false;
    bool listing_timed_out = false;
    std::chrono::steady_clock::time_point connected_at{};
    bool connected = false;
    std::size_t other_body = 0;  // bytes of the bodies of answers that are not listings
    std::string authorization;  // the Basic Authorization header sent, if any
};

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *context) {
    auto &transfer = *static_cast<Transfer *>(context);
    std::size_t bytes = size * count;
    // Only a multistatus answer is read; the body of any other (an error page, or the refusal before a
    // login) is dropped.
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.status);
    if (transfer.status != 207) {
        transfer.other_body += bytes;
        return transfer.other_body <= WEBDAV_OTHER_BODY_MAX ? bytes : 0;
    }
    return transfer.listing->take(data, bytes) ? bytes : 0;
}

int on_progress(void *context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto &transfer = *static_cast<Transfer *>(context);
    if (transfer.options->cancel && transfer.options->cancel->load()) {
        transfer.cancelled = true;
        return 1;
    }
    // The connection has its own bound (CURLOPT_CONNECTTIMEOUT); the listing gets as long again from
    // the moment the connection is made.
    auto now = std::chrono::steady_clock::now();
    if (!transfer.connected) {
        curl_off_t connect = 0;
        if (curl_easy_getinfo(transfer.curl, CURLINFO_CONNECT_TIME_T, &connect) == CURLE_OK && connect > 0) {
            transfer.connected = true;
            transfer.connected_at = now;
        }
    } else if (now - transfer.connected_at > std::chrono::seconds(transfer.options->timeout_seconds)) {
        transfer.listing_timed_out = true;
        return 1;
    }
    return 0;
}

// Keeps the Basic Authorization header that a request sent (a player is given it to open the
// folder's files), and nothing else of what libcurl tells.
int on_debug(CURL *, curl_infotype type, char *data, std::size_t size, void *context) {
    if (type != CURLINFO_HEADER_OUT) return 0;
    auto &transfer = *static_cast<Transfer *>(context);
    std::string_view headers(data, size);
    for (std::size_t start = 0; start < headers.size();) {
        std::size_t end = std::min(headers.find("\r\n", start), headers.size());
        std::string_view line = headers.substr(start, end - start);
        constexpr std::string_view PREFIX = "authorization: basic ";
        if (line.size() > PREFIX.size() && ascii_lower(std::string(line.substr(0, PREFIX.size()))) == PREFIX) {
            transfer.authorization = std::string(line.substr(std::string_view("authorization: ").size()));
        }
        start = end + 2;
    }
    return 0;
}

bool WebDavBackend::fetch(BackendError &error, ListingProgress *progress) {
    initialize_libraries();
    pending_ = Folder();
    folders_.clear();
    authorization_.clear();
    fetched_ = false;
    const std::string server = target_.host_and_port();
    std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
    if (!curl) {
        set_error(error, BackendStatus::FAILED, "out of memory");
        return false;
    }
    Listing listing(*this, pending_, progress);
    if (!listing.start_parser()) {
        set_error(error, BackendStatus::FAILED, "out of memory");
        return false;
    }
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.listing = &listing;
    transfer.options = &options_;

    // The user goes in the URL, where libcurl looks it up in ~/.netrc; the password never does.
    std::string url = target_.identifier() + target_.encoded_path(target_.trailing_slash);
    std::unique_ptr<curl_slist, CurlListFree> headers;
    for (const char *header : {"Depth: 1", "Content-Type: application/xml; charset=utf-8", "Expect:"}) {
        curl_slist *list = curl_slist_append(headers.get(), header);
        if (!list) {
            set_error(error, BackendStatus::FAILED, "out of memory");
            return false;
        }
        headers.release();
        headers.reset(list);
    }
    char curl_error[CURL_ERROR_SIZE] = "";
    long timeout = options_.timeout_seconds > 0 ? options_.timeout_seconds : DEFAULT_TIMEOUT_SECONDS;
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, PROPFIND_BODY);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(sizeof PROPFIND_BODY - 1));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    // A bound for the whole request besides the two that on_progress keeps.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 2 * timeout + 5);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    // The URL's user, with its password from the URL or else from ~/.netrc; Basic or Digest.
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    if (target_.has_password) curl_easy_setopt(c, CURLOPT_PASSWORD, target_.password.c_str());

    CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string timeout_text = seconds_text(static_cast<int>(timeout));

    if (transfer.cancelled) {
        set_error(error, BackendStatus::CANCELLED, "stopped while listing the folder on " + server);
        return false;
    }
    if (transfer.listing_timed_out || code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
        if (!transfer.connected && connected == 0) {
            set_error(error, BackendStatus::TIMEOUT, "could not connect to " + server + " within " + timeout_text);
        } else if (status == 0) {
            set_error(error, BackendStatus::TIMEOUT, "no answer from " + server + " within " + timeout_text);
        } else {
            set_error(error, BackendStatus::TIMEOUT,
                      "the listing from " + server + " did not end within " + timeout_text);
        }
        return false;
    }
    bool listed = code == CURLE_OK || (code == CURLE_WRITE_ERROR && listing.full());
    // A transfer stopped by on_body has its status told below.
    if (!listed && !(code == CURLE_WRITE_ERROR && status != 0)) {
        std::string detail = curl_error[0] ? curl_error : curl_easy_strerror(code);
        switch (code) {
            case CURLE_COULDNT_RESOLVE_HOST:
                set_error(error, BackendStatus::NETWORK, "cannot find the server " + target_.host + ": " + detail);
                break;
            case CURLE_COULDNT_CONNECT:
                set_error(error, BackendStatus::NETWORK, "cannot connect to " + server + ": " + detail);
                break;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
                set_error(error, BackendStatus::HOST_KEY,
                          "the certificate of " + server + " cannot be verified (" + detail +
                              "); tarvek checks it as curl does: the authority that signed it must be among the "
                              "system's trusted ones");
                break;
            default:
                set_error(error, BackendStatus::NETWORK, "the request to " + server + " failed: " + detail);
                break;
        }
        return false;
    }
    if (status != 207) {
        std::string code_text = "HTTP " + std::to_string(status);
        if (status == 401) {
            set_error(error, BackendStatus::LOGIN,
                      target_.user.empty()
                          ? "the server asks for a login: give the user in the URL (" + target_.scheme + "://USER@" +
                                server + "/...) and its password in ~/.netrc"
                          : "the server refused the login of user " + target_.user +
                                "; check its password in ~/.netrc (or in the URL)");
        } else if (status == 403) {
            set_error(error, BackendStatus::DENIED, "the server refuses access to this folder (" + code_text + ")");
        } else if (status == 404 || status == 410) {
            set_error(error, BackendStatus::NOT_FOUND, "no such folder on " + server + " (" + code_text + ")");
        } else if (status >= 300 && status < 400) {
            char *location = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
            set_error(error, BackendStatus::FAILED,
                      "the server sends this folder elsewhere (" + code_text + ")" +
                          (location ? std::string(": open ") + without_password(location) + " instead" : std::string()));
        } else if (status == 405 || status == 501) {
            set_error(error, BackendStatus::PROTOCOL,
                      "the server does not list folders over WebDAV (PROPFIND refused: " + code_text + ")");
        } else {
            set_error(error, BackendStatus::FAILED, "the server answered " + code_text);
        }
        return false;
    }
    if (!listed || !listing.finish()) {
        if (listing.too_large()) {
            set_error(error, BackendStatus::PROTOCOL,
                      "the server's answer is too large: over " + std::to_string(listing.bytes() >> 20) +
                          " MiB for " + std::to_string(pending_.entries.size()) + " entries");
        } else if (listing.doctype()) {
            set_error(error, BackendStatus::PROTOCOL,
                      "the server's answer declares a DOCTYPE or entities, which tarvek does not read");
        } else {
            set_error(error, BackendStatus::PROTOCOL,
                      "the server's answer is not a WebDAV listing" +
                          (listing.problem().empty() ? std::string() : ": " + listing.problem()));
        }
        return false;
    }
    if (listing.self_seen() && !listing.self_collection()) {
        set_error(error, BackendStatus::NOT_A_FOLDER, "it is a file, not a folder");
        return false;
    }
    pending_.sort();
    // A server that lists a name twice: the first is kept.
    pending_.drop_repeated_names();
    authorization_ = std::move(transfer.authorization);
    fetched_ = true;
    return true;
}

}  // namespace

bool webdav_location(const std::string &url, Location &location, BackendError &error) {
    initialize_libraries();
    error = BackendError();
    Target target;
    if (!parse_target(url, target, error)) return false;
    location.backend = target.identifier();
    location.path = target.decoded_path();
    location.shown = without_password(url);
    return true;
}

std::unique_ptr<Backend> open_webdav(const std::string &url, const BackendOptions &options, std::string *name,
                                     BackendError &error) {
    initialize_libraries();
    error = BackendError();
    Target target;
    if (!parse_target(url, target, error)) return nullptr;
    std::string shown = without_password(url);
    if (name) {
        if (target.segments.empty()) {
            set_error(error, BackendStatus::BAD_LOCATION, "the URL names no file: " + shown);
            return nullptr;
        }
        *name = std::move(target.segments.back());
        target.segments.pop_back();
        target.trailing_slash = true;
        // The folder as shown: the URL up to the file's name.
        std::size_t end = shown.size();
        while (end > 0 && shown[end - 1] == '/') --end;
        std::size_t slash = shown.rfind('/', end == 0 ? 0 : end - 1);
        if (slash != std::string::npos && slash > shown.find("://") + 2) shown.resize(slash + 1);
    }
    auto backend = std::make_unique<WebDavBackend>(std::move(target), options);
    backend->set_shown(std::move(shown));
    if (!backend->fetch(error, nullptr)) return nullptr;
    return backend;
}

}  // namespace tarvek_cli
