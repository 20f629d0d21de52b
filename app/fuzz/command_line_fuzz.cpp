// Feeds arbitrary command lines to the parser: the input is split at NUL bytes
// into words, the first being the program name. The parser must never crash and
// must always end in exactly one outcome.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    const qh::ui::CommandLineResult result = qh::ui::parse_command_line(args);
    if (result.mode == qh::ui::ProgramMode::Exit) {
        // Help and version print to standard output and succeed; errors print to
        // standard error and fail.
        const bool ok = result.exit_code == 0 ? result.err_text.empty() && !result.out_text.empty()
                                              : result.exit_code == 1 && result.out_text.empty() &&
                                                    result.err_text.rfind("Error: ", 0) == 0;
        if (!ok) std::abort();
    } else {
        const qh::ui::CommandLineOptions& o = result.options;
        if (o.samples < 1 || o.samples > 1024 || o.demo.frames < 1 || o.demo.frames > 10000 || o.demo.warmup > 2000 ||
            o.demo.width < 64 || o.demo.width > 4096 || o.demo.height < 64 || o.demo.height > 4096) {
            std::abort();
        }
    }
    return 0;
}
