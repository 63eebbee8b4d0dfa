// What a run fixes before the first file is scanned (RunSetup): the settings, the file table, the
// keywords, the layout values and the prepared keyword search. The run's start-up fills it; during
// the scan it is read-only, and every worker that scans files reads the same one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/cp932_unicode.h"
#include "platform/fs.h"
#include "state/settings.h"

namespace zad {

struct KeywordMatcher;  // match/matcher.h
struct WordStepRule;    // match/word_step.h

// One file to search: the text shown for it (upper-cased when the scan starts, replaced by the
// base name under -t1) and the name under which it is opened (as typed, or as found on disk).
struct FileEntry {
    std::string shown;
    std::string open_name;
};

struct FileTable {
    static constexpr int capacity = 4096;
    std::vector<FileEntry> entries;
    int count() const { return int(entries.size()); }
    // Names that a full table did not take: how many were counted, and whether there were
    // others that counting would have meant reading further (a directory, a response file).
    long dropped = 0;
    bool dropped_uncounted = false;
};

// How keyword 1 is looked for in a file's own bytes. When the lines reach the search as the file
// holds them (no -l or -m, a keyword that line preparation cannot create), keyword 1 is looked for
// once in a whole block, and lines before its next occurrence are not searched again.
struct BlockSearch {
    bool prefilter = false;
    // false: every line is read and searched the plain way, with none of the faster paths
    // (RunOptions::read_every_line): lines read a byte at a time, no line passed over or counted
    // in the block, every hit's window composed, each concordance line composed as a string.
    bool prefilter_allowed = true;
    // false: the count's -e steps take 32 bytes a compare where the processor takes 64 too, and
    // its -w steps look up the bytes next to the hits 32 at a time (RunOptions::narrow_steps).
    bool wide_steps_allowed = true;
    // What is looked for in the file's own bytes: keyword 1 and its head, with every a-z as A-Z
    // under -i (then `folded` is true and they are found with find_bytes_folded).
    bool folded = false;
    std::string raw_keyword, raw_head;
    // Counting only (no concordance line; no -w or keyword 2 but where tests_in_block) with the
    // prefilter on: the hits of whole lines of a block are counted where they stand
    // (match/line_input.cpp).
    bool count_in_block = false;
    // Counting with -w or -e, whose tests the block's bytes around a hit decide where they can
    // (match/block_words.h); count_in_block is then set too.
    bool tests_in_block = false;
    bool second_in_raw_bytes = false;  // keyword 2 may be looked for in the block's bytes
    // The word classes of keyword 1's first and last characters, when its own bytes fix them
    // (-1: a character that goes on past an end of it).
    int first_class = -1, last_class = -1;
    bool line_numbers_shown = true;  // false: the lines passed over need not be counted
    // Printing with the prefilter on, no -w, no keyword 2, no keyword head and a keyword column
    // at or right of the window's start: the concordance lines of hits whose window lies in
    // plain text of the block are composed from the block's bytes (match/block_window.cpp).
    bool print_in_block = false;
};

struct RunSetup {
    Settings settings;
    FileTable files;
    std::string program_path;
    bool dbcs_active = false;
    platform::NameCodeset names = platform::NameCodeset::utf8;  // how file names are walked

    std::string keyword1, keyword2;
    UserArea keyword_area;  // codes the keywords gave to characters CP932 lacks; UTF-8 files start with them

    // Worked out once before the first file is scanned.
    int line_format = 0;         // 0, 1, 10, 11; 20 and above write no concordance lines
    int line_number_width = 0;
    int tag_width = 0;
    int keyword_length = 0;
    int second_keyword_length = 0;
    int context_width = 0;
    int keyword_column = 0;
    std::string keyword_head;
    bool keyword_head_set = false;
    std::shared_ptr<const KeywordMatcher> keyword_matcher;  // keyword 1, prepared once
    // The -w test of the hits counted in the block (BlockSearch::tests_in_block), prepared once.
    std::shared_ptr<const WordStepRule> word_step;
    BlockSearch block_search;
};

}  // namespace zad
