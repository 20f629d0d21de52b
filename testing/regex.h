#pragma once
// Regular expressions for tests: std::regex (ECMAScript) behind a small interface
// compiled once, in testing/regex.cpp. The standard library's regex templates cost
// seconds of compile time in every unit that instantiates them; a test that checks
// a log line only needs the answer.
//
//   Match m;
//   ASSERT_TRUE(regex_search(out, m, Regex(R"(Bricks=(\d+))")));   // found by ADL
//   EXPECT_GT(std::stoi(m[1]), 0);

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qh::test_support {

class Regex {
public:
    enum Flags { kNone = 0, kMultiline = 1 };  // kMultiline: ^ and $ also match at line breaks
    Regex(const std::string& pattern, int flags = kNone);  // NOLINT: converts like std::regex
    Regex(const char* pattern, int flags = kNone);         // NOLINT

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    std::shared_ptr<const Impl> impl_;
};

// One group of a match: its text ("" when the group took no part) and where it starts.
struct MatchGroup {
    std::string text;
    size_t position = 0;
    const std::string& str() const { return text; }
    operator const std::string&() const { return text; }  // NOLINT: as std::sub_match converts
};

inline std::ostream& operator<<(std::ostream& out, const MatchGroup& group) { return out << group.text; }

// The whole match at [0], then each group.
struct Match {
    std::vector<MatchGroup> groups;
    const MatchGroup& operator[](size_t i) const { return groups.at(i); }
    size_t position(size_t i = 0) const { return groups.at(i).position; }
    size_t size() const { return groups.size(); }
};

// Whether the pattern matches a part of `text`; `match` gets the first match.
bool regex_search(const std::string& text, const Regex& regex);
bool regex_search(const std::string& text, Match& match, const Regex& regex);
// Whether the pattern matches a part of `text` that begins at its first character.
bool regex_search_at_start(const std::string& text, Match& match, const Regex& regex);
// Whether the pattern matches all of `text`.
bool regex_match(const std::string& text, const Regex& regex);
bool regex_match(const std::string& text, Match& match, const Regex& regex);
// `text` with every match replaced by `format` ($1 and the like name groups).
std::string regex_replace(const std::string& text, const Regex& regex, const std::string& format);
// Every match, left to right, none overlapping.
std::vector<Match> regex_find_all(const std::string& text, const Regex& regex);

}  // namespace qh::test_support
