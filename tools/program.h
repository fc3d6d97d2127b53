// What the commands of the command-line host share: the options as parsed, the exit statuses and
// names of the library's codes, messages on standard error, and loading and printing documents.
#ifndef TARVEK_TOOLS_PROGRAM_H
#define TARVEK_TOOLS_PROGRAM_H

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
    int timeout = 0;  // seconds for a network folder's connection and listing; 0: the backends' default
    std::string text_a, text_b;  // the operands of hash, base64 and natcmp
};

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

// Writes a JSON text with the characters that act on a terminal escaped, and a newline.
void write_json(std::string_view json);

// Prints the result document, minified as the library writes it or pretty-printed. `context` tells
// why the library may refuse to render it (context_problem).
int print_result(const std::string &input, bool pretty, const std::string &context);

// The commands: browse (view.cpp), result and the helpers hash, base64 and natcmp (tarvek.cpp), each
// returning the exit status; and the command line read and run (options.cpp).
int browse(const Options &options);
int result(const Options &options);
int helper(const std::string &command, const Options &options);
int run(int argc, char **argv);

}  // namespace tarvek_cli

#endif
