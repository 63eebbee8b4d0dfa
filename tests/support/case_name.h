// Test support: readable names for the cases of parameterised tables, so that test listings and
// ctest show what a case is ("right_found", "x_minus_5", "code_815B") instead of its index or the
// raw bytes of its record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace case_names {

// A case's words as a test name of letters, digits and '_': letters and digits stay; a '-' that
// begins a word before a letter or '?' (an option's dash) is dropped, one before a letter within
// a word separates ("upper-case", "256-byte"), any other '-' reads "minus" ("-x-5" is
// "x_minus_5"); '+', '/' and '?' read "plus", "slash" and "question"; a byte outside ASCII is
// written in hex ("x83x62"); every other character separates words. No words give "empty".
inline std::string readable(std::string_view words) {
    static const char digits[] = "0123456789abcdef";
    std::string name;
    auto separate = [&] {
        if (!name.empty() && name.back() != '_') name += '_';
    };
    auto word = [&](std::string_view w) {
        separate();
        name += w;
        separate();
    };
    bool word_start = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const char ch = words[i];
        const auto b = static_cast<unsigned char>(ch);
        const char next = i + 1 < words.size() ? words[i + 1] : '\0';
        if (std::isalnum(b)) {
            name += ch;
        } else if (b >= 0x80) {
            name += 'x';
            name += digits[b >> 4];
            name += digits[b & 15];
        } else if (ch == '-') {
            const bool before_letter = std::isalpha(static_cast<unsigned char>(next)) != 0;
            const bool after_alnum = i > 0 && std::isalnum(static_cast<unsigned char>(words[i - 1])) != 0;
            if (after_alnum && before_letter) separate();
            else if (!(word_start && (before_letter || next == '?'))) word("minus");
        } else if (ch == '+' || ch == '/' || ch == '?') {
            word(ch == '+' ? "plus" : ch == '/' ? "slash" : "question");
        } else {
            separate();
        }
        word_start = ch == ' ' || ch == '\t';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    const std::size_t first = name.find_first_not_of('_');
    return first == std::string::npos ? "empty" : name.substr(first);
}

// Several arguments as one name; "no_arguments" when there are none.
inline std::string readable(const std::vector<std::string>& args) {
    if (args.empty()) return "no_arguments";
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + (a.empty() ? "empty_argument" : a);
    return readable(joined);
}

// The name generator of tables whose cases carry a `name` field.
struct ByName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return readable(std::string_view(info.param.name));
    }
};

}  // namespace case_names
