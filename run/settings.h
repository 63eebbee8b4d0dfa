// Settings: the record of every option value of a run, and parse_options, which turns one option
// string such as "-inw" or "/x120" into changes of the record. The parser never reports an error:
// bytes that are no option letters are skipped and numbers outside an option's set get a fixed value.
#pragma once

#include <cstdint>
#include <string>

#include "state/settings.h"

namespace zad {

enum class OptionSource { command_line, config_file };

// Applies one option string to the settings. text[0] is the leading '-' or '/', which is not
// examined; the string is upper-cased in place (bytes a-z only), as the caller's text. In
// config-file mode the letters E, H, V and ? have no effect.
void parse_options(Settings& settings, OptionSource source, std::string& text);

// Reads the number that follows an option letter at text[at]: blanks and tabs skipped, an optional
// sign, decimal digits; no digits give 0; the result wraps to 16 bits.
std::int16_t read_option_number(const std::string& text, std::size_t at);

}  // namespace zad
