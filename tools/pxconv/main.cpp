// pxconv: command-line converter and inspector built on the pxdecode engine.
//
//   pxconv types
//   pxconv info FILE...
//   pxconv convert [options] IN OUT
//
// Exit status: 0 success, 1 a file failed, 2 usage error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "options.h"
#include "output.h"
#include "progress.h"
#include "pxdecode.h"

namespace {

// Error name and text buffers handed to the engine in init_engine and printed after RI_INFO or
// RI_DECODEFILE returns zero; cmd_info also fills them itself when the engine quits, so both
// failures print the same way.
char g_errName[40];
char g_errText[80];

// A fatal exit of the engine, thrown by our message procedure so that the
// file fails and pxconv goes on (or ends) in order.
struct EngineQuit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The caption "QUIT!" becomes an EngineQuit that unwinds out of the engine call to the catch in
// cmd_info or cmd_convert; any other message goes to stderr after progress_interrupt. A null text
// or caption prints as empty.
void message_proc(const char *text, const char *caption) {
    if (caption && strcmp(caption, "QUIT!") == 0)
        throw EngineQuit(text ? text : "");
    progress_interrupt();
    fprintf(stderr, "pxconv: %s: %s\n", caption ? caption : "", text ? text : "");
}

// Asks for huge pages behind a large bitmap before it is first written (a
// hint: far fewer page faults while the decoder fills it).
void advise_huge_pages(void *p, size_t n) {
    constexpr uintptr_t kPage = 4096;
    if (n < (size_t(4) << 20))
        return;
    // madvise needs a page-aligned start, so begin rounds up and end rounds down to 4096: p =
    // 0x1010 and n = 5 MiB give begin 0x2000 and end 0x501000. The result is ignored since the
    // call is only a hint.
    uintptr_t begin = ((uintptr_t)p + kPage - 1) & ~(kPage - 1);
    uintptr_t end = ((uintptr_t)p + n) & ~(kPage - 1);
    if (end > begin)
        madvise((void *)begin, end - begin, MADV_HUGEPAGE);
}

int32_t alloc_bitmap(uint32_t components, RI_IMAGE *img, uint8_t **ppBitmap) {
    // Taken in 64 bits so the three 32-bit factors cannot wrap: 3 components, LineWidth 1000 and
    // Height 1000 ask for 3,000,003 bytes. Sizes above 4 GiB fail with 0 and allocate nothing.
    uint64_t size = (uint64_t)components * img->LineWidth * img->Height + 3;
    if (size > (uint64_t(1) << 32))
        return 0;
    *ppBitmap = static_cast<uint8_t *>(calloc(1, (size_t)size));
    if (*ppBitmap)
        advise_huge_pages(*ppBitmap, (size_t)size);
    return *ppBitmap != nullptr;
}

// The component count is unused; free pairs with the calloc in alloc_bitmap.
void free_bitmap(uint32_t, uint8_t *bitmap) { free(bitmap); }

void init_engine() {
    // Registers the message procedure, the error buffers and the progress callbacks; main calls
    // this before any command runs.
    PXINITDLL(message_proc, g_errName, g_errText, nullptr, nullptr, nullptr, progress_title, progress_percent,
              progress_clear);
}

const char *usage_text =
    "usage: pxconv types\n"
    "       pxconv info FILE...\n"
    "       pxconv convert [options] IN OUT\n"
    "\n"
    "convert options:\n"
    "  --raw               write the decoded bytes as stored (PGM for one byte per\n"
    "                      pixel, PPM for three, blue-green-red)\n"
    "  --format FMT        output format: ppm, pgm or pam (default: from OUT's\n"
    "                      extension, else ppm)\n"
    "  --fast-dct          JPEG: use the fast inverse DCT\n"
    "  --fast-upsample     JPEG: use the fast chroma upsampling\n"
    "  --quiet             no progress display\n";

int usage(const std::string &problem) {
    if (!problem.empty())
        fprintf(stderr, "pxconv: %s\n", problem.c_str());
    fputs(usage_text, stderr);
    return 2;
}

int cmd_types() {
    // Lists types by index until RI_GETTYPEINFO returns zero, so the count comes from the engine.
    for (uint32_t i = 0;; ++i) {
        uint32_t key = 0;
        const char *description = nullptr;
        if (!RI_GETTYPEINFO(i, &key, &description))
            break;
        char ext[5];
        // The key holds up to four characters, lowest byte first: 0x44434241 prints as ABCD; a
        // zero byte ends the string early and %-4s pads it.
        for (int k = 0; k < 4; ++k)
            ext[k] = (char)((key >> (8 * k)) & 0xFF);
        ext[4] = 0;
        printf("%2u  %-4s  %s\n", i, ext, description ? description : "");
    }
    return 0;
}

int cmd_info(const std::vector<std::string> &files) {
    // Each file is tried on its own: a failure sets status 1 and the loop goes on to the next
    // file.
    int status = 0;
    for (const std::string &name : files) {
        RI_FILEINFO info{};
        info.pFileName = name.c_str();
        int32_t ok = 0;
        try {
            ok = RI_INFO(&info);
        } catch (const EngineQuit &quit) {
            // ok stays 0, so the branch below prints this quit message in the same name: text form
            // as an engine error.
            snprintf(g_errName, sizeof(g_errName), "ri_Info");
            snprintf(g_errText, sizeof(g_errText), "%s", quit.what());
        }
        if (ok) {
            printf("%s: %ux%ux%u\n", name.c_str(), info.Width, info.Height, info.BitsPerPixel);
        } else {
            // Flushing stdout first keeps the error after the info lines already printed when both
            // streams go to one terminal or file.
            fflush(stdout);
            fprintf(stderr, "%s: %s: %s\n", name.c_str(), g_errName, g_errText);
            status = 1;
        }
    }
    return status;
}

// Owns the decoded record's bitmap and comment.
struct DecodedImage {
    RI_IMAGE rec{};
    // Runs on every return from cmd_convert and on exceptions; rec starts zeroed, so pointers the
    // engine never set are skipped.
    ~DecodedImage() {
        if (rec.pBitmap)
            free_bitmap(rec.Components, rec.pBitmap);
        if (rec.pComment)
            M_FREE(rec.pComment);
    }
};

int cmd_convert(const ConvertOptions &opt) {
    DecodedImage img;
    // FileName is a fixed array; a name that would not fit with its terminator is refused rather
    // than cut short by snprintf.
    if (opt.input.size() >= sizeof(img.rec.FileName)) {
        fprintf(stderr, "pxconv: %s: file name too long\n", opt.input.c_str());
        return 1;
    }
    snprintf(img.rec.FileName, sizeof(img.rec.FileName), "%s", opt.input.c_str());
    // The engine allocates through alloc_bitmap; the matching free happens in DecodedImage's
    // destructor.
    img.rec.BitmapAllocProc = alloc_bitmap;
    img.rec.BitmapFreeProc = free_bitmap;
    img.rec.JPEGFastDCT = opt.fastDct;
    img.rec.JPEGFastUnsubsample = opt.fastUpsample;

    try {
        // Two failure paths: a zero return leaves the reason in the engine's error buffers, while
        // EngineQuit carries it as its message.
        if (!RI_DECODEFILE(&img.rec)) {
            progress_interrupt();
            fprintf(stderr, "%s: %s\n", g_errName, g_errText);
            return 1;
        }
    } catch (const EngineQuit &quit) {
        progress_interrupt();
        fprintf(stderr, "%s\n", quit.what());
        return 1;
    }
    progress_interrupt();

    std::string error;
    if (!write_image(img.rec, opt, error)) {
        fprintf(stderr, "pxconv: %s: %s\n", opt.output.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // With no arguments usage is printed and the engine is never started.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage("");
    init_engine();

    // Copied rather than referenced, because erase shifts args and a reference to the first
    // element would then see the second.
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "-h" || command == "--help" || command == "help") {
        fputs(usage_text, stdout);
        return 0;
    }
    if (command == "types") {
        if (!args.empty())
            return usage("types takes no arguments");
        return cmd_types();
    }
    if (command == "info") {
        if (args.empty())
            return usage("info needs at least one FILE");
        return cmd_info(args);
    }
    if (command == "convert") {
        ConvertOptions opt;
        std::string problem;
        if (!parse_convert_options(args, opt, problem))
            return usage(problem);
        // Progress is shown only when not quiet and stderr is a terminal.
        progress_enable(!opt.quiet && isatty(STDERR_FILENO));
        return cmd_convert(opt);
    }
    return usage("unknown command '" + command + "'");
}
