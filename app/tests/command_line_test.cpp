/*
 * Tests the command-line parser, which turns a word list (program name first, as in argv) into a
 * CommandLineResult. Help, version and every error give the Exit mode with the exact
 * standard-output text, standard-error text and exit code. Any other command line gives a run mode
 * and its options. The tests compare that text with strings built here, check which mode wins when
 * several are given, and check the integer clamps. When QH_PROGRAM_PATH is defined, they also run
 * the built program to see that the text lands on the right streams.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/program_run.h"

namespace qh::ui {
namespace {

using test_support::ProgramRun;

// Expected as the first line of the help and as the whole --version output; it is also compared
// exactly with version_line().
const std::string kVersion = "Quellhaven 1.0.0-beta (Vulkan 1.3 / C++20)";

// Builds the exact help text expected for a program name, so any change to help_text's wording or
// column alignment must be made here too.
std::string help_for(const std::string& name) {
    return kVersion + "\n" + "Usage: " + name + " [options]\n" +
           "  --help, -h                 Show command-line help and exit\n"
           "  --version                  Show Quellhaven version string and exit\n"
           "  --selftest                 Run headless Vulkan 1.3 / BDA / FP16 self-test\n"
           "  --smoke-gui                Run 30-frame Vulkan Pyro smoke test\n"
           "  --smoke-liquid             Run 30-frame Vulkan Liquid APIC-FLIP smoke test\n"
           "  --preset <file.json>       Load a bundled or custom scene preset JSON\n"
           "  --open <file>              Open a .ember, .vdb, .json, or mesh file on startup\n"
           "  --backend gpu|cpu          Select GPU Vulkan or AVX2 CPU pyro solver backend\n"
           "  --render-offline <prefix>  Run headless BVH/volume path tracer + Cycles export\n"
           "  --samples <N>              Path tracer SPP (clamped 1..1024)\n"
           "  --capture-demo <path|bench> Render headless sequence or viewport FPS benchmark\n"
           "  --capture-ui <out.png>     Capture desktop UI workspace PNG\n"
           "  --ui-view <name>           sim-setup | shader-look | mesh-export | ember-vdb\n"
           "  --scene <name>             Demo scene name\n"
           "  --frames <N>               Frame count (clamped 1..10000)\n"
           "  --warmup <N>               Warmup frames (clamped 0..2000)\n"
           "  --width <px>               Viewport width (clamped 64..4096)\n"
           "  --height <px>              Viewport height (clamped 64..4096)\n";
}

// Puts the program name in front, as argv does. An empty name lets the cases check that messages
// then fall back to "quellhaven".
std::vector<std::string> words(std::vector<std::string> rest, std::string name = "qh") {
    rest.insert(rest.begin(), std::move(name));
    return rest;
}

// Command lines that end the program at once: help, version and every error.
TEST(CommandLine, PrintsAndExits) {
    // out and err are compared in full, not searched, so a single extra space or newline fails the
    // case.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int exit_code;
    };
    // The unknown-option message quotes the program name, so the --help hint names the command the
    // user typed.
    const auto unknown = [](const std::string& word, const std::string& name = "qh") {
        return "Error: unknown option '" + word + "'. Run '" + name + " --help' for usage.\n";
    };
    // For integer options the cases expect this line followed by the invalid-integer line, because
    // the missing word is then parsed as a number and fails too.
    const auto missing = [](const std::string& flag) {
        return "Error: flag '" + flag + "' requires an argument. Run with --help.\n";
    };
    // The first word that ends the program decides the result: "-h --bogus" prints help with exit
    // 0, while "--bogus --version" is an error with exit 1. Integer words must be plain decimal
    // that fits in 64 bits, with no spaces or hex prefix.
    const Case cases[] = {
        {words({"--help"}), help_for("qh"), "", 0},
        {words({"-h", "--bogus"}), help_for("qh"), "", 0},
        {words({"--version"}), kVersion + "\n", "", 0},
        {words({"--version", "--bogus"}), kVersion + "\n", "", 0},
        {words({"--bogus", "--version"}), "", unknown("--bogus"), 1},
        {words({"--samples", "5", "-x", "--help"}), "", unknown("-x"), 1},
        {words({"--bogus"}, ""), "", unknown("--bogus", "quellhaven"), 1},
        {words({"--help"}, ""), help_for("quellhaven"), "", 0},
        {words({"positional"}), "", unknown("positional"), 1},
        // Missing arguments: integer options add their invalid-integer line.
        {words({"--samples"}), "", missing("--samples") + "Error: invalid --samples integer.\n", 1},
        {words({"--frames"}), "", missing("--frames") + "Error: invalid --frames integer.\n", 1},
        {words({"--warmup"}), "", missing("--warmup") + "Error: invalid --warmup integer.\n", 1},
        {words({"--width"}), "", missing("--width") + "Error: invalid --width integer.\n", 1},
        {words({"--height"}), "", missing("--height") + "Error: invalid --height integer.\n", 1},
        {words({"--open"}), "", missing("--open"), 1},
        {words({"--capture-demo"}), "", missing("--capture-demo"), 1},
        {words({"--backend"}), "", missing("--backend"), 1},
        // Integer words.
        {words({"--samples", "12x"}), "", "Error: invalid --samples integer.\n", 1},
        {words({"--frames", ""}), "", "Error: invalid --frames integer.\n", 1},
        {words({"--frames", " 5"}), "", "Error: invalid --frames integer.\n", 1},
        {words({"--frames", "\t5"}), "", "Error: invalid --frames integer.\n", 1},
        {words({"--warmup", "5 "}), "", "Error: invalid --warmup integer.\n", 1},
        {words({"--width", "0x40"}), "", "Error: invalid --width integer.\n", 1},
        {words({"--width", "-"}), "", "Error: invalid --width integer.\n", 1},
        {words({"--height", "9223372036854775808"}), "", "Error: invalid --height integer.\n", 1},
        {words({"--height", "-9223372036854775809"}), "", "Error: invalid --height integer.\n", 1},
        {words({"--samples", "99999999999999999999999"}), "", "Error: invalid --samples integer.\n", 1},
        // Words with a fixed choice.
        {words({"--backend", "vulkan"}), "", "Error: unknown backend 'vulkan' (expected 'gpu' or 'cpu').\n", 1},
        {words({"--backend", "GPU"}), "", "Error: unknown backend 'GPU' (expected 'gpu' or 'cpu').\n", 1},
        {words({"--ui-view", "outliner"}),
         "",
         "Error: unknown --ui-view 'outliner' (expected 'sim-setup', 'shader-look', 'mesh-export', or 'ember-vdb').\n",
         1},
        // The earlier error wins over later help.
        {words({"--samples", "x", "--help"}), "", "Error: invalid --samples integer.\n", 1},
    };
    for (const Case& c : cases) {
        // Shows the case's words as "[qh] [--help] " in the trace, so a failure names its command
        // line.
        std::string shown;
        for (const std::string& w : c.args) shown += "[" + w + "] ";
        SCOPED_TRACE(shown);
        const CommandLineResult r = parse_command_line(c.args);
        EXPECT_EQ(r.mode, ProgramMode::Exit);
        EXPECT_EQ(r.out_text, c.out);
        EXPECT_EQ(r.err_text, c.err);
        EXPECT_EQ(r.exit_code, c.exit_code);
    }
    // With no words at all (not even a program name) the help names "quellhaven".
    EXPECT_EQ(parse_command_line({}).mode, ProgramMode::Run);
    // help_text with an empty name uses the same fallback name as the parser.
    EXPECT_EQ(help_text(""), help_for("quellhaven"));
    EXPECT_EQ(std::string(version_line()), kVersion);
}

// Command lines that pick a mode, and the options they carry.
TEST(CommandLine, PicksOneModeWithItsOptions) {
    {
        // With only the program name, every option keeps its default and the mode is Run.
        const CommandLineResult r = parse_command_line({"qh"});
        EXPECT_EQ(r.mode, ProgramMode::Run);
        const CommandLineOptions& o = r.options;
        EXPECT_FALSE(o.automated());
        EXPECT_FALSE(o.backend_given);
        EXPECT_EQ(o.backend, 0);
        EXPECT_EQ(o.offline_prefix, "exports/quellhaven_beauty");
        EXPECT_EQ(o.ui_view, "sim-setup");
        EXPECT_EQ(o.demo.scene, "dam-mesh");
        EXPECT_EQ(o.demo.output, "");
        EXPECT_EQ(o.demo.width, 960u);
        EXPECT_EQ(o.demo.height, 540u);
        EXPECT_EQ(o.demo.frames, 150u);
        EXPECT_EQ(o.demo.warmup, 0u);
        EXPECT_EQ(o.offline_frames, 24u);
        EXPECT_EQ(o.samples, 48u);
        EXPECT_EQ(o.offline_width(), 960u);
        EXPECT_EQ(o.offline_height(), 540u);
    }

    struct Case {
        std::vector<std::string> args;
        ProgramMode mode;
    };
    // Mode priority, whatever the order of the words: SelfTest beats RenderOffline, CaptureUi
    // beats CaptureDemo, RenderOffline beats CaptureDemo, and CaptureDemo beats the smoke runs.
    // The smoke runs stay in Run mode and only mark the options as automated. "--open --help" is
    // Run because --open takes "--help" as its path.
    const Case modes[] = {
        {words({"--selftest", "--render-offline", "out/x"}), ProgramMode::SelfTest},
        {words({"--render-offline", "out/x", "--selftest"}), ProgramMode::SelfTest},
        {words({"--capture-ui", "ui.png", "--capture-demo", "bench"}), ProgramMode::CaptureUi},
        {words({"--capture-demo", "bench", "--render-offline", "p"}), ProgramMode::RenderOffline},
        {words({"--capture-demo", "frames.raw", "--smoke-gui"}), ProgramMode::CaptureDemo},
        {words({"--smoke-liquid"}), ProgramMode::Run},
        {words({"--open", "--help"}), ProgramMode::Run},
    };
    for (const Case& c : modes) {
        // c.args[1] is the first option after the program name, which is enough to tell the cases
        // apart.
        EXPECT_EQ(parse_command_line(c.args).mode, c.mode) << c.args[1];
    }

    const CommandLineOptions liquid = parse_command_line(words({"--smoke-liquid"})).options;
    EXPECT_TRUE(liquid.automated());
    EXPECT_TRUE(liquid.liquid());
    const CommandLineOptions gas = parse_command_line(words({"--smoke-gui"})).options;
    EXPECT_TRUE(gas.automated());
    EXPECT_FALSE(gas.liquid());

    // The word after an argument-taking option is its argument, whatever it is.
    EXPECT_EQ(parse_command_line(words({"--open", "--help"})).options.open_path, "--help");
    EXPECT_EQ(parse_command_line(words({"--scene", "--version"})).options.demo.scene, "--version");

    // Every option at once, several out of range: samples 0 is raised to 1, warmup -5 to 0 and
    // width 10 to 64, and height 99999 is lowered to 4096.
    const CommandLineOptions all =
        parse_command_line(words({"--preset", "p.json", "--open", "a.vdb", "--backend", "cpu", "--render-offline",
                                  "out/beauty", "--samples", "0", "--capture-demo", "bench", "--capture-ui", "ui.png",
                                  "--ui-view", "setup", "--scene", "ocean-wake-pbr", "--frames", "12", "--warmup",
                                  "-5", "--width", "10", "--height", "99999"}))
            .options;
    EXPECT_EQ(all.preset_path, "p.json");
    EXPECT_EQ(all.open_path, "a.vdb");
    EXPECT_TRUE(all.backend_given);
    EXPECT_EQ(all.backend, 1);
    EXPECT_TRUE(all.render_offline);
    EXPECT_EQ(all.offline_prefix, "out/beauty");
    EXPECT_EQ(all.samples, 1u);
    EXPECT_TRUE(all.capture_demo);
    EXPECT_EQ(all.demo.output, "bench");
    EXPECT_TRUE(all.capture_ui);
    EXPECT_EQ(all.capture_png_path, "ui.png");
    EXPECT_EQ(all.ui_view, "setup");
    EXPECT_EQ(all.demo.scene, "ocean-wake-pbr");
    EXPECT_EQ(all.offline_frames, 12u);  // --frames sets both counts
    EXPECT_EQ(all.demo.frames, 12u);
    EXPECT_EQ(all.demo.warmup, 0u);
    // size_given records that --width or --height appeared, apart from the clamped values
    // themselves.
    EXPECT_TRUE(all.size_given);
    EXPECT_EQ(all.demo.width, 64u);
    EXPECT_EQ(all.demo.height, 4096u);
    // The offline render size follows the demo size the user gave, so it shows the same clamped
    // values.
    EXPECT_EQ(all.offline_width(), 64u);
    EXPECT_EQ(all.offline_height(), 4096u);

    // backend_given is true even for "gpu", whose value equals the default 0, so an explicit
    // choice can be told apart from no choice.
    EXPECT_EQ(parse_command_line(words({"--backend", "gpu"})).options.backend_given, true);
}

// Clamps per option: samples 1..1024, frames 1..10000, warmup 0..2000, width and height 64..4096.
// A leading "+" or leading zeros are accepted, and any value that fits in 64 bits clamps, while
// larger values are rejected as invalid.
TEST(CommandLine, IntegerClampsAndParsing) {
    struct Case {
        const char* option;
        const char* word;
        uint32_t expected;
    };
    const Case cases[] = {
        {"--samples", "0", 1},
        {"--samples", "99999", 1024},
        {"--samples", "1024", 1024},
        {"--samples", "+7", 7},
        {"--samples", "-9223372036854775808", 1},
        {"--frames", "0", 1},
        {"--frames", "10001", 10000},
        {"--frames", "9223372036854775807", 10000},
        {"--frames", "0007", 7},
        {"--warmup", "-1", 0},
        {"--warmup", "2001", 2000},
        {"--width", "10", 64},
        {"--width", "4097", 4096},
        {"--height", "63", 64},
        {"--height", "720", 720},
        // Four billion and one would wrap to 1 in 32 bits; it must clamp instead.
        {"--height", "4294967297", 4096},
    };
    for (const Case& c : cases) {
        const CommandLineResult r = parse_command_line(words({c.option, c.word}));
        // ASSERT stops this case before the options are read if the word was refused, and prints
        // the parser's error text.
        ASSERT_EQ(r.mode, ProgramMode::Run) << c.option << " " << c.word << ": " << r.err_text;
        const CommandLineOptions& o = r.options;
        const std::string option = c.option;
        // Picks the field the option sets. --frames is read from demo.frames, and --width and
        // --height from the demo size.
        const uint32_t got = option == "--samples"  ? o.samples
                             : option == "--frames" ? o.demo.frames
                             : option == "--warmup" ? o.demo.warmup
                             : option == "--width"  ? o.demo.width
                                                    : o.demo.height;
        EXPECT_EQ(got, c.expected) << c.option << " " << c.word;
    }
}

#ifdef QH_PROGRAM_PATH
// Joins the path and the arguments into one command line and returns the run's exit code, standard
// output and standard error.
ProgramRun run_program_with(const std::string& arguments) {
    return test_support::run_program(std::string(QH_PROGRAM_PATH) + " " + arguments);
}

// The program prints what the parser returns on the right streams and ends with
// its exit code.
TEST(CommandLine, ProgramPrintsOnTheRightStreams) {
    const ProgramRun version = run_program_with("--version");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, kVersion + "\n");
    EXPECT_EQ(version.err, "");

    const ProgramRun help = run_program_with("-h");
    EXPECT_EQ(help.exit_code, 0);
    // The help quotes argv[0], which is the path the program was started with, so the expected
    // text uses that same path.
    EXPECT_EQ(help.out, help_for(QH_PROGRAM_PATH));

    const ProgramRun missing = run_program_with("--width");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    // Both error lines go to standard error in this order, and nothing goes to standard output.
    EXPECT_EQ(missing.err,
              "Error: flag '--width' requires an argument. Run with --help.\nError: invalid --width integer.\n");
}
#endif

}  // namespace
}  // namespace qh::ui
