/*
 * Tests find_blender_executable_with through a fake environment lookup and a fake existence check,
 * so the search order is checked without touching the real environment or disk. The order is
 * QUELLHAVEN_CYCLES_EXE, then QUELLHAVEN_BLENDER_EXE, then the candidates in order, skipping
 * unset, empty and absent paths and returning a found value unchanged. A second test checks the
 * platform's candidate list.
 */
#include "render/blender_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace qh::render {
namespace {

TEST(BlenderLookup, VariablesThenCandidates) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        std::set<std::string> existing;
        std::string found;
    };
    const std::vector<std::string> candidates = {"/usr/bin/blender", "/usr/local/bin/blender"};
    // In the empty-variable case, "" is listed as existing, so the case shows the empty value is
    // rejected before the existence check and not by it. In the candidates-in-order case, both
    // candidates exist, so the list's order decides the result.
    const Case cases[] = {
        {"cycles variable first", {{"QUELLHAVEN_CYCLES_EXE", "/a/cycles"}, {"QUELLHAVEN_BLENDER_EXE", "/b/blender"}},
         {"/a/cycles", "/b/blender", "/usr/bin/blender"}, "/a/cycles"},
        {"a missing file is skipped", {{"QUELLHAVEN_CYCLES_EXE", "/a/missing"}, {"QUELLHAVEN_BLENDER_EXE", "/b/blender"}},
         {"/b/blender"}, "/b/blender"},
        {"a directory is accepted", {{"QUELLHAVEN_BLENDER_EXE", "/opt/blender-dir"}}, {"/opt/blender-dir"},
         "/opt/blender-dir"},
        {"an empty variable is ignored", {{"QUELLHAVEN_CYCLES_EXE", ""}}, {"", "/usr/local/bin/blender"},
         "/usr/local/bin/blender"},
        {"value returned unchanged", {{"QUELLHAVEN_CYCLES_EXE", "./rel/../blender "}}, {"./rel/../blender "},
         "./rel/../blender "},
        {"candidates in order", {}, {"/usr/local/bin/blender", "/usr/bin/blender"}, "/usr/bin/blender"},
        {"nothing found", {{"QUELLHAVEN_CYCLES_EXE", "/nope"}}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string found = find_blender_executable_with(
            [&](const char* name) -> const char* {
                const auto it = c.environment.find(name);
                return it == c.environment.end() ? nullptr : it->second.c_str();
            },
            candidates, [&](const std::string& path) { return c.existing.count(path) > 0; });
        EXPECT_EQ(found, c.found);
    }
}

TEST(BlenderLookup, PlatformCandidates) {
#ifdef _WIN32
    // On Windows only the number of candidates is checked.
    EXPECT_EQ(blender_install_candidates().size(), 3u);
#else
    EXPECT_EQ(blender_install_candidates(), (std::vector<std::string>{"/usr/bin/blender", "/usr/local/bin/blender"}));
#endif
}

}  // namespace
}  // namespace qh::render
