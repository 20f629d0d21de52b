// Our codecs side by side with Debian's zlib (and, for Blosc, c-blosc) on the same
// data in one run. Compare the bytes_per_second column of each Ours/Ref pair.

#include "io/codec/blosc.h"
#include "io/codec/deflate.h"
#include "io/tests/codec_test_util.h"

#include <benchmark/benchmark.h>
#include <blosc.h>
#include <zlib.h>

#include <vector>

namespace {

using qh::io::testing::Bytes;

// Built once, on first use, and shared by every benchmark, so each Ours/Ref pair compresses or
// decodes identical bytes.
const Bytes& float_data() {
    static const Bytes data = qh::io::testing::float_field_bytes(4 << 20, 5);  // 16 MiB
    return data;
}

// Reference zlib compression. The output is sized to deflateBound plus slack, so one Z_FINISH call
// completes the stream, and it is then cut to total_out.
Bytes ref_deflate(const Bytes& in, int level, int window_bits) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// --- inflate of a level-6 zlib stream of float data --------------------------

void BM_InflateFloats_Ours(benchmark::State& state) {
    // Compressed outside the timed loop; only the inflate is measured.
    const Bytes z = ref_deflate(float_data(), 6, 15);
    Bytes out;
    for (auto _ : state) {
        // out is reused across iterations, and the expected size is passed so the result's length
        // is known in advance.
        bool ok = qh::io::zlib_decompress(z.data(), z.size(), out, float_data().size());
        benchmark::DoNotOptimize(ok);
    }
    // Throughput counts uncompressed bytes in both variants, so their bytes_per_second columns
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(float_data().size()));
}
BENCHMARK(BM_InflateFloats_Ours)->Unit(benchmark::kMillisecond);

void BM_InflateFloats_RefZlib(benchmark::State& state) {
    const Bytes z = ref_deflate(float_data(), 6, 15);
    Bytes out(float_data().size());
    for (auto _ : state) {
        // Reset every iteration because uncompress overwrites len with the number of bytes it
        // produced.
        uLongf len = out.size();
        int rc = uncompress(out.data(), &len, z.data(), z.size());
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(float_data().size()));
}
BENCHMARK(BM_InflateFloats_RefZlib)->Unit(benchmark::kMillisecond);

// --- deflate of 2 KiB leaves (512 floats) and of a 64 MiB buffer -------------

void BM_DeflateLeaves_Ours(benchmark::State& state) {
    const Bytes& data = float_data();
    Bytes out;
    size_t offset = 0;
    for (auto _ : state) {
        qh::io::zlib_compress(data.data() + offset, 2048, out);
        benchmark::DoNotOptimize(out.data());
        // Walks the 16 MiB buffer in 2048-byte slices, wrapping at the end; 16 MiB / 2048 = 8192
        // slices, and every one is full.
        offset = (offset + 2048) % data.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_DeflateLeaves_Ours);

void BM_DeflateLeaves_RefZlib(benchmark::State& state) {
    // The compression level comes from the Arg values registered below, 1 and 6.
    const int level = static_cast<int>(state.range(0));
    const Bytes& data = float_data();
    // Allocated once, at the worst-case size for one leaf, so the loop never reallocates.
    Bytes out(compressBound(2048));
    size_t offset = 0;
    for (auto _ : state) {
        // compress2 replaces len with the compressed length, so it is restored to the capacity
        // before each call.
        uLongf len = out.size();
        compress2(out.data(), &len, data.data() + offset, 2048, level);
        benchmark::DoNotOptimize(out.data());
        offset = (offset + 2048) % data.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_DeflateLeaves_RefZlib)->Arg(1)->Arg(6);

const Bytes& big_data() {
    static const Bytes data = [] {
        // 64 << 20 bytes = 64 MiB, filled by four copies of the 16 MiB float data.
        Bytes b(64 << 20);
        const Bytes& f = float_data();
        for (size_t i = 0; i < b.size(); i += f.size()) std::copy(f.begin(), f.end(), b.begin() + i);
        // Make each 16 MiB copy differ so matches stay within the window's reach.
        for (size_t i = 0; i < b.size(); i += 4093) b[i] ^= static_cast<uint8_t>(i >> 12);
        return b;
    }();
    return data;
}

void BM_Deflate64MiB_Ours(benchmark::State& state) {
    const Bytes& data = big_data();
    Bytes out;
    for (auto _ : state) {
        qh::io::zlib_compress(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Uses the output of the last iteration; every iteration compresses the same input.
    state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
// A fixed two iterations keeps a 64 MiB compression from being repeated many times.
BENCHMARK(BM_Deflate64MiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Deflate64MiB_RefZlib(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const Bytes& data = big_data();
    Bytes out(compressBound(data.size()));
    // Declared outside the loop so the ratio after it can use the last compressed length.
    uLongf len = 0;
    for (auto _ : state) {
        len = out.size();
        compress2(out.data(), &len, data.data(), data.size(), level);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ratio"] = static_cast<double>(len) / static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Deflate64MiB_RefZlib)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(2);

// --- Blosc decode: chunks made by c-blosc (byte shuffle, type size 4) and by our
// writer, decoded by us and by c-blosc -------------------------------------

const char* const kBloscCodecs[] = {"blosclz", "lz4", "zlib", "ours"};

// Lazily builds and caches one chunk per codec index. Index 3 uses our writer; 0 to 2 use c-blosc
// at level 5 with byte shuffle, type size 4, the codec named in kBloscCodecs, automatic block size
// and one thread.
const Bytes& blosc_chunk(int which) {
    static Bytes chunks[4];
    Bytes& c = chunks[which];
    if (c.empty()) {
        const Bytes& data = float_data();
        if (which == 3) {
            qh::io::blosc_compress(data.data(), data.size(), 4, c);
        } else {
            // Leaves room for the input plus Blosc's maximum overhead, then trims to the length
            // that was returned.
            c.resize(data.size() + BLOSC_MAX_OVERHEAD);
            const int n = blosc_compress_ctx(5, BLOSC_SHUFFLE, 4, data.size(), data.data(), c.data(), c.size(),
                                             kBloscCodecs[which], 0, 1);
            c.resize(static_cast<size_t>(n));
        }
    }
    return c;
}

void BM_BloscDecode_Ours(benchmark::State& state) {
    // The range 0 to 3 selects the chunk's codec, in kBloscCodecs order.
    const Bytes& chunk = blosc_chunk(static_cast<int>(state.range(0)));
    Bytes out;
    for (auto _ : state) {
        bool ok = qh::io::blosc_decompress(chunk.data(), chunk.size(), out, float_data().size());
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(kBloscCodecs[state.range(0)]);
    // Compressed size over raw size, so smaller means better compression.
    state.counters["ratio"] = static_cast<double>(chunk.size()) / static_cast<double>(float_data().size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(float_data().size()));
}
BENCHMARK(BM_BloscDecode_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_BloscDecode_RefCBlosc(benchmark::State& state) {
    const Bytes& chunk = blosc_chunk(static_cast<int>(state.range(0)));
    Bytes out(float_data().size());
    for (auto _ : state) {
        // Single-threaded, to match our decoder.
        int n = blosc_decompress_ctx(chunk.data(), out.data(), out.size(), 1);
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel(kBloscCodecs[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(float_data().size()));
}
// DenseRange(0, 3) runs this once for each of the four chunks.
BENCHMARK(BM_BloscDecode_RefCBlosc)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
