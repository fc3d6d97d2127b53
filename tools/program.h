// What the commands of the command-line host share: the options as parsed, the exit statuses and
// names of the library's codes, messages on standard error, and loading and printing documents.
#ifndef TARVEK_TOOLS_PROGRAM_H
#define TARVEK_TOOLS_PROGRAM_H

#include <yyjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek_cli {

inline constexpr const char *SORT_KEYS[] = {"natural", "bytewise", "size", "mtime"};  // by TARVEK_SORT_* code
inline constexpr const char *KIND_NAMES[] = {"video",       "audio", "subtitle",   "picture",
                                      "unsupported", "cue",   "disc_image", "unknown"};  // by TARVEK_KIND_*
inline constexpr const char *ACTION_NAMES[] = {"DESCEND", "OPEN_FILES", "OPEN_DISC", "OPEN_CUE", "EMPTY", "ERROR"};

// Exit statuses.
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Options {
    std::string operand;  // DIR or FILE
    bool operand_given = false;
    std::string sort;  // a name of SORT_KEYS, or empty for none given
    bool desc = false;
    std::vector<std::string> hide;
    bool no_disc = false;
    bool all = false;
    bool json = false;
    bool pretty = false;
    std::string backend;
    bool backend_given = false;
    std::string folder;
    bool folder_given = false;
    std::string text_a, text_b;  // the operands of hash, base64 and natcmp
    std::string state;  // --state FILE: the state database, instead of the default one
    bool state_given = false;
    std::size_t limit = 20;  // history --limit
    bool forget_all = false;
    std::string state_action;  // "export" or "import"
};

// What the state store holds about the presented files of the folder that browse shows (state.cpp):
// read after the view is sorted, when a state database exists; browse goes on without it otherwise.
struct BrowseState {
    struct Mark {
        bool known = false;
        bool played = false;
        std::int64_t play_count = 0;
        double position = 0;
        double duration = 0;
        std::int64_t last_played_ms = 0;
    };
    bool open = false;           // the state was read
    std::vector<Mark> states;    // by presented position
    std::ptrdiff_t next = -1;    // the next up, or -1

    // Reads the states of the presented files; a database that cannot be read is one warning line.
    void read(const Options &options, const std::string &shown_dir);
    // The mark of the file at a presented position: "next", "NN%" in progress, "played", or empty.
    std::string mark(std::int32_t position) const;
    // Adds each item's "state" and the folder's "next_up" to the result document `root`.
    void add_to(yyjson_mut_doc *doc, yyjson_mut_val *root) const;
};

// Whether this build keeps state (TARVEK_STATE).
bool state_available();

// One line on standard error, the program's name first. Names and paths in it are escaped by the
// caller; the text as a whole is escaped once more for what came from elsewhere (option values).
void message(const std::string &text);

// Says what is wrong with the command line, then the usage, and returns EXIT_USAGE.
int usage_error(const std::string &text);

// How the library's status code is named in a message, so that it is not taken for the exit status.
std::string library_status(int status);

// A failure of the library that wrote a message, about `input` (already escaped).
int library_error(const std::string &input, int status);

// How an input is named in messages: escaped, and '' when it is empty.
std::string shown_operand(const std::string &operand);

// Why the library renders no identifiers and no result document for a context, or empty: every text of
// the context must be valid UTF-8.
std::string context_problem(const std::string &backend, const std::string &folder);

// The TARVEK_SORT_* code of a name of SORT_KEYS.
int sort_code(const std::string &name);

// Applies the hidden-name rules of the options, if any were given. A rule the library refuses is a
// usage error.
int apply_rules(const Options &options);

// Loads a listing document; when the library refuses it, says why and returns the exit status.
int load(const std::string &input, const char *text);

// Writes a text that is already printable to standard output.
void write_text(const std::string &text);

// Writes a JSON text with the characters that act on a terminal escaped, and a newline.
void write_json(std::string_view json);

// Prints the result document, minified as the library writes it or pretty-printed. `context` tells
// why the library may refuse to render it (context_problem).
// `state`, when given and read, adds its members to the document.
int print_result(const std::string &input, bool pretty, const std::string &context,
                 const BrowseState *state = nullptr);

// The commands: browse (view.cpp), result and the helpers hash, base64 and natcmp (tarvek.cpp), each
// returning the exit status; and the command line read and run (options.cpp).
int browse(const Options &options);
int result(const Options &options);
int helper(const std::string &command, const Options &options);
// history, forget and state export/import (state.cpp).
int history(const Options &options);
int forget(const Options &options);
int state_command(const Options &options);
int run(int argc, char **argv);

}  // namespace tarvek_cli

#endif
