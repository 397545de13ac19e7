#!/usr/bin/env bash
# CPU time and size of each content coding's levels on real files, one thread, with the
# Debian libraries the server links (brotli, zstd, zlib), to choose the levels in
# backend/http/files/coding/content_coding.hpp. Prints, per level, the summed CPU milliseconds
# (best of 3 per file) and the summed output as a share of the input.
#   bench/coding_levels.sh FILE...
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat > "$work/levels.cpp" <<'CPP'
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

static double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static std::size_t Brotli(const std::string& in, int level) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(level, 22, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data());
  return size;
}

static std::size_t Zstd(const std::string& in, int level) {
  std::vector<char> out(ZSTD_compressBound(in.size()));
  return ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
}

static std::size_t Gzip(const std::string& in, int level) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::vector<Bytef> out(deflateBound(&s, in.size()));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  const std::size_t size = s.total_out;
  deflateEnd(&s);
  return size;
}

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::size_t input = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    input += files.back().size();
  }
  struct Row {
    const char* name;
    std::size_t (*encode)(const std::string&, int);
    std::vector<int> levels;
  };
  const Row rows[] = {{"br", Brotli, {4, 5, 6, 7, 8, 9, 10, 11}},
                      {"zstd", Zstd, {3, 9, 12, 15, 19}},
                      {"gzip", Gzip, {6, 9}}};
  std::printf("%zu files, %zu bytes\n", files.size(), input);
  for (const Row& row : rows) {
    for (int level : row.levels) {
      double ms = 0;
      std::size_t bytes = 0;
      for (const std::string& file : files) {
        double best = 1e18;
        for (int run = 0; run < 3; ++run) {
          const double start = CpuMs();
          const std::size_t size = row.encode(file, level);
          best = std::min(best, CpuMs() - start);
          if (run == 0) bytes += size;
        }
        ms += best;
      }
      std::printf("%-4s %2d  %8.1f ms  %5.1f %%\n", row.name, level, ms, 100.0 * bytes / input);
    }
  }
}
CPP
g++ -O2 -std=c++20 -o "$work/levels" "$work/levels.cpp" -lbrotlienc -lzstd -lz
"$work/levels" "$@"
