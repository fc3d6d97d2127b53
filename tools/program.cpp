#include "program.h"

#include "console.h"
#include "listing.h"

#include <tarvek.h>
#include <yyjson.h>

#if defined(_WIN32)
#include "win32.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tarvek_cli {

namespace {

constexpr const char *USAGE =
    "usage: tarvek browse [DIR] [--sort KEY] [--desc] [--hide PATTERN]... [--no-disc | --all | --json] [--backend ID]\n"
    "       tarvek result [FILE|-] [--pretty] [--backend ID] [--folder PATH] [--sort KEY] [--desc] "
    "[--hide PATTERN]...\n"
    "       tarvek hash TEXT | tarvek base64 TEXT | tarvek natcmp A B\n"
    "       tarvek --help | tarvek COMMAND --help | tarvek --version\n";

}  // namespace

// One line on standard error, the program's name first. Names and paths in it are escaped by the
// caller; the text as a whole is escaped once more for what came from elsewhere (option values).
void message(const std::string &text) {
#if defined(_WIN32)
    bool written = false;
    if (write_console(2, "tarvek: " + text + "\n", written)) return;
#endif
    std::fprintf(stderr, "tarvek: %s\n", text.c_str());
}

int usage_error(const std::string &text) {
    // Escaped for the option values in it; its own apostrophes stay as they are.
    std::string shown;
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
        end = std::min(text.find('\'', start), text.size());
        shown += escaped(std::string_view(text).substr(start, end - start));
        if (end < text.size()) shown += '\'';
    }
    message(shown);
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

// How the library's status code is named in a message, so that it is not taken for the exit status.
std::string library_status(int status) { return " (library status " + std::to_string(status) + ")"; }

// A failure of the library that wrote a message, about `input` (already escaped).
int library_error(const std::string &input, int status) {
    message(input + ": " + escaped(tarvek_last_error()) + library_status(status));
    return EXIT_FAILED;
}

// How an input is named in messages: escaped, and '' when it is empty.
std::string shown_operand(const std::string &operand) { return operand.empty() ? "''" : escaped(operand); }

// Why the library renders no identifiers and no result document for a context, or empty: every text of
// the context must be valid UTF-8.
std::string context_problem(const std::string &backend, const std::string &folder) {
    if (!is_utf8(backend)) return "the backend identifier is not valid UTF-8";
    if (!is_utf8(folder)) return "the folder path is not valid UTF-8";
    return "";
}

int sort_code(const std::string &name) {
    for (int key = 0; key < 4; ++key) {
        if (name == SORT_KEYS[key]) return key;
    }
    return TARVEK_SORT_NATURAL;
}

// Applies the hidden-name rules of the options, if any were given. A rule the library refuses is a
// usage error.
int apply_rules(const Options &options) {
    if (options.hide.empty()) return 0;
    std::vector<const char *> rules;
    for (const std::string &rule : options.hide) rules.push_back(rule.c_str());
    if (tarvek_set_hidden_rules(rules.data(), static_cast<int32_t>(rules.size())) != TARVEK_STATUS_OK) {
        return usage_error(std::string("--hide: ") + tarvek_last_error() + " (at most " +
                           std::to_string(TARVEK_MAX_RULES) + " rules of 1 to " +
                           std::to_string(TARVEK_MAX_RULE_LENGTH) + " bytes)");
    }
    return 0;
}

// Loads a listing document; when the library refuses it, says why and returns the exit status.
int load(const std::string &input, const char *text) {
    int status = tarvek_load_listing(text);
    if (status == TARVEK_STATUS_OK) return 0;
    // The library keeps the memory of a load for the next one, in proportion to that load: an empty
    // listing gives back what the refused one took before the document is read again for the reason,
    // so that a refused document costs at most twice its size.
    tarvek_load_listing("[]");
    message(input + ": " + refusal_reason(text, status) + library_status(status));
    return EXIT_FAILED;
}

// Writes a JSON text with the characters that act on a terminal escaped, and a newline.
void write_json(std::string_view json) {
    write_terminal_safe_json(json, [](std::string_view piece) { out().write(piece); });
    out().write('\n');
}

// Prints the result document, minified as the library writes it or pretty-printed. `context` tells
// why the library may refuse to render it (context_problem).
void write_text(const std::string &text) { out().write(text); }

int print_result(const std::string &input, bool pretty, const std::string &context, const BrowseState *state) {
    const char *text = tarvek_result_json();
    if (!*text) {
        message(input + ": cannot render the result document: " +
                (!context.empty() ? context : *tarvek_last_error() ? escaped(tarvek_last_error()) : "reason unknown"));
        return EXIT_FAILED;
    }
    if (!pretty) {
        write_json(text);
        return 0;
    }
    std::unique_ptr<yyjson_doc, DocFree> doc(yyjson_read(text, std::strlen(text), 0));
    std::size_t length = 0;
    std::unique_ptr<char, MallocFree> pretty_text;
    if (state && state->open && doc) {
        // The state's members after the library's own.
        std::unique_ptr<yyjson_mut_doc, MutDocFree> copy(yyjson_doc_mut_copy(doc.get(), nullptr));
        if (copy) {
            state->add_to(copy.get(), yyjson_mut_doc_get_root(copy.get()));
            pretty_text.reset(yyjson_mut_write(copy.get(), YYJSON_WRITE_PRETTY_TWO_SPACES, &length));
        }
    } else if (doc) {
        pretty_text.reset(yyjson_write(doc.get(), YYJSON_WRITE_PRETTY_TWO_SPACES, &length));
    }
    if (!pretty_text) {
        message(input + ": out of memory");
        return EXIT_FAILED;
    }
    write_json(std::string_view(pretty_text.get(), length));
    return 0;
}

}  // namespace tarvek_cli
