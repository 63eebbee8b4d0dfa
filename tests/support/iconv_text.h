// Test support: text turned from one encoding into another by the system's iconv, to write the
// Shift JIS, EUC-JP or UTF-8 twin of a fixture written in UTF-8 source.
#pragma once

#include <string>

// The text converted; the calling test fails when any of it does not convert.
std::string iconv_text(const std::string& text, const char* to, const char* from);
