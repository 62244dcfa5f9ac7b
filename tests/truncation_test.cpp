// Truncated files: small valid files of every family (made by independent
// tools, and the real files of the shared corpus) cut at every length up to
// 4 KB and at 64 points beyond, through RI_DECODESTREAM and RI_INFO.  Each
// cut must decode what is there or fail with a message; the sanitizer build
// turns any out-of-bounds access or leak into a failure.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "support/test_support.h"

using namespace pxtest;

namespace {

const char *const kBmpExtensions[] = {".bmp", ".dib", ".rle", ".ico", ".cur"};

struct Seed {
    std::string name;
    std::string extension;
    Bytes data;
};

// The seeds of the fuzz targets, made by the build (fuzz/make_seeds.py).
class SeedCorpus {
public:
    static SeedCorpus &get() {
        static SeedCorpus corpus;
        return corpus;
    }
    bool made() const { return made_; }
    std::vector<Seed> seeds(const std::string &target) const {
        auto it = seeds_.find(target);
        return it == seeds_.end() ? std::vector<Seed>() : it->second;
    }

private:
    SeedCorpus() {
#if defined(PX_SEEDS_DIR)
        folder_ = PX_SEEDS_DIR;
        made_ = access((folder_ + "/.made").c_str(), F_OK) == 0;
#endif
        if (!made_)
            return;
        for (const char *target : {"bmp", "gif", "jpg", "tif", "pcx", "tga", "ppm", "ras", "iff", "mac", "neo", "pic"})
            load(target);
    }

    void load(const std::string &target) {
        std::string folder = folder_ + "/" + target;
        DIR *d = opendir(folder.c_str());
        if (!d)
            return;
        int real = 0;
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            // A few real files per family keep the sweep quick.
            if (name.rfind("real-", 0) == 0 && ++real > 3)
                continue;
            Seed seed{name, "." + target, read_file(folder + "/" + name)};
            if (target == "bmp") { // the first byte picks the extension
                if (seed.data.empty())
                    continue;
                seed.extension = kBmpExtensions[seed.data[0] % 5];
                seed.data.erase(seed.data.begin());
            } else if (target == "ppm" && seed.name.find(".pgm") != std::string::npos) {
                seed.extension = ".pgm";
            }
            seeds_[target].push_back(std::move(seed));
        }
    }

    std::string folder_;
    bool made_ = false;
    std::map<std::string, std::vector<Seed>> seeds_;
};

// Every length up to 4 KB, then 64 points spread over the rest.
std::vector<size_t> cut_points(size_t size) {
    std::vector<size_t> cuts;
    for (size_t n = 0; n <= std::min<size_t>(size, 4096); ++n)
        cuts.push_back(n);
    if (size > 4096)
        for (size_t k = 1; k <= 64; ++k)
            cuts.push_back(4096 + (size - 4096) * k / 64);
    return cuts;
}

class Truncation : public ::testing::TestWithParam<const char *> {};

TEST_P(Truncation, EveryCutDecodesOrFailsCleanly) {
    SeedCorpus &corpus = SeedCorpus::get();
    if (!corpus.made())
        GTEST_SKIP() << "the build made no seed files (python3 missing)";
    std::vector<Seed> seeds = corpus.seeds(GetParam());
    if (seeds.empty())
        GTEST_SKIP() << "no independent tool here writes ." << GetParam() << " files";

    TempDir dir;
    // The header readers read from a file: keep it in memory where we can.
    std::string infoDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : dir.path;
    for (const Seed &seed : seeds) {
        std::string infoPath = infoDir + "/pxtest-" + std::to_string(getpid()) + "-cut" + seed.extension;
        for (size_t n : cut_points(seed.data.size())) {
            Bytes prefix(seed.data.begin(), seed.data.begin() + (long)n);
            Image img;
            std::string fatal;
            g_errName[0] = g_errText[0] = 0;
            int32_t ok = decode_stream(img, dir.file("none/x" + seed.extension), prefix, &fatal);
            if (!ok && fatal.empty()) {
                ASSERT_FALSE(err_name().empty()) << seed.name << " cut at " << n << ": failed without a message";
            }
            if (ok && img.rec.pBitmap) {
                ASSERT_GE(img.rec.LineWidth, img.rec.Width) << seed.name << " cut at " << n;
                Bytes pixels = img.pixels(); // every row readable
                (void)pixels;
            }

            write_file(infoPath, prefix);
            RI_FILEINFO info{infoPath.c_str(), 0, 0, 0};
            try {
                RI_INFO(&info);
            } catch (const FatalExit &) {
            }
        }
        unlink(infoPath.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Truncation,
                         ::testing::Values("bmp", "gif", "jpg", "tif", "pcx", "tga", "ppm", "ras", "iff", "mac", "neo",
                                           "pic"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
