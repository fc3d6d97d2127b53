// tarvek, the command-line host: lists folders of the local file system and hands them to the library
// exactly as a media player would, then prints what the library makes of them. It uses the public
// interface of tarvek.h alone (the static library, which also carries the hash, base64 and natural
// comparison helpers). Options are parsed with CLI11; result documents are pretty-printed and refused
// listings read again with yyjson. tools/tarvek.1 is its manual page.
//
// This file holds main, the result command and the helpers; program.h what the commands share;
// options.cpp the command line; view.cpp the browse command and its view; table.cpp the view's table
// layout; input.cpp the reading of result's input.
#include "console.h"
#include "input.h"
#include "listing.h"
#include "program.h"

#include <tarvek.h>

#if defined(_WIN32)
#include "win32.h"

#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvek_cli {

int result(const Options &options) {
    std::string input = options.operand_given ? options.operand : "-";
    std::string shown_input = input == "-" ? "standard input" : shown_operand(input);
    if (int status = apply_rules(options)) return status;
    std::string text;
    if (std::string problem = read_input(input, text); !problem.empty()) {
        message(shown_input + ": " + problem);
        return EXIT_FAILED;
    }
    // A byte-order mark is no part of JSON, but editors write one; the library takes none.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (std::size_t nul = text.find('\0'); nul != std::string::npos) {
        TextPosition at = position_of(text, nul);
        message(shown_input + ": not a listing document: a NUL byte at line " + std::to_string(at.line) + ", column " +
                std::to_string(at.column));
        return EXIT_FAILED;
    }
    int status = TARVEK_STATUS_OK;
    if ((options.backend_given && (status = tarvek_set_backend_id(options.backend.c_str())) != TARVEK_STATUS_OK) ||
        (options.folder_given && (status = tarvek_set_folder_path(options.folder.c_str())) != TARVEK_STATUS_OK)) {
        return library_error(shown_input, status);
    }
    if (int failed = load(shown_input, text.c_str())) return failed;
    if (!options.sort.empty() && (status = tarvek_sort(sort_code(options.sort), options.desc)) != TARVEK_STATUS_OK) {
        return library_error(shown_input, status);
    }
    return print_result(shown_input, options.pretty,
                        context_problem(options.backend_given ? options.backend : "",
                                        options.folder_given ? options.folder : ""));
}

// MARK: - helpers

int helper(const std::string &command, const Options &options) {
    if (command == "natcmp") {
        out().write(std::to_string(tarvek_natural_cmp(options.text_a.c_str(), options.text_b.c_str())) + "\n");
        return 0;
    }
    const std::string &input = options.text_a;
    std::vector<char> text(command == "hash" ? 16 : (input.size() + 2) / 3 * 4 + 1);
    int status = command == "hash" ? tarvek_stable_hash_cli(input.c_str(), text.data(), text.size())
                                   : tarvek_b64_cli(input.c_str(), text.data(), text.size());
    if (status != TARVEK_STATUS_OK) return library_error(command, status);
    out().write(std::string(text.data()) + "\n");
    return 0;
}

}  // namespace tarvek_cli

namespace {

using namespace tarvek_cli;

int host_main(int argc, char **argv) {
    // Output buffers itself and checks every write, so standard output passes writes straight on.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int status;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc &) {
        message("out of memory");
        status = EXIT_FAILED;
    } catch (const std::length_error &) {
        message("out of memory: a text or table larger than this system can hold");
        status = EXIT_FAILED;
    } catch (const std::exception &error) {
        message(std::string("unexpected failure: ") + error.what());
        status = EXIT_FAILED;
    }
    return out().finish(status);
}

}  // namespace

#if defined(_WIN32)
// Windows hands a program its arguments as UTF-16 (wmain): they are converted once, strictly, to the
// UTF-8 that the host works in, and one that is not valid UTF-16 is refused. Standard output and
// standard error are binary, so that redirected output is the same bytes as on other systems; a
// console gets its text through WriteConsoleW (Output, message).
int wmain(int argc, wchar_t **wide_argv) {
    std::vector<std::string> arguments(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (!to_utf8(wide_argv[i], arguments[static_cast<std::size_t>(i)])) {
            message("argument " + std::to_string(i) + " is not valid UTF-16: " + shown_utf8(wide_argv[i]));
            return EXIT_USAGE;
        }
    }
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return host_main(argc, argv.data());
}
#else
int main(int argc, char **argv) { return host_main(argc, argv); }
#endif
