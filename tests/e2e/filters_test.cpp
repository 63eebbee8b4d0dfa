// End to end: the filters that decide whether a hit is printed, word search (-w, -a) and the second
// keyword (-e), byte for byte on small fixtures, and what a dropped hit does to the reports.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

// The concordance line of a hit `offset` bytes into a one-line file, for a keyword whose column
// leaves `left` bytes of text before it with the defaults: 33 for a keyword of 3 bytes (or 2),
// 32 for one of 4. A keyword beginning with a double-byte character switches the marker off.
// (The lines cut at the right edge here are ASCII, so the cut is a plain 69 bytes.)
std::string hit(const std::string& line, std::size_t offset, std::size_t left = 33, const std::string& marker = "/") {
    return numbered(1, (blanks(int(left - offset)) + line + marker).substr(0, 69));
}

const std::string no_results = "No results!\r\n";

// -w in every typed form: each gives one of the three tests, on the same line.
const std::string w_line = "cat cats bobcat cat1 (cat)";  // cat at 0, 4, 12, 16, 22

std::vector<Case> word_mode_cases() {
    const struct {
        const char* option;
        std::vector<std::size_t> printed;
    } modes[] = {
        {"-w", {0, 22}}, {"-w0", {0, 22}}, {"-w10", {0, 22}}, {"-w20", {0, 22}}, {"-w30", {0, 22}},
        {"-w1", {0, 4, 16, 22}},
        {"-w2", {0, 12, 22}}, {"-w12", {0, 12, 22}}, {"-w22", {0, 12, 22}}, {"-w32", {0, 12, 22}},
        {"-w-", {0, 4, 12, 16, 22}},
    };
    std::vector<Case> cases;
    for (const auto& m : modes) {
        std::string out = separator("W.TXT");
        for (std::size_t offset : m.printed) out += hit(w_line, offset);
        cases.push_back({std::string("typed ") + m.option, {m.option, "cat", "w.txt"}, {{"w.txt", w_line + "\r\n"}}, out, "", 0});
    }
    return cases;
}

// の漢字と漢字体(漢字): 漢字 after a hiragana and before one (at 2), after a hiragana and before a
// kanji (at 8), between brackets (at 15). Without the double-byte code page kanji and hiragana
// share one class, so only the bracketed one stands at word boundaries.
const std::string kanji = "\x8A\xBF\x8E\x9A";
const std::string j_line = "\x82\xCC" "\x8A\xBF\x8E\x9A" "\x82\xC6" "\x8A\xBF\x8E\x9A" "\x91\xCC" "(\x8A\xBF\x8E\x9A)";
// カーとカ。: katakana カ (at 0 and 6) followed by the prolonged sound mark ー and by the full stop 。.
// ー is katakana in every code page, カ only with the double-byte code page.
const std::string ka = "\x83\x4A";
const std::string k_line = "\x83\x4A\x81\x5B\x82\xC6\x83\x4A\x81\x42";
const std::vector<std::string> japanese = {"LC_ALL=ja_JP.UTF-8"};
const std::vector<std::string> plain = {"LC_ALL=C"};

std::string j_hits(std::vector<std::size_t> offsets) {
    std::string out = separator("J.TXT");
    for (std::size_t offset : offsets) out += hit(j_line, offset, 32, "");
    return out;
}

const std::vector<Case> japanese_word_cases = {
    {"kanji against hiragana with the Japanese code page", {"-w", kanji, "j.txt"}, {{"j.txt", j_line + "\r\n"}},
     j_hits({2, 15}), "", 0, japanese},
    {"kanji and hiragana are one class without it", {"-w", kanji, "j.txt"}, {{"j.txt", j_line + "\r\n"}},
     j_hits({15}), "", 0, plain},
    {"start only with the Japanese code page", {"-w1", kanji, "j.txt"}, {{"j.txt", j_line + "\r\n"}},
     j_hits({2, 8, 15}), "", 0, japanese},
    {"start only without it", {"-w1", kanji, "j.txt"}, {{"j.txt", j_line + "\r\n"}}, j_hits({15}), "", 0, plain},
    {"end only with the Japanese code page", {"-w2", kanji, "j.txt"}, {{"j.txt", j_line + "\r\n"}},
     j_hits({2, 15}), "", 0, japanese},
    {"katakana before the prolonged mark with the Japanese code page", {"-w2", ka, "k.txt"}, {{"k.txt", k_line + "\r\n"}},
     separator("K.TXT") + hit(k_line, 6, 33, ""), "", 0, japanese},
    {"katakana before the prolonged mark without it", {"-w2", ka, "k.txt"}, {{"k.txt", k_line + "\r\n"}},
     separator("K.TXT") + hit(k_line, 0, 33, ""), "", 0, plain},
};

// Keyword 2 on either side of keyword 1 within the window. -f1: no separator lines.
const Files side_files = {{"1.txt", "the cat saw the dog\r\n"}, {"2.txt", "the dog saw the cat\r\n"}, {"3.txt", "the cat sat\r\n"}};
const std::string side1 = hit("the cat saw the dog", 4), side2 = hit("the dog saw the cat", 16), side3 = hit("the cat sat", 4);
const std::string far_line = "the cat " + std::string(40, 'x') + " dog";

// zad [-f1 options] cat -eN keyword2 files: the -e option among the options (plain -e when there
// is none) goes right before keyword 2, since the argument after it is taken as a keyword.
std::vector<std::string> e_args(const std::vector<std::string>& options, const std::string& keyword2,
                                const std::vector<std::string>& files) {
    std::vector<std::string> args = {"-f1"};
    std::string e_option = "-e";
    for (const std::string& o : options) {
        if (o.starts_with("-e")) e_option = o;
        else args.push_back(o);
    }
    args.insert(args.end(), {"cat", e_option, keyword2});
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

// Keyword 2 within the sentence, to the right (cat at 4 in every line) and to the left.
const Files right_files = {
    {"r1.txt", "the cat ran? The dog barked\r\n"},    // question mark
    {"r2.txt", "the cat ran. The dog barked\r\n"},    // a full stop alone ends no sentence on the right
    {"r3.txt", "the cat ran.\" The dog barked\r\n"},  // full stop and double quote
    {"r4.txt", "the cat said,\" the dog barked\r\n"}, // comma and double quote
    {"r5.txt", "the cat said, \"the dog barked\r\n"}, // a blank between them: no mark
    {"r6.txt", "the cat ran! the dog? no\r\n"},       // the exclamation mark counts only without a question mark
};
const std::vector<std::string> right_names = {"r1.txt", "r2.txt", "r3.txt", "r4.txt", "r5.txt", "r6.txt"};
std::string right_hit(int i) {
    const std::string& line = right_files[std::size_t(i - 1)].second;
    return hit(line.substr(0, line.size() - 2), 4);
}

const Files left_files = {
    {"l1.txt", "The dog barked. A cat ran\r\n"},  // full stop, blank, letter
    {"l2.txt", "3.5 dogs and a cat\r\n"},         // full stop before a digit: no mark
    {"l3.txt", "dog | the cat\r\n"},              // blank, vertical bar, blank
    {"l4.txt", "the dog ran! the cat\r\n"},       // exclamation mark
    {"l5.txt", "the dog. .cat\r\n"},              // one full stop before a letter, one before ". "
    {"l6.txt", "\"the dog\", said the cat\r\n"},  // double quote and comma
    {"l7.txt", "the dog.\x83\x41 a cat\r\n"},     // full stop, then katakana a: its second byte is A
};
const std::vector<std::string> left_names = {"l1.txt", "l2.txt", "l3.txt", "l4.txt", "l5.txt", "l6.txt", "l7.txt"};
std::string left_hit(int i) {
    const std::string& line = left_files[std::size_t(i - 1)].second;
    const std::string text = line.substr(0, line.size() - 2);
    return hit(text, text.rfind("cat"));
}

const std::vector<Case> second_keyword_cases = {
    {"right", e_args({"-e0"}, "dog", {"1.txt", "2.txt", "3.txt"}), side_files, side1, "", 0},
    {"plain -e is right", e_args({}, "dog", {"1.txt", "2.txt", "3.txt"}), side_files, side1, "", 0},
    {"left", e_args({"-e1"}, "dog", {"1.txt", "2.txt", "3.txt"}), side_files, side2, "", 0},
    {"not right", e_args({"-e-1"}, "dog", {"1.txt", "2.txt", "3.txt"}), side_files, side2 + side3, "", 0},
    {"not left", e_args({"-e-2"}, "dog", {"1.txt", "2.txt", "3.txt"}), side_files, side1 + side3, "", 0},
    {"right beyond the shown width is not found", e_args({"-e0"}, "dog", {"far.txt"}), {{"far.txt", far_line + "\r\n"}},
     no_results, "", 3},
    {"not right beyond the shown width", e_args({"-e-1"}, "dog", {"far.txt"}), {{"far.txt", far_line + "\r\n"}},
     hit(far_line, 4), "", 0},
    {"right within the sentence", e_args({"-e10"}, "dog", right_names), right_files,
     right_hit(2) + right_hit(5) + right_hit(6), "", 0},
    {"not right within the sentence", e_args({"-e-10"}, "dog", right_names), right_files,
     right_hit(1) + right_hit(3) + right_hit(4), "", 0},
    {"left within the sentence", e_args({"-e11"}, "dog", left_names), left_files, left_hit(2) + left_hit(5), "", 0},
    {"not left within the sentence", e_args({"-e-11"}, "dog", left_names), left_files,
     left_hit(1) + left_hit(3) + left_hit(4) + left_hit(6) + left_hit(7), "", 0},
    {"ignore case applies to keyword 2", e_args({"-i"}, "dog", {"1.txt", "2.txt"}),
     {{"1.txt", "the cat and the DOG\r\n"}, {"2.txt", "the CAT and the Dog\r\n"}},
     hit("the cat and the DOG", 4) + hit("the CAT and the Dog", 4), "", 0},
    {"keyword 2 keeps its case without -i", e_args({}, "dog", {"1.txt"}), {{"1.txt", "the cat and the DOG\r\n"}},
     no_results, "", 3},
    {"ignore case on the left", e_args({"-i", "-e1"}, "dog", {"1.txt"}), {{"1.txt", "the DOG saw the Cat\r\n"}},
     hit("the DOG saw the Cat", 16), "", 0},
    {"an escaped blank in keyword 2", e_args({}, "the\\sdog", {"1.txt", "2.txt"}),
     {{"1.txt", "the cat saw the dog\r\n"}, {"2.txt", "the cat saw thedog\r\n"}}, side1, "", 0},
    {"an escaped blank in keyword 2 on the left", e_args({"-e1"}, "the\\sdog", {"2.txt"}), side_files, side2, "", 0},
    {"an escaped blank in keyword 2 under -i", e_args({"-i"}, "THE\\sDog", {"1.txt", "2.txt"}),
     {{"1.txt", "the cat saw the dog\r\n"}, {"2.txt", "the cat saw thedog\r\n"}}, side1, "", 0},
};

// -a: the word test for keyword 2, with the first occurrence failing and a later one passing.
const Files a_files = {
    {"a1.txt", "the cat and the dogs\r\n"},
    {"a2.txt", "the cat and the dog's\r\n"},
    {"a3.txt", "the cat and the dogs and the dog\r\n"},
    {"a4.txt", "the cat and the hotdog\r\n"},
};
const std::vector<std::string> a_names = {"a1.txt", "a2.txt", "a3.txt", "a4.txt"};
std::string a_hit(int i) {
    const std::string& line = a_files[std::size_t(i - 1)].second;
    return hit(line.substr(0, line.size() - 2), 4);
}
const Files b_files = {{"b1.txt", "the dogs saw the cat\r\n"}, {"b2.txt", "the dog and the dogs saw the cat\r\n"}};

const std::vector<Case> second_word_cases = {
    {"without -a", e_args({}, "dog", a_names), a_files, a_hit(1) + a_hit(2) + a_hit(3) + a_hit(4), "", 0},
    {"-a", e_args({"-a"}, "dog", a_names), a_files, a_hit(2) + a_hit(3), "", 0},
    {"-a1, start only", e_args({"-a1"}, "dog", a_names), a_files, a_hit(1) + a_hit(2) + a_hit(3), "", 0},
    {"-a2, end only", e_args({"-a2"}, "dog", a_names), a_files, a_hit(2) + a_hit(3) + a_hit(4), "", 0},
    {"-a on the left: the nearest fails, a farther one passes", e_args({"-a", "-e1"}, "dog", {"b1.txt", "b2.txt"}),
     b_files, hit("the dog and the dogs saw the cat", 29), "", 0},
    {"-w and -a together", {"-f1", "-w", "-a", "cat", "-e", "dog", "1.txt", "2.txt"},
     {{"1.txt", "the cats and the dog\r\n"}, {"2.txt", "the cat and the dog\r\n"}}, hit("the cat and the dog", 4), "", 0},
};

// A dropped hit is neither printed nor counted and brings out no pending separator line.
const Files bob_files = {{"bob.txt", "bobcat\r\n"}, {"cat.txt", "a cat\r\n"}};
const std::string cat_hit = hit("a cat", 2);

const std::vector<Case> report_cases = {
    {"no separator for a file whose hits are all dropped", {"-f", "-w", "cat", "bob.txt", "cat.txt"}, bob_files,
     separator("CAT.TXT") + cat_hit, "", 0},
    {"no separator when keyword 2 drops the hits", {"-f", "cat", "-e", "dog", "3.txt", "1.txt"}, side_files,
     separator("1.TXT") + side1, "", 0},
    {"counts only printed hits", {"-c", "-w", "cat", "bob.txt", "cat.txt"}, bob_files,
     separator("BOB.TXT") + separator("CAT.TXT") + cat_hit, "BOB.TXT : 0\r\nCAT.TXT : 1\r\nTotal : 1\r\n", 0},
    {"counts of files with printed hits", {"-c10", "cat", "-e-1", "dog", "1.txt", "3.txt"}, side_files,
     separator("1.TXT") + separator("3.TXT") + side3, "3.TXT : 1\r\nTotal : 1\r\n", 0},
    {"count only", {"-c20", "-w", "cat", "bob.txt", "cat.txt"}, bob_files, "", "BOB.TXT : 0\r\nCAT.TXT : 1\r\nTotal : 1\r\n", 0},
    {"every hit dropped", {"-w", "cat", "bob.txt"}, bob_files, separator("BOB.TXT") + no_results, "", 3},
};

// Input that must neither crash nor read outside the window.
const std::string dog_cat_dog = "the dog saw the cat saw the dog";  // cat at 16
const Files dcd_files = {{"d.txt", dog_cat_dog + "\r\n"}};
const std::string dcd_hit = hit(dog_cat_dog, 16);
const std::string shown_blank = numbered(1, blanks(69)), shown_empty = numbered(1, "");

std::vector<std::string> d_args(const std::vector<std::string>& options, const std::string& keyword2) {
    return e_args(options, keyword2, {"d.txt"});
}

const std::vector<Case> bad_input_cases = {
    {"keyword 2 equal to keyword 1, right", e_args({}, "cat", {"c.txt"}), {{"c.txt", "the cat and the cat\r\n"}},
     hit("the cat and the cat", 4), "", 0},
    {"keyword 2 equal to keyword 1, left", e_args({"-e1"}, "cat", {"c.txt"}), {{"c.txt", "the cat and the cat\r\n"}},
     hit("the cat and the cat", 16), "", 0},
    {"keyword 2 empty after escapes filters nothing", d_args({"-e-1"}, "\\"), dcd_files, dcd_hit, "", 0},
    {"keyword 2 longer than the window", d_args({}, std::string(300, 'd')), dcd_files, no_results, "", 3},
    {"keyword 2 longer than the window, not left", d_args({"-e-2"}, std::string(300, 'd')), dcd_files, dcd_hit, "", 0},
    {"sentence modes with a long keyword 2", d_args({"-e11"}, std::string(300, 'd')), dcd_files, no_results, "", 3},
    // -o30000 puts keyword 1 far beyond the shown columns: nothing to its right is shown.
    {"far right offset, right", d_args({"-o30000"}, "dog"), dcd_files, no_results, "", 3},
    {"far right offset, not right", d_args({"-o30000", "-e-1"}, "dog"), dcd_files, shown_blank, "", 0},
    {"far right offset, not right within the sentence", d_args({"-o30000", "-e-10"}, "dog"), dcd_files, shown_blank, "", 0},
    {"far right offset, left", d_args({"-o30000", "-e1"}, "dog"), dcd_files, shown_blank, "", 0},
    {"far right offset, word test", {"-f1", "-o30000", "-w", "cat", "d.txt"}, dcd_files, shown_blank, "", 0},
    // -o-30000 leaves the window empty: keyword 2 is found on neither side, and keyword 1 has
    // nothing but the window's edges around it, so the word test finds no boundary.
    {"far left offset, right", d_args({"-o-30000"}, "dog"), dcd_files, no_results, "", 3},
    {"far left offset, not left", d_args({"-o-30000", "-e-2"}, "dog"), dcd_files, shown_empty, "", 0},
    {"far left offset, not right within the sentence", d_args({"-o-30000", "-e-10"}, "dog"), dcd_files, shown_empty, "", 0},
    {"far left offset, word test", {"-f1", "-o-30000", "-w", "cat", "d.txt"}, dcd_files, no_results, "", 3},
    // -o-35: keyword 1 begins one byte before the window, which starts with its second byte.
    {"keyword 1 across the window's left edge, right", d_args({"-o-35"}, "dog"), dcd_files,
     numbered(1, "t saw the dog/"), "", 0},
    {"keyword 1 across the window's left edge, left", d_args({"-o-35", "-e1"}, "dog"), dcd_files, no_results, "", 3},
};

class Filters : public ::testing::TestWithParam<Case> {};
TEST_P(Filters, Bytes) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(WordModes, Filters, ::testing::ValuesIn(word_mode_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(JapaneseWords, Filters, ::testing::ValuesIn(japanese_word_cases), case_name);
INSTANTIATE_TEST_SUITE_P(SecondKeyword, Filters, ::testing::ValuesIn(second_keyword_cases), case_name);
INSTANTIATE_TEST_SUITE_P(SecondWord, Filters, ::testing::ValuesIn(second_word_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Reports, Filters, ::testing::ValuesIn(report_cases), case_name);
INSTANTIATE_TEST_SUITE_P(BadInput, Filters, ::testing::ValuesIn(bad_input_cases), case_name);

}  // namespace
}  // namespace e2e
