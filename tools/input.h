// Reading the input of result: a whole file or standard input, bounded.
#ifndef TARVEK_TOOLS_INPUT_H
#define TARVEK_TOOLS_INPUT_H

#include <string>

namespace tarvek_cli {

// Reads a whole file, or standard input for "-", into `text`: up to the first end of file (one Ctrl-D
// at the start of a line, in a terminal), at most MAX_LISTING_BYTES, and up to the first NUL byte,
// which no listing document holds (so /dev/zero ends at once). A regular file is read into a block
// of its size; other input is gathered in pieces and then joined into a block of its exact size. So
// reading costs at most the text's size once more. Returns an empty text on success, else why not.
std::string read_input(const std::string &name, std::string &text);

}  // namespace tarvek_cli

#endif
