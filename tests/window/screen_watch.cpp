// Watches one pixel of the screen as the X server holds it, fast enough to see every frame a
// program paints: Xvfb started with `-fbdir DIR` keeps its screen in DIR/Xvfb_screen0, an XWD
// image mapped into memory, and this reads the pixel from there every 100 microseconds.
//
//   screen_watch FILE X Y record MS
//       prints "MICROSECONDS RRGGBB" for the first colour and each change, for MS milliseconds
//   screen_watch FILE X Y until RRGGBB STEADY_MS TIMEOUT_MS
//       waits until the pixel shows the colour and keeps it for STEADY_MS; prints the
//       milliseconds from the start to the beginning of that steady run; exits 1 on timeout

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t BigEndian(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

int Shift(std::uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

class Screen {
  public:
    explicit Screen(const char* path) {
        const int fd = open(path, O_RDONLY);
        if (fd < 0) Fail("cannot open the frame buffer file");
        struct stat st {};
        fstat(fd, &st);
        size_ = static_cast<std::size_t>(st.st_size);
        void* map = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED) Fail("cannot map the frame buffer file");
        base_ = static_cast<const unsigned char*>(map);
        // The XWD header: 32-bit big-endian fields.
        const auto field = [this](int n) { return BigEndian(base_ + 4 * n); };
        const std::uint32_t headerSize = field(0);
        width_ = field(4);
        height_ = field(5);
        lsbFirst_ = field(7) == 0;
        bitsPerPixel_ = field(11);
        bytesPerLine_ = field(12);
        red_ = field(14);
        green_ = field(15);
        blue_ = field(16);
        const std::uint32_t colours = field(19);
        pixels_ = headerSize + colours * 12;  // 12 bytes a colour map entry
        if (bitsPerPixel_ != 32) Fail("expected a 32-bit frame buffer");
    }

    // The colour at (x, y) as 0xRRGGBB. Its bytes are read one by one while the server may be
    // storing the pixel, so a read is taken only when the next one agrees: a torn pixel (half
    // the old colour, half the new) is never reported.
    std::uint32_t At(std::uint32_t x, std::uint32_t y) const {
        std::uint32_t colour = Read(x, y);
        for (std::uint32_t again = Read(x, y); again != colour; again = Read(x, y)) colour = again;
        return colour;
    }

    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "screen_watch: %s\n", what);
        std::exit(2);
    }

  private:
    std::uint32_t Read(std::uint32_t x, std::uint32_t y) const {
        if (x >= width_ || y >= height_) Fail("pixel outside the screen");
        const std::size_t at = pixels_ + std::size_t(y) * bytesPerLine_ + std::size_t(x) * 4;
        if (at + 4 > size_) Fail("frame buffer file too short");
        const volatile unsigned char* p = base_ + at;
        const std::uint32_t v = lsbFirst_ ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                             std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24)
                                          : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                             std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]));
        const auto part = [v](std::uint32_t mask) { return (v & mask) >> Shift(mask); };
        return part(red_) << 16 | part(green_) << 8 | part(blue_);
    }

    const unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pixels_ = 0;
    std::uint32_t width_ = 0, height_ = 0, bitsPerPixel_ = 0, bytesPerLine_ = 0;
    std::uint32_t red_ = 0, green_ = 0, blue_ = 0;
    bool lsbFirst_ = true;
};

long long Elapsed(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
}

void Poll() {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) Screen::Fail("usage: FILE X Y record MS | FILE X Y until RRGGBB STEADY TIMEOUT");
    const Screen screen(argv[1]);
    const auto x = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto y = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const std::string mode = argv[4];
    const Clock::time_point start = Clock::now();
    if (mode == "record") {
        const long long until = std::strtoll(argv[5], nullptr, 10) * 1000;
        std::uint32_t last = ~0u;
        while (Elapsed(start) < until) {
            const std::uint32_t now = screen.At(x, y);
            if (now != last) {
                std::printf("%lld %06X\n", Elapsed(start), now);
                last = now;
            }
            Poll();
        }
        return 0;
    }
    if (mode == "until" && argc == 8) {
        const auto colour = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 16));
        const long long steady = std::strtoll(argv[6], nullptr, 10) * 1000;
        const long long timeout = std::strtoll(argv[7], nullptr, 10) * 1000;
        long long since = -1;  // when the present run of the colour began
        while (Elapsed(start) < timeout) {
            const long long now = Elapsed(start);
            if (screen.At(x, y) != colour) {
                since = -1;
            } else {
                if (since < 0) since = now;
                if (now - since >= steady) {
                    std::printf("%.1f\n", double(since) / 1000);
                    return 0;
                }
            }
            Poll();
        }
        std::printf("timeout: %06X\n", screen.At(x, y));
        return 1;
    }
    Screen::Fail("unknown mode");
}
