#pragma once
// The Khronos glTF validator (npm package gltf-validator, which
// scripts/setup_node_tools.sh installs under build/node-tools of the source tree)
// run on one file under node. Test programs get QH_SOURCE_DIR from their build.
//
//     if (std::string why = gltf_validator_missing(); !why.empty()) GTEST_SKIP() << why;
//     const GltfReport report = validate_gltf(dir / "v.glb", dir.path);
//     EXPECT_EQ(report.exit_code, 0) << report.text;   // 0: no errors

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/file_contents.h"

namespace qh::test_support {

inline std::string gltf_validator_module() {
    return std::string(QH_SOURCE_DIR) + "/build/node-tools/node_modules/gltf-validator";
}

// Empty when the validator can run, else why not.
inline std::string gltf_validator_missing() {
    if (std::system("command -v node >/dev/null 2>&1") != 0) return "node is not installed";
    if (!std::filesystem::exists(gltf_validator_module() + "/package.json")) {
        return "gltf-validator is not installed (scripts/setup_node_tools.sh installs it)";
    }
    return {};
}

struct GltfReport {
    int exit_code = -1;  // 0 no errors, 1 errors, 2 the validator failed
    std::string text;    // one line per error, then "errors=N warnings=M"
};

// Writes the runner script and the report into `scratch`.
inline GltfReport validate_gltf(const std::filesystem::path& file, const std::filesystem::path& scratch) {
    static const char* const kScript = R"JS(
const validator = require(process.argv[2]);
const fs = require('fs');
const data = new Uint8Array(fs.readFileSync(process.argv[3]));
validator.validateBytes(data, {maxIssues: 50}).then((report) => {
  const issues = report.issues;
  for (const m of issues.messages) if (m.severity === 0) console.log(m.code + ' ' + m.pointer + ' ' + m.message);
  console.log('errors=' + issues.numErrors + ' warnings=' + issues.numWarnings);
  process.exit(issues.numErrors === 0 ? 0 : 1);
}).catch((e) => { console.log('validator failed: ' + e); process.exit(2); });
)JS";
    const std::filesystem::path script = scratch / "validate_gltf.js";
    const std::filesystem::path report_file = scratch / "validate_gltf_report.txt";
    write_file(script, kScript);
    const std::string command = "node '" + script.string() + "' '" + gltf_validator_module() + "' '" +
                                file.string() + "' > '" + report_file.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    GltfReport report;
    report.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    report.text = read_file(report_file);
    return report;
}

}  // namespace qh::test_support
