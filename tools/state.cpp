// The command-line host's use of the state store (host/state.h): the marks of browse and the members it
// adds to its document, and the history, forget and state commands. A build without the store
// (TARVEK_STATE off, as on Windows) answers the commands that need it with one message. (The store's
// Progress and the console's are two things of one name: this file writes through program.h alone.)
#include "program.h"

#include "folder.h"
#include "input.h"
#include "listing.h"
#include "text.h"

#include <tarvek.h>
#include <yyjson.h>

#if defined(TARVEK_STATE)
#include "state.h"
#endif

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvek_cli {

#if defined(TARVEK_STATE)

namespace {

// The --state file when one was given, else the store's default file; browse and the commands read
// the same file through this.
std::string state_file(const Options &options) { return options.state_given ? options.state : StateStore::default_file(); }

// Opens the store for a command that needs it; says why not and returns false when it cannot.
bool open_store(const Options &options, StateStore &store) {
    std::string file = state_file(options), notice, problem;
    bool opened = store.open(file, notice, problem);
    // A notice is shown as a warning even when the store opens; the problem is reported only when
    // opening fails.
    if (!notice.empty()) message("warning: " + escaped(notice));
    if (!opened) message(escaped(problem));
    return opened;
}

// A folder path as browse gives it: absolute, links resolved, or when the folder is gone (moved, a
// share unmounted) made absolute from the working folder as typed.
std::string folder_path_of(const std::string &dir) {
    std::string absolute;
    // When absolute_path resolves the folder, its answer is used as it stands.
    if (absolute_path(dir, absolute)) return absolute;
    // A path that is already absolute but cannot be resolved is kept as typed, links and all.
    if (!dir.empty() && dir[0] == '/') return dir;
    std::vector<char> cwd(4096);
    // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles (4096, 8192,
    // …) until the path fits; any other error gives back dir unchanged.
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) return dir;
        cwd.resize(cwd.size() * 2);
    }
    std::string base = cwd.data();
    // With working folder "/home/u", "music" gives "/home/u/music" and "." gives "/home/u/"; a
    // working folder of "/" gets no second slash.
    return base + (base.back() == '/' ? "" : "/") + (dir == "." ? "" : dir);
}

// Minutes only: 90,000 ms is 90 seconds after the epoch. "-" stands for a time that local_time_of
// cannot convert or that strftime cannot fit in 32 bytes.
std::string time_text(std::int64_t ms) {
    struct tm parts;
    char text[32];
    std::int64_t seconds = ms / 1000;
    if (!local_time_of(static_cast<std::time_t>(seconds), parts) ||
        !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts)) {
        return "-";
    }
    return text;
}

}  // namespace

// The build without the store answers false, so callers can tell the two builds apart.
bool state_available() { return true; }

void BrowseState::read(const Options &options, const std::string &shown_dir) {
    std::string file = state_file(options);
    // Browsing makes no database: without one, nothing was ever recorded.
    struct stat info;
    // open stays false here, so mark gives "" for every item and add_to adds nothing.
    if (file.empty() || stat(file.c_str(), &info) != 0) return;
    StateStore store;
    std::string notice, problem;
    bool opened = store.open(file, notice, problem);
    if (!notice.empty()) message("warning: " + escaped(notice));
    if (!opened) {
        // A store that will not open only costs the marks: browse still shows the folder.
        message("warning: " + shown_dir + ": shown without what was played: " + escaped(problem));
        return;
    }
    std::string folder_key = folder_resume_key();
    std::vector<ItemState> found;
    // found holds one ItemState per presented item, in the view's order; states keeps that order,
    // so mark and add_to index it by the same view positions.
    if (!store.lookup(folder_key, PresentedItems(), found, problem)) {
        message("warning: " + shown_dir + ": shown without what was played: " + escaped(problem));
        return;
    }
    // open is set only after a successful lookup, so a failed lookup leaves the view without
    // marks.
    open = true;
    // A negative next means nothing is next up; add_to writes it as null.
    next = next_up(found);
    states.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        Mark &mark = states[i];
        mark.known = found[i].known;
        mark.played = found[i].played;
        mark.play_count = found[i].play_count;
        mark.position = found[i].position;
        mark.duration = found[i].duration;
        mark.last_played_ms = found[i].last_played_ms;
    }
}

int history(const Options &options) {
    StateStore store;
    if (!open_store(options, store)) return EXIT_FAILED;
    std::vector<FolderRecord> folders;
    std::string problem;
    // options.limit goes to the store unchanged, which decides how many folders come back.
    if (!store.history(options.limit, folders, problem)) {
        message(escaped(problem));
        return EXIT_FAILED;
    }
    // A JSON array with one object per folder; an empty next_up is written as null rather than "".
    if (options.json) {
        std::unique_ptr<yyjson_mut_doc, MutDocFree> doc(yyjson_mut_doc_new(nullptr));
        yyjson_mut_val *root = yyjson_mut_arr(doc.get());
        yyjson_mut_doc_set_root(doc.get(), root);
        for (const FolderRecord &f : folders) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc.get(), root);
            yyjson_mut_obj_add_strncpy(doc.get(), o, "backend", f.backend.data(), f.backend.size());
            yyjson_mut_obj_add_strncpy(doc.get(), o, "path", f.path.data(), f.path.size());
            yyjson_mut_obj_add_strncpy(doc.get(), o, "resume_key", f.resume_key.data(), f.resume_key.size());
            yyjson_mut_obj_add_int(doc.get(), o, "last_played_ms", f.last_played_ms);
            if (f.next_up.empty()) {
                yyjson_mut_obj_add_null(doc.get(), o, "next_up");
            } else {
                yyjson_mut_obj_add_strncpy(doc.get(), o, "next_up", f.next_up.data(), f.next_up.size());
            }
        }
        std::size_t length = 0;
        // MallocFree frees the text yyjson_mut_write allocates; a null result is treated as an
        // allocation failure.
        std::unique_ptr<char, MallocFree> text(yyjson_mut_write(doc.get(), YYJSON_WRITE_PRETTY_TWO_SPACES, &length));
        if (!text) {
            message("out of memory");
            return EXIT_FAILED;
        }
        write_json(std::string_view(text.get(), length));
        return 0;
    }
    if (folders.empty()) {
        write_text("nothing played yet\n");
        return 0;
    }
    std::string text;
    for (const FolderRecord &f : folders) {
        text += time_text(f.last_played_ms) + "  " + escaped(f.path) + " (" + escaped(f.backend) + ")\n";
        // The 18 spaces align "next up" under the path: a time such as "2024-01-31 18:05" is 16
        // columns, plus the two spaces after it.
        text += "                  next up: " + (f.next_up.empty() ? std::string("none, all played") : escaped(f.next_up)) +
                "\n";
    }
    write_text(text);
    return 0;
}

int forget(const Options &options) {
    // Exactly one of FOLDER and --all is needed: equal flags mean both were given or neither was.
    if (options.forget_all == options.operand_given) {
        return usage_error(options.forget_all ? "forget takes FOLDER or --all, not both" : "forget needs FOLDER or --all");
    }
    StateStore store;
    if (!open_store(options, store)) return EXIT_FAILED;
    std::string problem;
    if (options.forget_all) {
        if (!store.forget_all(problem)) {
            message(escaped(problem));
            return EXIT_FAILED;
        }
        write_text("forgot everything\n");
        return 0;
    }
    // The folder's resume key, as browse has the library make it.
    const std::string backend = options.backend_given ? options.backend : "local";
    const std::string path = folder_path_of(options.operand);
    int status;
    // The backend and folder path must be set before the listing is loaded, as in result; an empty
    // listing "[]" is enough for the library to produce the folder's resume key.
    if ((status = tarvek_set_backend_id(backend.c_str())) != TARVEK_STATUS_OK ||
        (status = tarvek_set_folder_path(path.c_str())) != TARVEK_STATUS_OK ||
        (status = tarvek_load_listing("[]")) != TARVEK_STATUS_OK) {
        return library_error(shown_operand(options.operand), status);
    }
    std::vector<char> key(8192);  // a resume key text is at most 4,608 bytes, its encoding 6,149
    if ((status = tarvek_resume_key(key.data(), key.size())) != TARVEK_STATUS_OK) {
        return library_error(shown_operand(options.operand), status);
    }
    std::size_t dropped = 0;
    // dropped counts the records removed; zero is not a failure and only changes the message.
    if (!store.forget(key.data(), dropped, problem)) {
        message(escaped(problem));
        return EXIT_FAILED;
    }
    // One record gives "(1 record)", three give "(3 records)".
    write_text(dropped == 0 ? "nothing was recorded for " + escaped(path) + "\n"
                             : "forgot " + escaped(path) + " (" + std::to_string(dropped) +
                                   (dropped == 1 ? " record)\n" : " records)\n"));
    return 0;
}

int state_command(const Options &options) {
    StateStore store;
    std::string problem;
    if (options.state_action == "export") {
        if (!open_store(options, store)) return EXIT_FAILED;
        std::string json;
        if (!store.export_json(json, problem)) {
            message(escaped(problem));
            return EXIT_FAILED;
        }
        // At most one trailing newline is dropped before the export is handed to write_json.
        if (!json.empty() && json.back() == '\n') json.pop_back();
        write_json(json);
        return 0;
    }
    // Any action other than export imports, from FOLDER when given, else from standard input
    // ("-").
    std::string input = options.operand_given ? options.operand : "-";
    std::string shown_input = input == "-" ? "standard input" : shown_operand(input);
    std::string text;
    // The input is read before the store is opened, so input that cannot be read fails without
    // touching the store.
    if (std::string failure = read_input(input, text); !failure.empty()) {
        message(shown_input + ": " + failure);
        return EXIT_FAILED;
    }
    if (!open_store(options, store)) return EXIT_FAILED;
    if (!store.import_json(text, problem)) {
        // Import problems are reported under the input's name, as read failures are.
        message(shown_input + ": " + escaped(problem));
        return EXIT_FAILED;
    }
    return 0;
}

#else  // a build without the state store

namespace {
int no_state() {
    message("this build keeps no state: it was built without the state store (TARVEK_STATE)");
    return EXIT_FAILED;
}
}  // namespace

bool state_available() { return false; }
// open is never set in this build, so mark and add_to add nothing to browse.
void BrowseState::read(const Options &, const std::string &) {}
int history(const Options &) { return no_state(); }
int forget(const Options &) { return no_state(); }
int state_command(const Options &) { return no_state(); }

#endif

std::string BrowseState::mark(std::int32_t position) const {
    // An empty text means no mark: the store was not read, or the position lies outside the items
    // looked up.
    if (!open || position < 0 || static_cast<std::size_t>(position) >= states.size()) return "";
    const Mark &m = states[static_cast<std::size_t>(position)];
    std::string text = position == next ? "next" : "";
    // A saved position gives a percentage when the duration is known, else "resume". Position 30
    // of 120 gives floor(25.0) = "25%"; the clamp keeps a position at or past the end at "99%",
    // never "100%".
    if (m.position > 0) {
        std::string amount = "resume";
        if (m.duration > 0) {
            double percent = std::floor(m.position * 100 / m.duration);
            amount = std::to_string(static_cast<int>(percent < 0 ? 0 : percent > 99 ? 99 : percent)) + "%";
        }
        text += (text.empty() ? "" : " ") + amount;
    }
    // Parts join as "next 40%, played"; alone they read "next", "40%" or "played".
    if (m.played) text += text.empty() ? "played" : ", played";
    return text;
}

void BrowseState::add_to(yyjson_mut_doc *doc, yyjson_mut_val *root) const {
    if (!open) return;
    // A root without an "items" array fails iter_init and returns before next_up is written too.
    yyjson_mut_val *items = yyjson_mut_obj_get(root, "items");
    yyjson_mut_arr_iter iter;
    if (!yyjson_mut_arr_iter_init(items, &iter)) return;
    std::size_t index = 0;
    // The loop stops at whichever runs out first, the items or the states, so extra items get no
    // "state" member.
    for (yyjson_mut_val *item; (item = yyjson_mut_arr_iter_next(&iter)) && index < states.size(); ++index) {
        const Mark &m = states[index];
        // An item the store has no record of gets "state": null rather than an object of zeros.
        if (!m.known) {
            yyjson_mut_obj_add_null(doc, item, "state");
            continue;
        }
        yyjson_mut_val *state = yyjson_mut_obj_add_obj(doc, item, "state");
        yyjson_mut_obj_add_bool(doc, state, "played", m.played);
        yyjson_mut_obj_add_int(doc, state, "play_count", m.play_count);
        yyjson_mut_obj_add_real(doc, state, "position", m.position);
        yyjson_mut_obj_add_real(doc, state, "duration", m.duration);
        yyjson_mut_obj_add_int(doc, state, "last_played_ms", m.last_played_ms);
    }
    // next_up is an object holding the view index and the library's name for it; a null name from
    // tarvek_name becomes "".
    if (next < 0) {
        yyjson_mut_obj_add_null(doc, root, "next_up");
    } else {
        yyjson_mut_val *up = yyjson_mut_obj_add_obj(doc, root, "next_up");
        yyjson_mut_obj_add_int(doc, up, "index", next);
        const char *name = tarvek_name(static_cast<std::int32_t>(next));
        yyjson_mut_obj_add_strcpy(doc, up, "name", name ? name : "");
    }
}

}  // namespace tarvek_cli
