/*
 * Compiles each pattern once into a std::regex, kept behind a shared pointer to a const Impl, so
 * copies of a Regex share one compiled expression. Every search, match, replace and find-all call
 * reaches it through impl() and turns std::smatch results into Match objects of copied strings and
 * positions. That way callers never instantiate the standard regex templates themselves.
 */
#include "testing/regex.h"

#include <regex>

namespace qh::test_support {

// Defined only here, so the header needs no <regex>.
struct Regex::Impl {
    std::regex regex;
};

namespace {

// ECMAScript is always the grammar. kMultiline adds std::regex::multiline, a C++17 flag.
std::regex::flag_type syntax(int flags) {
    std::regex::flag_type syntax = std::regex::ECMAScript;
    if (flags & Regex::kMultiline) syntax |= std::regex::multiline;
    return syntax;
}

// Copies each group's text, so the Match stays usable after `found` and the searched string are
// gone.
Match to_match(const std::smatch& found) {
    Match match;
    match.groups.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        match.groups.push_back({found[i].str(), size_t(found.position(i))});
    }
    return match;
}

// A null `match` only asks whether a match exists.
bool search(const std::string& text, Match* match, const Regex& regex, std::regex_constants::match_flag_type flags) {
    std::smatch found;
    if (!std::regex_search(text, found, regex.impl().regex, flags)) return false;
    if (match) *match = to_match(found);
    return true;
}

}  // namespace

Regex::Regex(const std::string& pattern, int flags)
    : impl_(std::make_shared<const Impl>(Impl{std::regex(pattern, syntax(flags))})) {}

Regex::Regex(const char* pattern, int flags) : Regex(std::string(pattern), flags) {}

bool regex_search(const std::string& text, const Regex& regex) {
    return search(text, nullptr, regex, std::regex_constants::match_default);
}

bool regex_search(const std::string& text, Match& match, const Regex& regex) {
    return search(text, &match, regex, std::regex_constants::match_default);
}

bool regex_search_at_start(const std::string& text, Match& match, const Regex& regex) {
    // match_continuous makes the match begin at the first character, though it may end early: "ab"
    // succeeds on "abc" here, while regex_match fails.
    return search(text, &match, regex, std::regex_constants::match_continuous);
}

bool regex_match(const std::string& text, const Regex& regex) { return std::regex_match(text, regex.impl().regex); }

bool regex_match(const std::string& text, Match& match, const Regex& regex) {
    std::smatch found;
    if (!std::regex_match(text, found, regex.impl().regex)) return false;
    match = to_match(found);
    return true;
}

std::string regex_replace(const std::string& text, const Regex& regex, const std::string& format) {
    return std::regex_replace(text, regex.impl().regex, format);
}

std::vector<Match> regex_find_all(const std::string& text, const Regex& regex) {
    std::vector<Match> matches;
    // The default-constructed iterator marks the end, and each step resumes after the previous
    // match.
    for (std::sregex_iterator it(text.begin(), text.end(), regex.impl().regex), end; it != end; ++it) {
        matches.push_back(to_match(*it));
    }
    return matches;
}

}  // namespace qh::test_support
