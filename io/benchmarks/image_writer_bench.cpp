// Write throughput of the PNG and EXR writers on a 1920 x 1080 frame, beside
// libpng (through PIL) writing the same pixels. Our PNG stores its data
// uncompressed by default, so the PIL figures at several compression levels show
// what that choice saves in time and costs in size; a flipbook sheet is timed
// stored and compressed, as the flipbook export writes it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/image/exr_writer.h"
#include "io/image/png_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

fs::path scratch(const char* name) {
    return fs::temp_directory_path() / ("qh_image_bench_" + std::to_string(::getpid()) + "_" + name);
}

// A rendered-looking frame: smooth gradients with a little noise, so that a real
// compressor finds the kind of redundancy it would find in practice.
const std::vector<uint8_t>& frame_rgba8() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t{kWidth} * kHeight * 4);
        std::mt19937 random(3);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint8_t* px = &p[(size_t{y} * kWidth + x) * 4];
                const int noise = static_cast<int>(random() % 5);
                px[0] = static_cast<uint8_t>((x * 255 / kWidth + noise) & 0xFF);
                px[1] = static_cast<uint8_t>((y * 255 / kHeight + noise) & 0xFF);
                px[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
                px[3] = 255;
            }
        }
        return p;
    }();
    return pixels;
}

void BM_WritePng(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = frame_rgba8();
    const fs::path path = scratch("ours.png");
    for (auto _ : state) {
        if (!qh::io::write_png_rgba8(path, kWidth, kHeight, pixels.data())) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size()));
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / 1048576.0;
    fs::remove(path);
}
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond);

// A flipbook sheet as the 6-way export writes it from a 1140 x 520 viewport: 2 x 2
// cells of black background, each with a soft plume in its middle fifth.
constexpr uint32_t kSheetWidth = 2280;
constexpr uint32_t kSheetHeight = 1040;

const std::vector<uint8_t>& flipbook_sheet_rgba8() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t{kSheetWidth} * kSheetHeight * 4, 0);
        std::mt19937 random(5);
        for (uint32_t y = 0; y < kSheetHeight; ++y) {
            for (uint32_t x = 0; x < kSheetWidth; ++x) {
                const float u = float(x % (kSheetWidth / 2)) / float(kSheetWidth / 2) - 0.5f;
                const float v = float(y % (kSheetHeight / 2)) / float(kSheetHeight / 2) - 0.5f;
                const float plume = std::exp(-(u * u * 60.0f + v * v * 12.0f));
                uint8_t* px = &p[(size_t{y} * kSheetWidth + x) * 4];
                if (plume < 0.02f) {
                    px[3] = 255;  // the opaque black behind the beauty
                    continue;
                }
                const int noise = static_cast<int>(random() % 7);
                const uint8_t level = static_cast<uint8_t>(std::min(255.0f, plume * 220.0f + float(noise)));
                px[0] = px[1] = px[2] = level;
                px[3] = 255;
            }
        }
        return p;
    }();
    return pixels;
}

// Arg 0 stores the rows, arg 1 compresses them (PngCompression::deflate, as the
// flipbook sheets are written).
void BM_WriteFlipbookSheetPng(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = flipbook_sheet_rgba8();
    const auto compression = state.range(0) == 0 ? qh::io::PngCompression::stored : qh::io::PngCompression::deflate;
    const fs::path path = scratch("sheet.png");
    for (auto _ : state) {
        if (!qh::io::write_png_rgba8(path, kSheetWidth, kSheetHeight, pixels.data(), nullptr, compression)) {
            state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size()));
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / 1048576.0;
    fs::remove(path);
}
BENCHMARK(BM_WriteFlipbookSheetPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteExr(benchmark::State& state) {
    const std::vector<uint8_t>& rgba8 = frame_rgba8();
    std::vector<float> pixels(rgba8.size());
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba8[i] * (4.0f / 255.0f);  // HDR-ish range
    const fs::path path = scratch("ours.exr");
    for (auto _ : state) {
        if (!qh::io::write_exr_rgba_half(path, kWidth, kHeight, pixels.data())) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size() * sizeof(float)));
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / 1048576.0;
    fs::remove(path);
}
BENCHMARK(BM_WriteExr)->Unit(benchmark::kMillisecond);

// libpng through PIL at compress_level state.range(0). The Python process times
// its own saves (the interpreter's start-up is left out); the mean becomes the
// iteration time.
void BM_WritePngWithPil(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = frame_rgba8();
    const fs::path raw = scratch("pixels.raw");
    const fs::path png = scratch("pil.png");
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }
    const std::string command =
        "/usr/bin/python3 -c \"import sys, time; from PIL import Image; "
        "im = Image.frombytes('RGBA', (" + std::to_string(kWidth) + ", " + std::to_string(kHeight) +
        "), open(sys.argv[1], 'rb').read()); n = 5; t = time.perf_counter(); "
        "[im.save(sys.argv[2], compress_level=int(sys.argv[3])) for _ in range(n)]; "
        "print((time.perf_counter() - t) / n)\" '" + raw.string() + "' '" + png.string() + "' " +
        std::to_string(state.range(0)) + " 2>/dev/null";
    double seconds = -1.0;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1.0;
        ::pclose(pipe);
    }
    if (seconds < 0) {
        state.SkipWithError("/usr/bin/python3 with PIL is not available");
        fs::remove(raw);
        return;
    }
    const double file_mib = static_cast<double>(fs::file_size(png)) / 1048576.0;
    for (auto _ : state) state.SetIterationTime(seconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size()));
    state.counters["file_MiB"] = file_mib;
    fs::remove(raw);
    fs::remove(png);
}
BENCHMARK(BM_WritePngWithPil)->Arg(0)->Arg(1)->Arg(6)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
