// scripts/vulkan_driver.sh, which run.sh sources to choose the Vulkan driver: the
// system's drivers where vulkaninfo lists a GPU, the software driver (lavapipe) where
// it lists none or is missing, and the caller's choice where one is given. A
// stand-in vulkaninfo on PATH plays the machine.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/file_contents.h"
#include "testing/program_run.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.json";

// vulkaninfo --summary's device lines for a machine with these devices.
std::string summary_of(std::initializer_list<std::pair<const char*, const char*>> devices) {
    std::string text = "Devices:\n========\n";
    int index = 0;
    for (const auto& [type, name] : devices) {
        text += "GPU" + std::to_string(index++) + ":\n\tapiVersion         = 1.3.280\n\tdeviceType         = " +
                std::string(type) + "\n\tdeviceName         = " + name + "\n";
    }
    return text;
}

TEST(VulkanDriverScript, PinsTheSoftwareDriverOnlyWhereNoGpuIsFoundOrItIsAskedFor) {
    test_support::ScratchDir dir("vulkan_driver");
    const std::string script = std::string(QH_SOURCE_DIR) + "/scripts/vulkan_driver.sh";
    struct Case {
        const char* name;
        std::string summary;  // empty: no vulkaninfo on PATH
        std::string environment;
        int exit_code;
        const char* pinned;  // VK_DRIVER_FILES afterwards
        const char* says;
    };
    const std::string gpu_and_cpu = summary_of({{"PHYSICAL_DEVICE_TYPE_DISCRETE_GPU", "AMD Radeon RX 6600 (RADV NAVI23)"},
                                                {"PHYSICAL_DEVICE_TYPE_CPU", "llvmpipe (LLVM 15.0.6, 256 bits)"}});
    const std::string cpu_only = summary_of({{"PHYSICAL_DEVICE_TYPE_CPU", "llvmpipe (LLVM 15.0.6, 256 bits)"}});
    const Case cases[] = {
        {"a discrete GPU", gpu_and_cpu, "", 0, "", "GPU found: AMD Radeon RX 6600 (RADV NAVI23)"},
        {"an integrated GPU",
         summary_of({{"PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU", "Intel(R) UHD Graphics 620 (KBL GT2)"}}), "", 0, "",
         "GPU found: Intel(R) UHD Graphics 620 (KBL GT2)"},
        {"the software driver alone", cpu_only, "", 0, kLavapipe, "no GPU found"},
        {"no vulkaninfo", "", "", 0, kLavapipe, "no GPU found"},
        {"software asked for", gpu_and_cpu, "QUELLHAVEN_VULKAN=software", 0, kLavapipe, "QUELLHAVEN_VULKAN=software"},
        {"system asked for", cpu_only, "QUELLHAVEN_VULKAN=system", 0, "", "the system's drivers"},
        {"the caller's drivers", cpu_only, "VK_DRIVER_FILES=/opt/icd/mine.json", 0, "/opt/icd/mine.json",
         "/opt/icd/mine.json"},
        {"an unknown choice", gpu_and_cpu, "QUELLHAVEN_VULKAN=fast", 1, "", "must be auto, system or software"},
    };
    // The tools the script uses besides vulkaninfo.
    std::vector<fs::path> script_tools;
    for (const char* tool : {"awk", "cat", "env", "paste", "sed"}) {
        const std::string found = test_support::run_program(std::string("command -v ") + tool).out;
        ASSERT_FALSE(found.empty()) << tool;
        script_tools.emplace_back(found.substr(0, found.find('\n')));
    }
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PATH holds only this folder: the script's tools and the stand-in.
        const fs::path tools = dir / ("case_" + std::to_string(index++));
        fs::create_directories(tools);
        for (const fs::path& tool : script_tools) fs::create_symlink(tool, tools / tool.filename());
        if (!c.summary.empty()) {
            ASSERT_TRUE(test_support::write_file(tools / "summary.txt", c.summary));
            ASSERT_TRUE(test_support::write_file(tools / "vulkaninfo",
                                                 "#!/bin/sh\ncat '" + (tools / "summary.txt").string() + "'\n"));
            fs::permissions(tools / "vulkaninfo", fs::perms::owner_all);
        }
        // The script under run.sh's shell options, sourced as run.sh sources it.
        const test_support::ProgramRun run = test_support::run_program(
            "env -u VK_DRIVER_FILES -u VK_ICD_FILENAMES -u QUELLHAVEN_VULKAN " + c.environment + " PATH='" +
            tools.string() + "' /bin/bash -c 'set -euo pipefail; source \"" + script +
            "\"; qh_choose_vulkan_driver; echo \"pinned=${VK_DRIVER_FILES:-}\"'");
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
        if (c.exit_code == 0) {
            EXPECT_NE(run.out.find(std::string("pinned=") + c.pinned + "\n"), std::string::npos) << run.out;
        }
    }
}

}  // namespace
}  // namespace qh::ui
