// tarvek as mpv's folder model: a C plugin (tarvek.so) that opens folders, local ones and those on
// servers, the way tarvek decides.
//
// mpv runs mpv_open_cplugin on a thread of its own. The plugin hooks on_load, which mpv runs before it
// opens each playlist entry, and looks at the path mpv is about to open:
//   - a folder, local or named by a network URL (is_network_url: sftp, dav(s), http(s)), is reached
//     and listed through the host layer's backends (backend.h), loaded into tarvek with its backend
//     identifier and folder path, and opened as tarvek decides: its entry in the playlist is replaced
//     by the presented files in order, named by the backend (a local path, or a URL mpv plays), with
//     their subtitles (a local Subs folder added to their subtitle search paths; on a server, the
//     Subs folder's matching files given to each by URL, as mpv looks beside local files only), by
//     its cue sheet, or by its subfolders that the hidden-name rules do not hide, in natural order; a
//     local Blu-ray folder is opened as bd:// with bluray-device set to it, one on a server skipped
//     with a message; a folder with nothing to play is left out with a message. Subfolders are
//     expanded as a chain: a folder already met along its chain (by device and inode, or by backend
//     and path) is left out, and the chain stops at MAX_DEPTH folders;
//   - a file, local or a URL, that is the whole playlist gets the other presented files of its
//     folder queued around it, playback staying on it (not for a cue sheet or a cue sheet's audio
//     file, which are an album of their own);
//   - a URL that its server does not list as a folder (a file, a web server without WebDAV, a refused
//     connection) is left to mpv, and one whose server cannot be reached safely (no answer in time, a
//     host key not known, a login refused) is skipped with a message;
//   - anything else (URLs of the other protocols mpv knows, standard input) is left to mpv.
// A folder of files opened, local or on a server, starts at its next up and a show in the season of
// its next up, and what plays is recorded (remember.h): the state store keys them by the backend
// identifier and folder path given to tarvek, so a folder on a server is remembered as a local one is.
// Listing runs on a worker thread while the plugin goes on taking mpv's events; mpv tells a client
// nothing of a quit while its hook holds the load, so the wait also watches mpv's playback-abort and
// cancels the listing when it is set. Paths reach mpv only as command arguments, so every name arrives
// byte for byte. The hook is always continued, on every path out of the handler. loadfile is called
// with named arguments, whose names have stayed the same while its positions changed between releases
// of mpv; entries are moved and removed only once every loadfile has replied, by their playlist entry
// ids and the positions the playlist shows for them just then.
#include "backend.h"
#include "folder.h"
#include "listing.h"
#include "remember.h"
#include "text.h"

#include <mpv/client.h>
#include <tarvek.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using tarvek_cli::escaped;
using tarvek_cli::Folder;

// What the user chose through script-opts (tarvek-KEY=VALUE) or script-opts/tarvek.conf (KEY=VALUE).
struct Options {
    int sort = TARVEK_SORT_NATURAL;
    int desc = 0;
    std::vector<std::string> hide;  // empty: tarvek's default rules
    bool disc = true;
    bool siblings = true;
    int timeout = tarvek_cli::DEFAULT_TIMEOUT_SECONDS;  // seconds, for reaching a server and again for a listing
    bool remember = true;
};

// The values each key takes, the first one being the default.
struct Choice {
    const char *text;
    int value;
};
constexpr Choice SORTS[] = {{"natural", TARVEK_SORT_NATURAL},
                            {"name", TARVEK_SORT_BYTEWISE},
                            {"size", TARVEK_SORT_SIZE},
                            {"date", TARVEK_SORT_MTIME}};
constexpr Choice YES_NO[] = {{"yes", 1}, {"no", 0}};

using tarvek_cli::url_scheme;

// `path`, a local one, as mpv reads it as local: a relative path that mpv would take for a URL
// ("a://b", a folder "a:" holding "b") gets "./" before it.
std::string local_form(const std::string &path) { return url_scheme(path).empty() ? path : "./" + path; }

// Files that mpv reads as playlists: opened alone they stand for the list the user made, so nothing
// is queued around them.
bool is_playlist_file(std::string_view name) {
    static constexpr std::string_view PLAYLISTS[] = {".m3u", ".m3u8", ".pls"};
    for (std::string_view extension : PLAYLISTS) {
        if (name.size() <= extension.size()) continue;
        std::string_view tail = name.substr(name.size() - extension.size());
        bool same = std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        });
        if (same) return true;
    }
    return false;
}

class Plugin {
public:
    explicit Plugin(mpv_handle *mpv)
        : mpv_(mpv), prefix_(std::string(mpv_client_name(mpv)) + "-"),
          remember_(mpv, [this](const std::string &text) { log(text); }) {}

    int run() {
        read_config_file();
        read_protocols();
        if (mpv_hook_add(mpv_, 0, "on_load", 50) < 0 || !remember_.observe()) return -1;
        while (!shutdown_) {
            mpv_event *event = mpv_wait_event(mpv_, remember_.wait_seconds());
            if (event->event_id == MPV_EVENT_SHUTDOWN) break;
            remember_.on_event(*event);
            if (event->event_id == MPV_EVENT_CLIENT_MESSAGE) {
                on_message(*static_cast<mpv_event_client_message *>(event->data));
            } else if (event->event_id == MPV_EVENT_HOOK) {
                // The event is read before anything waits for the next one, which ends its life.
                const auto &hook = *static_cast<mpv_event_hook *>(event->data);
                std::uint64_t id = hook.id;
                bool unload = std::strcmp(hook.name, "on_unload") == 0;
                // Nothing that goes wrong while a path is looked at may keep mpv waiting, or reach mpv's
                // C code as an exception.
                try {
                    if (unload) {
                        remember_.unloading();
                    } else {
                        on_load();
                    }
                } catch (const std::exception &error) {
                    log(std::string("error: ") + error.what());
                }
                mpv_hook_continue(mpv_, id);
            }
            remember_.tick();
        }
        // Where playback stood at quit is written before mpv is let go.
        remember_.finish();
        return 0;
    }

private:
    // MARK: - Messages and options

    // A line in mpv's log and terminal. The client API has no log call of its own; print-text is
    // mpv's info level.
    void log(const std::string &text) {
        std::string line = "tarvek: " + text;
        const char *args[] = {"print-text", line.c_str(), nullptr};
        mpv_command(mpv_, args);
    }

    // A line about the options, logged the first time only: options are read for every folder.
    void warn_once(const std::string &text) {
        if (warned_.insert(text).second) log(text);
    }

    // script-message-to tarvek status: logs what the plugin remembers, for a look at a long session.
    void on_message(const mpv_event_client_message &message) {
        if (message.num_args == 1 && std::strcmp(message.args[0], "status") == 0) {
            log("status: remembers " + std::to_string(added_.size()) + " playlist entries it added");
            log("status: " + remember_.status());
        }
    }

    std::string string_property(const char *name) {
        char *value = mpv_get_property_string(mpv_, name);
        if (!value) return std::string();
        std::string text = value;
        mpv_free(value);
        return text;
    }

    std::int64_t int_property(const char *name, std::int64_t otherwise) {
        std::int64_t value = 0;
        return mpv_get_property(mpv_, name, MPV_FORMAT_INT64, &value) >= 0 ? value : otherwise;
    }

    // Reads script-opts/tarvek.conf from mpv's configuration folders once, as mpv's scripts read
    // theirs: KEY=VALUE lines without the prefix, '#' starting a comment line. With --no-config there
    // is no configuration folder, and mpv's expansion gives no absolute path.
    void read_config_file() {
        std::string wanted = "~~/script-opts/" + std::string(mpv_client_name(mpv_)) + ".conf";
        const char *args[] = {"expand-path", wanted.c_str(), nullptr};
        mpv_node result;
        if (mpv_command_ret(mpv_, args, &result) < 0) return;
        std::string path = result.format == MPV_FORMAT_STRING ? result.u.string : "";
        mpv_free_node_contents(&result);
        if (path.empty() || path[0] != '/') return;
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            std::size_t equals = line.find('=');
            if (equals == std::string::npos) {
                log(escaped(path) + ": a line without '=' is ignored: " + escaped(line));
                continue;
            }
            config_[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }

    // The options in force: the configuration file's, then script-opts over them. Read for each
    // folder, so that script-opts set while mpv runs count.
    Options options() {
        std::map<std::string, std::string> values = config_;
        mpv_node node;
        if (mpv_get_property(mpv_, "script-opts", MPV_FORMAT_NODE, &node) >= 0) {
            if (node.format == MPV_FORMAT_NODE_MAP) {
                for (int i = 0; i < node.u.list->num; ++i) {
                    std::string_view key = node.u.list->keys[i];
                    const mpv_node &value = node.u.list->values[i];
                    if (key.compare(0, prefix_.size(), prefix_) != 0 || value.format != MPV_FORMAT_STRING) continue;
                    values[std::string(key.substr(prefix_.size()))] = value.u.string;
                }
            }
            mpv_free_node_contents(&node);
        }
        Options options;
        for (const auto &[key, value] : values) {
            if (key == "sort") {
                options.sort = choose(key, value, SORTS);
            } else if (key == "desc") {
                options.desc = choose(key, value, YES_NO, 1);
            } else if (key == "disc") {
                options.disc = choose(key, value, YES_NO) != 0;
            } else if (key == "siblings") {
                options.siblings = choose(key, value, YES_NO) != 0;
            } else if (key == "timeout") {
                options.timeout = seconds(key, value);
            } else if (key == "remember") {
                options.remember = choose(key, value, YES_NO) != 0;
            } else if (key == "hide") {
                options.hide = patterns(value);
            } else {
                warn_once("unknown option " + escaped(prefix_ + key) + " is ignored");
            }
        }
        return options;
    }

    // The value of `text` among `choices`, or the default (the first, or `fallback`) after a message.
    template <std::size_t N>
    int choose(const std::string &key, const std::string &text, const Choice (&choices)[N], int position = 0) {
        for (const Choice &choice : choices) {
            if (text == choice.text) return choice.value;
        }
        std::string known;
        for (const Choice &choice : choices) known += std::string(known.empty() ? "" : "|") + choice.text;
        warn_once("bad value \"" + escaped(text, true) + "\" for " + prefix_ + key + " (" + known + "), " +
                  choices[position].text + " is kept");
        return choices[position].value;
    }

    // A number of seconds from 1 to a day, or the default after a message.
    int seconds(const std::string &key, const std::string &text) {
        static constexpr int MOST = 86400;
        int value = 0;
        bool ok = !text.empty() && text.size() <= 5;
        for (char c : text) {
            ok = ok && c >= '0' && c <= '9';
            if (ok) value = value * 10 + (c - '0');
        }
        if (ok && value >= 1 && value <= MOST) return value;
        warn_once("bad value \"" + escaped(text, true) + "\" for " + prefix_ + key + " (seconds, 1 to " +
                  std::to_string(MOST) + "), " + std::to_string(tarvek_cli::DEFAULT_TIMEOUT_SECONDS) + " is kept");
        return tarvek_cli::DEFAULT_TIMEOUT_SECONDS;
    }

    // The patterns of PATTERN;PATTERN, checked by the library; when it refuses them, its defaults.
    std::vector<std::string> patterns(const std::string &text) {
        std::vector<std::string> rules;
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = std::min(text.find(';', start), text.size());
            if (end > start) rules.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (apply_rules(rules) != TARVEK_STATUS_OK) {
            warn_once("bad value \"" + escaped(text, true) + "\" for " + prefix_ + "hide: " + tarvek_last_error() +
                      " (at most " + std::to_string(TARVEK_MAX_RULES) + " patterns of 1 to " +
                      std::to_string(TARVEK_MAX_RULE_LENGTH) + " bytes), the default patterns are kept");
            rules.clear();
        }
        return rules;
    }

    static int apply_rules(const std::vector<std::string> &rules) {
        std::vector<const char *> texts;
        for (const std::string &rule : rules) texts.push_back(rule.c_str());
        return tarvek_set_hidden_rules(texts.data(), static_cast<std::int32_t>(texts.size()));
    }

    // MARK: - Opening

    // The protocols mpv opens, from its protocol-list: a path that begins with one of them and "://" is
    // left to mpv even when a local file of that name exists.
    void read_protocols() {
        std::string list = string_property("protocol-list");
        for (std::size_t start = 0; start < list.size();) {
            std::size_t end = std::min(list.find(',', start), list.size());
            std::string scheme = url_scheme(list.substr(start, end - start) + "://");
            if (!scheme.empty()) protocols_.insert(scheme);
            start = end + 1;
        }
    }

    // Whether `path` is left to mpv: its standard input ("-"), or a URL of a protocol mpv opens. A
    // path that only looks like a URL ("a://b", where mpv knows no protocol "a") may be local. When
    // mpv's protocols are not known, every URL is left to it.
    bool is_url_or_stream(std::string_view path) const {
        if (path == "-") return true;
        std::string scheme = url_scheme(path);
        return !scheme.empty() && (protocols_.empty() || protocols_.count(scheme) > 0);
    }

    // A folder that was opened along a chain of subfolder entries: which folder it is (a local one by
    // its device and inode, whatever path reached it; one on a server by its backend and path) and
    // what it was reached by, as shown.
    struct Visit {
        std::string key;
        std::string path;
    };
    // The folders a subfolder entry was reached through, the outermost first.
    using Chain = std::vector<Visit>;

    // What the plugin knows of a playlist entry it added.
    struct Added {
        // For a subfolder: the folders it was reached through; null for a file.
        std::shared_ptr<const Chain> chain;
        // For an entry of a folder on a server: the backend of that folder, which keeps what logged in
        // to the server, and for a subfolder its name there.
        std::shared_ptr<const tarvek_cli::Backend> parent;
        std::string name;
        // For a file on a server: the URLs of its subtitles in the folder's Subs folder.
        std::vector<std::string> subtitles;
    };

    void on_load() {
        std::string path = string_property("stream-open-filename");
        if (path.empty()) return;
        bool network = tarvek_cli::is_network_url(path);
        if (!network && is_url_or_stream(path)) return;
        std::int64_t position = int_property("playlist-pos", -1);
        std::int64_t entry = position < 0 ? -1 : int_property(("playlist/" + std::to_string(position) + "/id").c_str(), -1);
        auto found = added_.find(entry);
        const Added *added = found == added_.end() ? nullptr : &found->second;
        if (network) {
            open_url(path, entry, position, added);
            return;
        }
        struct stat info;
        if (stat(path.c_str(), &info) != 0) return;
        if (S_ISDIR(info.st_mode)) {
            if (entry < 0) return;
            Visit self{std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino), path};
            std::shared_ptr<const Chain> chain = added ? added->chain : nullptr;
            if (looped(self, chain, entry, position)) return;
            Reached reached;
            if (!reach(reached, local_form(path), nullptr, false)) return;
            if (!reached.backend) {
                log(escaped(path) + ": cannot list the folder: " + reached.error.message);
                return;
            }
            open_folder(reached, escaped(path), entry, position, self, chain);
            return;
        }
        if (!S_ISREG(info.st_mode)) return;
        // A local file whose path mpv would take for a URL is opened as the local file.
        if (path != local_form(path)) mpv_set_property_string(mpv_, "stream-open-filename", local_form(path).c_str());
        remember_.loading(entry);
        if (entry >= 0 && int_property("playlist-count", 0) == 1 && !added) {
            // Given alone by the user: not a file the plugin put in a folder's place.
            Options options = this->options();
            std::size_t slash = path.rfind('/');
            std::string folder_path = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            if (!options.siblings || name.empty() || is_playlist_file(name)) return;
            // The file names go after the folder as given ("." when none was), so that none is ever
            // read as mpv's standard input or a protocol.
            Reached reached;
            if (!reach(reached, local_form(folder_path), nullptr, false) || !reached.backend) return;
            queue_siblings(reached, escaped(path), name, entry, position);
        }
    }

    // An event taken while the hook waits for something else (a listing, the replies to its commands):
    // a status request is answered, and what playback did is seen by the remembering.
    void aside(const mpv_event &event) {
        if (event.event_id == MPV_EVENT_CLIENT_MESSAGE) on_message(*static_cast<mpv_event_client_message *>(event.data));
        remember_.on_event(event);
    }

    // MARK: - Reaching folders

    // What the worker thread found: the folder's backend and its listing, or why there is none. When
    // the text named a file and its folder was reached instead, `name` is the file's name in it.
    struct Reached {
        std::shared_ptr<const tarvek_cli::Backend> backend;  // null when the folder was not listed
        Folder folder;
        tarvek_cli::BackendError error;
        std::string name;
        bool file = false;
    };

    // How a wait for the worker thread ended.
    enum class Wait { DONE, STOPPED, OVERDUE };

    // Runs `work` on a thread of its own, so that mpv's events are still taken meanwhile: the hook holds
    // mpv's loading of the entry, and mpv waits for the plugin. Ends the work early (through cancel_,
    // which the backends check) when mpv shuts down, when the loading of the entry is stopped (quit,
    // or the user going to another entry: mpv's playback-abort), or when `bound` seconds have passed;
    // the thread is always joined before this returns.
    Wait run_worker(const std::function<void()> &work, double bound) {
        std::atomic<bool> done{false};
        cancel_ = false;
        mpv_handle *mpv = mpv_;
        std::thread thread([&work, &done, mpv] {
            try {
                work();
            } catch (const std::exception &) {
                // The work reports its failures in its result; nothing may end the process here.
            }
            done = true;
            mpv_wakeup(mpv);
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
        Wait result = Wait::DONE;
        while (!done) {
            mpv_event *event = mpv_wait_event(mpv_, POLL_SECONDS);
            if (event->event_id == MPV_EVENT_SHUTDOWN) {
                shutdown_ = true;
                result = Wait::STOPPED;
                break;
            }
            aside(*event);
            if (done) break;
            if (stopped()) {
                result = Wait::STOPPED;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                result = Wait::OVERDUE;
                break;
            }
        }
        cancel_ = true;
        thread.join();
        return result;
    }

    // How often a wait looks whether mpv stopped loading the entry, in seconds.
    static constexpr double POLL_SECONDS = 0.1;

    // Reaches and lists on the worker thread the folder `text` names (a local path or a URL), or the
    // subfolder `name` of the folder of `parent` when there is one; when `text` names a file and
    // `parent_of_file` is set, the file's folder. False, after a message, when mpv stopped waiting
    // for it or it took longer than its time bound: the entry is then not opened.
    bool reach(Reached &reached, const std::string &text, const Added *parent, bool parent_of_file) {
        tarvek_cli::BackendOptions backend_options;
        backend_options.timeout_seconds = options().timeout;
        backend_options.cancel = &cancel_;
        std::shared_ptr<const tarvek_cli::Backend> from = parent ? parent->parent : nullptr;
        std::string child = parent ? parent->name : std::string();
        Wait wait = run_worker(
            [&] {
                std::unique_ptr<tarvek_cli::Backend> backend;
                if (from) {
                    backend = from->subfolder(child, reached.error);
                } else {
                    backend = tarvek_cli::open_backend(text, backend_options, reached.error);
                    if (!backend && reached.error.status == tarvek_cli::BackendStatus::NOT_A_FOLDER && parent_of_file) {
                        backend = tarvek_cli::open_parent(text, backend_options, reached.name, reached.error);
                        reached.file = backend != nullptr;
                    }
                }
                if (backend && backend->list(reached.folder, reached.error)) reached.backend = std::move(backend);
            },
            // The backend bounds the connection and the listing each; this bound is only a backstop.
            2.0 * backend_options.timeout_seconds + 5);
        if (wait == Wait::OVERDUE) {
            log(escaped(tarvek_cli::without_password(text)) + ": no answer within " +
                std::to_string(2 * backend_options.timeout_seconds + 5) + " seconds; skipped");
        }
        return wait == Wait::DONE;
    }

    // MARK: - Network folders

    // Whether a URL that no backend listed as a folder stays mpv's to open, for an error of `status`:
    // a file, a scheme this build does not reach, a server that refused the connection (mpv says so
    // itself when it tries), or what a plain web server answers (no WebDAV there). The others (no
    // answer, an unknown or changed host key, no login, ...) skip the entry.
    static bool left_to_mpv(const std::string &scheme, tarvek_cli::BackendStatus status) {
        using tarvek_cli::BackendStatus;
        if (status == BackendStatus::NOT_A_FOLDER || status == BackendStatus::UNSUPPORTED ||
            status == BackendStatus::NETWORK) {
            return true;
        }
        bool web = scheme == "http" || scheme == "https";
        return web && (status == BackendStatus::PROTOCOL || status == BackendStatus::NOT_FOUND ||
                       status == BackendStatus::DENIED || status == BackendStatus::FAILED);
    }

    // The URL `url`, the entry `entry` of the playlist: a file the plugin queued gets what it needs
    // to be opened; anything else is looked at on the server. A folder is opened as a local one is; a
    // file given alone gets its siblings queued around it; a URL that the server does not list as a
    // folder is left to mpv, unless the server could not be reached safely (no answer, an unknown
    // host key, no login): then it is skipped, so that mpv neither hangs on it nor opens it unchecked.
    void open_url(const std::string &url, std::int64_t entry, std::int64_t position, const Added *added) {
        if (added && !added->chain) {
            prepare_file(*added);
            remember_.loading(entry);
            return;
        }
        if (entry < 0) return;
        std::string shown = escaped(tarvek_cli::without_password(url));
        Options options = this->options();
        bool alone = !added && int_property("playlist-count", 0) == 1 && options.siblings;
        Reached reached;
        if (!reach(reached, url, added, alone)) {
            if (!shutdown_ && !stopped()) replace_entry(entry, position, {}, nullptr);
            return;
        }
        if (!reached.backend) {
            if (!added && left_to_mpv(url_scheme(url), reached.error.status)) return;
            log(shown + ": " + reached.error.message + "; skipped");
            replace_entry(entry, position, {}, nullptr);
            return;
        }
        if (reached.file) {
            if (!is_playlist_file(reached.name)) queue_siblings(reached, shown, reached.name, entry, position);
            return;
        }
        const tarvek_cli::Location &where = reached.backend->location();
        Visit self{where.backend + "\n" + where.path, tarvek_cli::without_password(url)};
        std::shared_ptr<const Chain> chain = added ? added->chain : nullptr;
        if (looped(self, chain, entry, position)) return;
        open_folder(reached, shown, entry, position, self, chain);
    }

    // Whether mpv stopped loading the current entry (quit, or another entry chosen).
    bool stopped() {
        int abort = 0;
        return mpv_get_property(mpv_, "playback-abort", MPV_FORMAT_FLAG, &abort) >= 0 && abort;
    }

    // A file on a server that the plugin queued, about to be opened: its subtitles from the Subs
    // folder, and the login to the web server when the backend logs in by a header.
    void prepare_file(const Added &added) {
        if (!added.subtitles.empty()) set_list("file-local-options/sub-files", added.subtitles);
        if (added.parent) {
            std::string authorization = added.parent->http_authorization();
            if (!authorization.empty()) set_list("file-local-options/http-header-fields", {"Authorization: " + authorization});
        }
    }

    // Sets a list option to `items`, each as it is: no separator in them is read.
    void set_list(const char *name, const std::vector<std::string> &items) {
        std::vector<mpv_node> values;
        for (const std::string &item : items) values.push_back(string_node(item.c_str()));
        mpv_node_list list{static_cast<int>(values.size()), values.data(), nullptr};
        mpv_node node;
        node.format = MPV_FORMAT_NODE_ARRAY;
        node.u.list = &list;
        if (mpv_set_property(mpv_, name, MPV_FORMAT_NODE, &node) < 0) log(std::string("cannot set ") + name);
    }

    // The subtitles in the Subs folder of the server's folder `reached` for each file of `names`:
    // those whose names begin with the file's name without its extension and a '.', as mpv matches
    // subtitles to a local file (sub-auto=exact). mpv looks for subtitles beside a local file only, so
    // they are given to each file by URL.
    std::vector<std::vector<std::string>> server_subtitles(const Reached &reached, const std::vector<std::string_view> &names,
                                                           const std::string &shown) {
        std::vector<std::vector<std::string>> subtitles(names.size());
        std::int32_t subs = tarvek_subs_folder_index();
        if (subs < 0) return subtitles;
        std::string subs_name;
        std::int32_t listed = 0;
        for (std::size_t i = 0; i < reached.folder.entries.size() && subs_name.empty(); ++i) {
            if (!reached.folder.entries[i].listed()) continue;
            if (listed++ == subs) subs_name = reached.folder.name(i);
        }
        Added parent{nullptr, reached.backend, subs_name, {}};
        Reached found;
        if (subs_name.empty() || !reach(found, std::string(), &parent, false)) return subtitles;
        if (!found.backend) {
            log(shown + ": cannot list its Subs folder: " + found.error.message);
            return subtitles;
        }
        for (std::size_t i = 0; i < found.folder.entries.size(); ++i) {
            const tarvek_cli::Entry &entry = found.folder.entries[i];
            std::string_view name = found.folder.name(i);
            if (entry.type != tarvek_cli::TYPE_FILE || tarvek_classify(found.folder.c_name(i)) != TARVEK_KIND_SUBTITLE) continue;
            for (std::size_t k = 0; k < names.size(); ++k) {
                std::string_view base = names[k].substr(0, std::min(names[k].rfind('.'), names[k].size()));
                if (name.size() > base.size() + 1 && name.compare(0, base.size(), base) == 0 && name[base.size()] == '.') {
                    subtitles[k].push_back(found.backend->child(name));
                }
            }
        }
        return subtitles;
    }

    // MARK: - Opening a folder

    // Loads the listed folder of `reached` into tarvek under the options' rules, the view in listing
    // order, logging the names left out. False, after a message unless `quiet`, when tarvek cannot
    // take it.
    bool load(const Reached &reached, const std::string &shown, const Options &options, Folder &folder, bool quiet) {
        if (folder.left_out > 0) {
            std::string names;
            for (const std::string &name : folder.left_out_first) {
                names += (names.empty() ? "\"" : ", \"") + escaped(name, true) + "\"";
            }
            std::size_t more = folder.left_out - folder.left_out_first.size();
            if (more > 0) names += " and " + std::to_string(more) + " more";
            std::string why = reached.backend->local()
                                  ? " with a '\\' or not valid UTF-8: "
                                  : " that cannot name a file (with a '/', '\\' or NUL, empty, \".\" or \"..\", not valid "
                                    "UTF-8, or too long): ";
            log(shown + ": left out " + std::to_string(folder.left_out) + (folder.left_out == 1 ? " name" : " names") + why +
                names);
        }
        if (folder.count() > TARVEK_MAX_ITEMS) {
            if (!quiet) {
                log(shown + ": " + std::to_string(folder.count()) + " files and folders, more than the " +
                    std::to_string(TARVEK_MAX_ITEMS) + " tarvek takes; left to mpv");
            }
            return false;
        }
        const tarvek_cli::Location &where = reached.backend->location();
        int status = apply_rules(options.hide);
        if (status == TARVEK_STATUS_OK) status = tarvek_set_backend_id(where.backend.c_str());
        if (status == TARVEK_STATUS_OK) status = tarvek_set_folder_path(where.path.c_str());
        if (status == TARVEK_STATUS_OK) {
            tarvek_cli::write_listing_into(folder);
            status = tarvek_load_listing(folder.names.c_str());
            if (status != TARVEK_STATUS_OK) {
                if (!quiet) log(shown + ": " + tarvek_cli::refusal_reason(folder.names.c_str(), status));
                return false;
            }
            tarvek_cli::end_names_in_place(folder);
        }
        if (status != TARVEK_STATUS_OK) {
            if (!quiet) log(shown + ": " + tarvek_last_error());
            return false;
        }
        return true;
    }

    // How many folders of nothing but subfolders a chain goes through at most: past them, subfolders
    // are not queued. Real collections nest a handful deep; the bound stops what the device and inode
    // check cannot see (a file system whose inode numbers are not stable, a server's links).
    static constexpr std::size_t MAX_DEPTH = 16;

    // Whether the folder `self` is one that `chain` went through already: then, after a message, its
    // entry is removed.
    bool looped(const Visit &self, const std::shared_ptr<const Chain> &chain, std::int64_t entry, std::int64_t position) {
        if (!chain) return false;
        for (const Visit &above : *chain) {
            if (above.key == self.key) {
                log(escaped(self.path) + ": skipped: it is " + escaped(above.path) +
                    " again, a folder it was reached through (a link back to it)");
                replace_entry(entry, position, {}, nullptr);
                return true;
            }
        }
        return false;
    }

    // The folder listed in `reached` is the entry `entry` of the playlist; `chain` the folders it was
    // reached through when it is one of the subfolders queued for another folder, else null.
    void open_folder(Reached &reached, const std::string &shown, std::int64_t entry, std::int64_t position,
                     const Visit &self, const std::shared_ptr<const Chain> &chain) {
        Options options = this->options();
        Folder &folder = reached.folder;
        if (!load(reached, shown, options, folder, false)) return;
        const tarvek_cli::Backend &backend = *reached.backend;

        int action = tarvek_decide(options.disc ? 1 : 0);
        if (action == TARVEK_OPEN_DISC) {
            if (!backend.local()) {
                log(shown + ": a Blu-ray folder on a server: mpv opens Blu-ray discs from local folders only; skipped");
                replace_entry(entry, position, {}, nullptr);
                return;
            }
            if (mpv_set_property_string(mpv_, "file-local-options/bluray-device", tarvek_folder_path()) < 0 ||
                mpv_set_property_string(mpv_, "stream-open-filename", "bd://") < 0) {
                log(shown + ": cannot open the folder as a Blu-ray disc");
                return;
            }
            log(shown + ": opening the Blu-ray disc");
            return;
        }
        if (action == TARVEK_OPEN_CUE) {
            // The first visible cue sheet in listing order, as the decision found it: the view is
            // still in listing order.
            for (std::int32_t i = 0; i < tarvek_count(); ++i) {
                if (tarvek_kind(i) == TARVEK_KIND_CUE) {
                    keep_backend(replace_entry(entry, position, {backend.child(tarvek_name(i))}, nullptr), reached.backend);
                    return;
                }
            }
        }
        if (action == TARVEK_OPEN_FILES && tarvek_sort(options.sort, options.desc) == TARVEK_STATUS_OK &&
            tarvek_count() > 0) {
            std::vector<std::string> files;
            std::vector<std::string_view> names;
            files.reserve(static_cast<std::size_t>(tarvek_count()));
            for (std::int32_t i = 0; i < tarvek_count(); ++i) {
                files.push_back(backend.child(tarvek_name(i)));
                names.emplace_back(tarvek_name(i));
            }
            const char *subs = backend.local() && tarvek_subs_folder_index() >= 0 ? "Subs" : nullptr;
            std::vector<std::vector<std::string>> subtitles;
            if (!backend.local()) subtitles = server_subtitles(reached, names, shown);
            // Its next up is looked up while the files are appended, and played first.
            auto opening = remember_.open_files(options.remember);
            std::vector<std::int64_t> ids = replace_entry(entry, position, files, subs, [&] { return remember_.start_of(opening); });
            remember_.track(opening, ids);
            keep_backend(ids, reached.backend, &subtitles);
            return;
        }
        // Nothing to play in the folder itself (also when its only visible files are pictures or
        // subtitles): its subfolders that the hidden-name rules do not hide, each opened the same way
        // when it is reached; a show's extras and specials after its seasons.
        const tarvek_cli::Location &where = backend.location();
        std::vector<std::uint32_t> subfolders = visible_subfolders(folder, shown);
        std::stable_sort(subfolders.begin(), subfolders.end(), [&folder](std::uint32_t a, std::uint32_t b) {
            return tarvek_natural_cmp(folder.c_name(a), folder.c_name(b)) < 0;
        });
        std::stable_partition(subfolders.begin(), subfolders.end(),
                              [&folder](std::uint32_t i) { return !tarvek_mpv::is_extras_folder(folder.name(i)); });
        std::vector<std::string> paths;
        for (std::uint32_t i : subfolders) paths.push_back(backend.child(folder.name(i)));
        std::size_t depth = chain ? chain->size() : 0;
        if (paths.empty()) {
            log(shown + ": nothing to play (no media file, disc or subfolder); skipped");
        } else if (depth >= MAX_DEPTH) {
            log(shown + ": skipped: its subfolders would be " + std::to_string(MAX_DEPTH + 1) +
                " levels of folders below " + escaped(chain->front().path) + ", and at most " +
                std::to_string(MAX_DEPTH) + " are opened");
            paths.clear();
        }
        // It starts in the subfolder that holds its next up, looked up while they are appended.
        std::vector<std::string> names;
        if (!paths.empty()) {
            for (std::uint32_t i : subfolders) names.emplace_back(folder.name(i));
        }
        auto recorded = remember_.look_below(options.remember, where.backend, where.path, names);
        auto below = std::make_shared<Chain>(chain ? *chain : Chain());
        below->push_back(self);
        std::vector<std::int64_t> ids =
            replace_entry(entry, position, paths, nullptr, [&] { return remember_.start_below(recorded); });
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (ids[k] < 0) continue;
            Added &added = added_[ids[k]];
            added.chain = below;
            if (!backend.local()) {
                // Reached again through this folder's backend, which keeps what logged in to it.
                added.parent = reached.backend;
                added.name = folder.name(subfolders[k]);
            }
        }
    }

    // Remembers the server's backend (and each file's subtitles, when given) for the entries `ids`
    // the plugin added for the files of a folder there.
    void keep_backend(const std::vector<std::int64_t> &ids, const std::shared_ptr<const tarvek_cli::Backend> &backend,
                  const std::vector<std::vector<std::string>> *subtitles = nullptr) {
        if (backend->local()) return;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (ids[k] < 0) continue;
            Added &added = added_[ids[k]];
            added.parent = backend;
            if (subtitles && k < subtitles->size()) added.subtitles = (*subtitles)[k];
        }
    }

    // The positions in `folder` of its subfolders that the hidden-name rules in force do not hide.
    // The library judges files only, so the names are loaded as a listing of files (replacing the
    // folder's own listing) and counted: all at once, and split in halves where some are hidden.
    std::vector<std::uint32_t> visible_subfolders(const Folder &folder, const std::string &shown) {
        std::vector<std::uint32_t> subfolders;
        for (std::size_t i = 0; i < folder.entries.size(); ++i) {
            if (folder.entries[i].folder) subfolders.push_back(static_cast<std::uint32_t>(i));
        }
        if (subfolders.empty()) return subfolders;
        std::vector<bool> hidden(folder.entries.size(), false);
        std::int64_t visible = tarvek_cli::visible_among(folder, subfolders.data(), subfolders.size());
        if (visible < 0 || !tarvek_cli::find_hidden(folder, subfolders.data(), subfolders.size(), visible,
                                                          [&hidden](std::uint32_t i) { hidden[i] = true; })) {
            log(shown + ": cannot tell which subfolders are hidden (" + tarvek_last_error() + "); all are queued");
            return subfolders;
        }
        subfolders.erase(std::remove_if(subfolders.begin(), subfolders.end(), [&hidden](std::uint32_t i) { return hidden[i]; }),
                         subfolders.end());
        return subfolders;
    }

    // The one file `name` given, the entry `entry`, whose folder `reached` lists: the other presented
    // files of its folder are queued before and after it in the view's order. A file the view leaves
    // out (hidden, or not a media file) has no place in that order, so nothing is queued for it; nor
    // for a cue sheet or the audio file of one, which stand for an album of their own, played by the
    // cue sheet.
    void queue_siblings(Reached &reached, const std::string &shown, const std::string &name, std::int64_t entry,
                        std::int64_t position) {
        Options options = this->options();
        Folder &folder = reached.folder;
        if (!load(reached, shown, options, folder, true) || tarvek_sort(options.sort, options.desc) != TARVEK_STATUS_OK) {
            return;
        }
        const tarvek_cli::Backend &backend = *reached.backend;
        std::int32_t chosen = -1;
        for (std::int32_t i = 0; i < tarvek_count() && chosen < 0; ++i) {
            if (name == tarvek_name(i)) chosen = i;
        }
        std::set<std::string_view> album_audio = cue_audio_names(folder);
        if (chosen < 0 || tarvek_count() < 2 || tarvek_kind(chosen) == TARVEK_KIND_CUE || album_audio.count(name) > 0) {
            return;
        }
        // A cue sheet's audio file is left out: the sheet plays it.
        std::vector<std::string> others;
        std::vector<std::string_view> names{tarvek_name(chosen)};
        std::vector<std::size_t> others_at;  // their presented positions
        std::size_t before_chosen = 0;
        for (std::int32_t i = 0; i < tarvek_count(); ++i) {
            if (i == chosen || album_audio.count(tarvek_name(i)) > 0) continue;
            others.push_back(backend.child(tarvek_name(i)));
            names.emplace_back(tarvek_name(i));
            others_at.push_back(static_cast<std::size_t>(i));
            before_chosen += i < chosen;
        }
        if (others.empty()) return;
        const char *subs = backend.local() && tarvek_subs_folder_index() >= 0 ? "Subs" : nullptr;
        std::vector<std::vector<std::string>> subtitles;
        if (!backend.local()) subtitles = server_subtitles(reached, names, shown);
        if (shutdown_) return;
        std::vector<std::int64_t> presented(static_cast<std::size_t>(tarvek_count()), -1);
        presented[static_cast<std::size_t>(chosen)] = entry;
        // Played as the person chose, from where they chose; what plays is recorded all the same.
        auto opening = remember_.open_files(options.remember);
        std::int64_t before = int_property("playlist-count", -1);
        std::vector<std::int64_t> ids = append(others, subs);
        for (std::size_t k = 0; k < ids.size(); ++k) presented[others_at[k]] = ids[k];
        remember_.track(opening, presented);
        if (shutdown_) return;
        if (!backend.local()) {
            // The chosen file's own subtitles and login go to it now: it is being opened.
            Added chosen_file{nullptr, reached.backend, std::string(), subtitles.empty() ? std::vector<std::string>() : subtitles[0]};
            prepare_file(chosen_file);
            if (!subtitles.empty()) subtitles.erase(subtitles.begin());
            keep_backend(ids, reached.backend, &subtitles);
        }
        // The chosen entry goes before the first file after it in the view, or last.
        std::vector<std::int64_t> added = without_refused(ids);
        std::size_t first_after = 0;
        for (std::size_t k = 0; k < before_chosen && k < ids.size(); ++k) first_after += ids[k] >= 0;
        Layout now;
        if (!layout(entry, position, before, added, now)) return;
        std::vector<Command> commands;
        if (!now.in_order) {
            log(shown + ": the playlist changed meanwhile; the files of its folder are left where they are");
        } else {
            std::size_t to = first_after < now.placed.size() ? now.placed[first_after] : now.count;
            if (to != now.at + 1) commands.push_back({"playlist-move", std::to_string(now.at), std::to_string(to)});
        }
        if (subs) commands.push_back({"change-list", "file-local-options/sub-file-paths", "append", subs});
        run_all(commands);
    }

    // The names of the audio files of the cue sheets that the view shows (the view of `folder`).
    static std::set<std::string_view> cue_audio_names(const Folder &folder) {
        std::set<std::string_view> cue_sheets, audio_files;
        for (std::int32_t i = 0; i < tarvek_count(); ++i) {
            if (tarvek_kind(i) == TARVEK_KIND_CUE) cue_sheets.insert(tarvek_name(i));
        }
        if (cue_sheets.empty()) return audio_files;
        // Listing positions are the positions among the listed entries, in the folder's order.
        std::vector<std::uint32_t> listed;
        for (std::size_t i = 0; i < folder.entries.size(); ++i) {
            if (folder.entries[i].listed()) listed.push_back(static_cast<std::uint32_t>(i));
        }
        for (std::size_t position = 0; position < listed.size(); ++position) {
            if (cue_sheets.count(folder.name(listed[position])) == 0) continue;
            std::int32_t audio = tarvek_cue_audio_index(static_cast<std::int32_t>(position));
            if (audio >= 0 && static_cast<std::size_t>(audio) < listed.size()) {
                audio_files.insert(folder.name(listed[static_cast<std::size_t>(audio)]));
            }
        }
        return audio_files;
    }

    // MARK: - Playlist changes

    using Command = std::vector<std::string>;

    // The playlist's entry ids in order, as it is now.
    std::vector<std::int64_t> playlist_ids() {
        std::vector<std::int64_t> ids;
        mpv_node node;
        if (mpv_get_property(mpv_, "playlist", MPV_FORMAT_NODE, &node) < 0) return ids;
        if (node.format == MPV_FORMAT_NODE_ARRAY) {
            ids.reserve(static_cast<std::size_t>(node.u.list->num));
            for (int i = 0; i < node.u.list->num; ++i) {
                const mpv_node &item = node.u.list->values[i];
                std::int64_t id = -1;
                if (item.format == MPV_FORMAT_NODE_MAP) {
                    for (int k = 0; k < item.u.list->num; ++k) {
                        if (std::strcmp(item.u.list->keys[k], "id") == 0 && item.u.list->values[k].format == MPV_FORMAT_INT64) {
                            id = item.u.list->values[k].u.int64;
                        }
                    }
                }
                ids.push_back(id);
            }
        }
        mpv_free_node_contents(&node);
        return ids;
    }

    static std::ptrdiff_t position_of(const std::vector<std::int64_t> &playlist, std::int64_t id) {
        auto found = std::find(playlist.begin(), playlist.end(), id);
        return found == playlist.end() ? -1 : found - playlist.begin();
    }

    // Where things stand in the playlist once the plugin's entries were appended: the position of the
    // entry they replace or follow, the positions of the new entries, of the others after that entry,
    // the count, and whether the new entries stand in the order they were given.
    struct Layout {
        std::size_t at = 0;
        std::vector<std::size_t> placed, followers;
        std::size_t count = 0;
        bool in_order = true;
        std::vector<std::int64_t> ids;  // the playlist's ids, when they were read
    };

    // The layout after `added` (ids, in order) were appended to a playlist of `before` entries in which
    // `entry` stood at `position`. When the playlist shows exactly that (its count, `entry` where it
    // was, the first and last new entries at its end) it is read from those few properties; otherwise
    // from the whole playlist, as another client changed it meanwhile. False when `entry` is gone.
    bool layout(std::int64_t entry, std::int64_t position, std::int64_t before, const std::vector<std::int64_t> &added,
                Layout &out) {
        std::int64_t count = int_property("playlist-count", -1);
        auto id_at = [this](std::int64_t i) { return int_property(("playlist/" + std::to_string(i) + "/id").c_str(), -1); };
        if (position >= 0 && before >= 0 && count == before + static_cast<std::int64_t>(added.size()) && id_at(position) == entry &&
            (added.empty() || (id_at(before) == added.front() && id_at(count - 1) == added.back()))) {
            out.at = static_cast<std::size_t>(position);
            out.count = static_cast<std::size_t>(count);
            for (std::int64_t i = position + 1; i < before; ++i) out.followers.push_back(static_cast<std::size_t>(i));
            for (std::int64_t i = before; i < count; ++i) out.placed.push_back(static_cast<std::size_t>(i));
            return true;
        }
        out.ids = playlist_ids();
        std::ptrdiff_t at = position_of(out.ids, entry);
        if (at < 0) return false;
        out.at = static_cast<std::size_t>(at);
        out.count = out.ids.size();
        std::unordered_set<std::int64_t> new_ids(added.begin(), added.end());
        for (std::size_t i = out.at + 1; i < out.ids.size(); ++i) {
            (new_ids.count(out.ids[i]) ? out.placed : out.followers).push_back(i);
        }
        for (std::size_t k = 0; k < added.size(); ++k) {
            if (k >= out.placed.size() || out.ids[out.placed[k]] != added[k]) out.in_order = false;
        }
        return true;
    }

    static std::vector<std::int64_t> without_refused(const std::vector<std::int64_t> &ids) {
        std::vector<std::int64_t> kept;
        for (std::int64_t id : ids) {
            if (id >= 0) kept.push_back(id);
        }
        return kept;
    }

    // Puts `paths` in place of the playlist entry `entry` (the one being loaded, at `position`) and
    // removes it, so that mpv goes on with the first of them, or with the next entry when there are
    // none; or with the one at the position `start()` gives once they are appended, when it gives one
    // past the first. The paths are appended; once all are there, either they or the entries after the
    // removed one are moved, whichever are fewer. Gives the new entries' ids in the order of `paths`
    // (-1 for one mpv refused).
    std::vector<std::int64_t> replace_entry(std::int64_t entry, std::int64_t position, const std::vector<std::string> &paths,
                                            const char *subs, const std::function<std::ptrdiff_t()> &start = {}) {
        std::int64_t before = int_property("playlist-count", -1);
        std::vector<std::int64_t> ids = append(paths, subs);
        if (shutdown_) return ids;
        std::vector<std::int64_t> added = without_refused(ids);
        Layout now;
        if (!layout(entry, position, before, added, now)) return ids;  // another client removed it meanwhile
        std::vector<Command> commands;
        if (now.in_order && now.followers.size() <= now.placed.size()) {
            // Unless they are all behind the new entries already, the entries after the folder's that
            // are not new go to the end, each in turn, so that they keep their order.
            if (!now.placed.empty() && !now.followers.empty() && now.followers.front() < now.placed.back()) {
                std::size_t moved = 0;
                for (std::size_t i : now.followers) {
                    commands.push_back({"playlist-move", std::to_string(i - moved), std::to_string(now.count)});
                    ++moved;
                }
            }
        } else if (now.in_order) {
            // Each new entry goes forward to its place after the folder's entry, in turn; those behind
            // it keep their positions meanwhile.
            for (std::size_t k = 0; k < now.placed.size(); ++k) {
                if (now.placed[k] != now.at + 1 + k) {
                    commands.push_back({"playlist-move", std::to_string(now.placed[k]), std::to_string(now.at + 1 + k)});
                }
            }
        } else {
            // The same, for new entries that another client reordered: their positions followed as they move.
            std::vector<std::int64_t> order = now.ids;
            std::size_t target = now.at + 1;
            for (std::int64_t id : added) {
                std::size_t from = target;
                while (from < order.size() && order[from] != id) ++from;
                if (from == order.size()) continue;
                if (from != target) {
                    commands.push_back({"playlist-move", std::to_string(from), std::to_string(target)});
                    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
                    order.insert(order.begin() + static_cast<std::ptrdiff_t>(target), id);
                }
                ++target;
            }
        }
        commands.push_back({"playlist-remove", std::to_string(now.at)});
        // The new entries stand from the removed one's position on, in order: mpv plays the chosen one
        // in place of the first, which it never opens.
        std::ptrdiff_t chosen = start ? start() : -1;
        if (chosen > 0 && static_cast<std::size_t>(chosen) < ids.size() && ids[static_cast<std::size_t>(chosen)] >= 0) {
            std::size_t rank = 0;
            for (std::ptrdiff_t k = 0; k < chosen; ++k) rank += ids[static_cast<std::size_t>(k)] >= 0;
            commands.push_back({"playlist-play-index", std::to_string(now.at + rank)});
        }
        run_all(commands);
        return ids;
    }

    // Appends `paths` to the playlist with loadfile, with the Subs folder `subs` (or none) added to
    // each one's subtitle search paths, and waits for every reply. The new entries' ids, in the order
    // of `paths` (-1 for one mpv refused), are remembered as the plugin's.
    std::vector<std::int64_t> append(const std::vector<std::string> &paths, const char *subs) {
        prune();
        std::vector<std::int64_t> ids(paths.size(), -1);
        send_all(
            paths.size(),
            [&](std::size_t i, std::uint64_t userdata) {
                // loadfile's arguments by name: mpv 0.38 put an index before the options.
                mpv_node option_value = string_node(subs ? subs : "");
                char option_key[] = "sub-file-paths-append";
                char *option_keys[] = {option_key};
                mpv_node_list option_list{subs ? 1 : 0, &option_value, option_keys};
                mpv_node values[4] = {string_node("loadfile"), string_node(paths[i].c_str()), string_node("append"), {}};
                values[3].format = MPV_FORMAT_NODE_MAP;
                values[3].u.list = &option_list;
                char name[] = "name", url[] = "url", flags[] = "flags", options[] = "options";
                char *keys[] = {name, url, flags, options};
                mpv_node_list list{4, values, keys};
                mpv_node command;
                command.format = MPV_FORMAT_NODE_MAP;
                command.u.list = &list;
                return mpv_command_node_async(mpv_, userdata, &command);
            },
            [&](std::size_t i, const mpv_node &result) {
                if (result.format != MPV_FORMAT_NODE_MAP) return;
                for (int k = 0; k < result.u.list->num; ++k) {
                    const mpv_node &value = result.u.list->values[k];
                    if (std::strcmp(result.u.list->keys[k], "playlist_entry_id") == 0 && value.format == MPV_FORMAT_INT64) {
                        ids[i] = value.u.int64;
                    }
                }
            },
            [&](std::size_t i) { return "loadfile " + escaped(paths[i]); });
        for (std::int64_t id : ids) {
            if (id >= 0) added_.emplace(id, Added());
        }
        return ids;
    }

    // Keeps the ids the plugin remembers few: when they have grown to twice as many as after the last
    // pruning (before more are added), those no longer in the playlist are forgotten.
    void prune() {
        static constexpr std::size_t AT_LEAST = 256;
        if (added_.size() <= 2 * std::max(pruned_size_, AT_LEAST)) return;
        std::vector<std::int64_t> playlist = playlist_ids();
        std::unordered_set<std::int64_t> present(playlist.begin(), playlist.end());
        for (auto i = added_.begin(); i != added_.end();) {
            i = present.count(i->first) ? std::next(i) : added_.erase(i);
        }
        remember_.keep_only(present);
        pruned_size_ = added_.size();
    }

    static mpv_node string_node(const char *text) {
        mpv_node node;
        node.format = MPV_FORMAT_STRING;
        node.u.string = const_cast<char *>(text);
        return node;
    }

    // Runs the commands in order without waiting for each.
    void run_all(const std::vector<Command> &commands) {
        std::vector<const char *> args;
        send_all(
            commands.size(),
            [&](std::size_t i, std::uint64_t userdata) {
                args.clear();
                for (const std::string &arg : commands[i]) args.push_back(arg.c_str());
                args.push_back(nullptr);
                return mpv_command_async(mpv_, userdata, args.data());
            },
            [](std::size_t, const mpv_node &) {},
            [&](std::size_t i) {
                const Command &failed = commands[i];
                std::string text = escaped(failed[0]);
                for (std::size_t k = 1; k < failed.size(); ++k) text += " " + escaped(failed[k]);
                return text;
            });
    }

    // Sends `total` commands (send(i, userdata) sends the i-th) without waiting for each: mpv runs them
    // one after the other while the hook holds the load. Their replies come back as events, each
    // handed to reply(i, result), and a client's event queue holds 1000, so at most WINDOW are in
    // flight. A failed command is reported once (described by describe(i)); when one cannot even be
    // sent, the rest are not. Returns when every reply is in, or when mpv shuts down.
    template <typename Send, typename Reply, typename Describe>
    void send_all(std::size_t total, Send send, Reply reply, Describe describe) {
        static constexpr std::size_t WINDOW = 256;
        std::size_t sent = 0, replies = 0;
        bool reported = false;
        while (replies < total) {
            while (sent < total && sent - replies < WINDOW) {
                if (send(sent, next_userdata_ + sent) < 0) {
                    log("cannot send " + describe(sent) + " to mpv; the playlist is left incomplete");
                    total = sent;
                    break;
                }
                ++sent;
            }
            if (replies == total) break;
            mpv_event *event = mpv_wait_event(mpv_, -1);
            if (event->event_id == MPV_EVENT_SHUTDOWN) {
                shutdown_ = true;
                return;
            }
            if (event->event_id != MPV_EVENT_COMMAND_REPLY) {
                aside(*event);
                continue;
            }
            if (event->reply_userdata < next_userdata_ || event->reply_userdata >= next_userdata_ + sent) continue;
            ++replies;
            auto i = static_cast<std::size_t>(event->reply_userdata - next_userdata_);
            reply(i, static_cast<mpv_event_command *>(event->data)->result);
            if (event->error < 0 && !reported) {
                log(describe(i) + ": " + mpv_error_string(event->error));
                reported = true;
            }
        }
        next_userdata_ += sent;
    }

    mpv_handle *mpv_;
    // Set to end the worker's connection or listing early. The backends the plugin keeps (for the
    // subfolders and files it queued) hold on to it, so it lives as long as the plugin.
    std::atomic<bool> cancel_{false};
    std::string prefix_;  // the client's name and '-': the prefix of its keys in script-opts
    std::map<std::string, std::string> config_;
    std::set<std::string> protocols_;  // the protocols mpv opens, in lower case
    std::set<std::string> warned_;     // the lines about options logged so far
    // The playlist entries the plugin added, with the chain of folders of those that are subfolders
    // (null for files), and how many were left at the last pruning.
    std::unordered_map<std::int64_t, Added> added_;
    std::size_t pruned_size_ = 0;
    std::uint64_t next_userdata_ = 1;  // the reply_userdata of the next command sent
    bool shutdown_ = false;
    tarvek_mpv::Remember remember_;  // last: made after the rest, and finished before
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int mpv_open_cplugin(mpv_handle *handle) {
    try {
        Plugin plugin(handle);
        return plugin.run();
    } catch (const std::exception &) {
        return -1;
    }
}
