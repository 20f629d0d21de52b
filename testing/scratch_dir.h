#pragma once
// A fresh folder for the running test, named after the test and the process so
// that tests running side by side never share one, and removed with its contents
// when the helper goes out of scope.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qh::test_support {

struct ScratchDir {
    std::filesystem::path path;

    // `tag` tells the folders of different helpers or fixtures apart.
    explicit ScratchDir(const std::string& tag = "test") {
        std::string name = tag + "_" + std::to_string(::getpid());
        if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            name += std::string("_") + info->test_suite_name() + "_" + info->name();
        }
        for (char& c : name) {
            if (c == '/') c = '_';  // parameterised test names
        }
        path = std::filesystem::temp_directory_path() / ("qh_" + name);
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace qh::test_support
