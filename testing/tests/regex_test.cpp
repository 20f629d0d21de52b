/*
 * Tests the helper regex functions on a table of texts run through searched, whole-text and
 * start-anchored matching, then on group text, numbers and offsets, on collecting every match, and
 * on replacing with the multiline flag.
 */
#include "testing/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qh::test_support {
namespace {

// The helper answers as std::regex would: searched, whole-text and anchored
// matches, groups with their positions, every match in order, line anchors.
TEST(TestRegex, AnswersAsTheStandardRegex) {
    // Expected results per row: found anywhere, covering the whole text, and matching from offset
    // 0.
    const struct {
        const char* text;
        const char* pattern;
        bool search, match, at_start;
    } cases[] = {
        {"abc", "b", true, false, false},
        {"abc", "a.c", true, true, true},
        {"abc", "x", false, false, false},
        {"abc", "^b", false, false, false},
        {"", "", true, true, true},
        {"line 1\nline 2", "line \\d$", true, false, false},  // $ is the end of the text
    };
    for (const auto& c : cases) {
        Match m;
        EXPECT_EQ(regex_search(c.text, Regex(c.pattern)), c.search) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(regex_match(c.text, Regex(c.pattern)), c.match) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(regex_search_at_start(c.text, m, Regex(c.pattern)), c.at_start) << c.text << " ~ " << c.pattern;
    }
}

TEST(TestRegex, GroupsPositionsAndEveryMatch) {
    Match m;
    ASSERT_TRUE(regex_search("x=12 y=345", m, Regex(R"(y=(\d+))")));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].str(), "y=345");
    EXPECT_EQ(std::stoi(m[1]), 345);
    // The whole match starts at the 'y' (offset 5) and group 1 just after 'y=' (offset 7).
    EXPECT_EQ(m.position(), 5u);
    EXPECT_EQ(m.position(1), 7u);
    // A group that took no part is empty.
    ASSERT_TRUE(regex_match("ab", m, Regex("a(x)?b")));
    EXPECT_EQ(m[1].str(), "");

    std::vector<std::string> values;
    // found[2] is the digits group; found[1] holds the key letter.
    for (const Match& found : regex_find_all("a=1, b=22, c=333", Regex(R"((\w)=(\d+))"))) values.push_back(found[2]);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_TRUE(regex_find_all("none", Regex(R"(\d)")).empty());
}

// With kMultiline, ^ matches after each newline, so both leading stamps change and the trailing
// [3] stays; without it only the stamp at offset 0 changes.
TEST(TestRegex, MultilineReplaceAtEveryLineStart) {
    const Regex stamp(R"(^\[\d\])", Regex::kMultiline);
    EXPECT_EQ(regex_replace("[1] a\n[2] b\nc [3]", stamp, "[S]"), "[S] a\n[S] b\nc [3]");
    EXPECT_EQ(regex_replace("[1] a\n[2] b", Regex(R"(^\[\d\])"), "[S]"), "[S] a\n[2] b");
}

}  // namespace
}  // namespace qh::test_support
